/*
 * Maps the JSON answers of the core customer service onto the plain structs of the header. Each
 * record_desc overload builds one table that pairs a JSON key with a struct member and says how an
 * absent key is treated. The two readers at the end hand a whole body to json::parse_params,
 * naming ApiResponse or AccountApiResponse as the outermost struct. The nested structs have
 * overloads of their own, so a customer's layout is spread over several tables. The tables are the
 * only shared state; they are built on first use and then only read.
 */
#include "norva-loan-tools/src/core_banking.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::loan_tools {

namespace {

using json::RecordDesc;
// For std::optional members: an absent key leaves the member none, so callers can tell "not sent"
// from an empty text or a zero.
constexpr json::FieldOptions kNone = json::default_none;
// For members that are not optional (integers, booleans, strings, lists): an absent key leaves the
// zero, false or empty value, which callers cannot tell from one that was sent.
constexpr json::FieldOptions kDefault = json::defaulted;

}  // namespace

// The pointer parameter has no name and is never read; its type alone picks the overload, so a
// null pointer of the right type will do. The other overloads follow the same pattern.
const RecordDesc& record_desc(const TaxId*) {
  using T = TaxId;
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together. Later calls return the same table, so the reference may be kept.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "TaxId", {json::field<&T::type>("type", kNone), json::field<&T::num>("num", kNone)}));
  return *d;
}

const RecordDesc& record_desc(const DriversLicense*) {
  using T = DriversLicense;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "DriversLicense", {
                            json::field<&T::num>("num", kNone),
                            json::field<&T::state>("state", kNone),
                            json::field<&T::issued_date>("issuedDate", kNone),
                            json::field<&T::expiration_date>("expirationDate", kNone),
                        }));
  return *d;
}

// The tax number is held here as the service sent it; masked_tax_id shortens it only when the card
// or the document is written. The mother's maiden name is read too, but neither of those outputs
// writes it.
const RecordDesc& record_desc(const Identification*) {
  using T = Identification;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Identification", {
                            json::field<&T::tax_id>("taxId", kNone),
                            json::field<&T::mothers_maiden_name>("mothersMaidenName", kNone),
                            json::field<&T::birth_date>("birthDate", kNone),
                            json::field<&T::drivers_license>("driversLicense", kNone),
                        }));
  return *d;
}

const RecordDesc& record_desc(const PhoneNumber*) {
  using T = PhoneNumber;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "PhoneNumber", {
                         json::field<&T::home>("home", kNone),
                         json::field<&T::cell>("cell", kNone),
                         json::field<&T::business>("business", kNone),
                         json::field<&T::business_extension>("businessExtension", kNone),
                     }));
  return *d;
}

const RecordDesc& record_desc(const Address*) {
  using T = Address;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Address", {
                                     json::field<&T::street>("street", kNone),
                                     json::field<&T::city>("city", kNone),
                                     json::field<&T::state>("state", kNone),
                                     json::field<&T::zip5>("zip5", kNone),
                                     json::field<&T::zip4>("zip4", kNone),
                                 }));
  return *d;
}

// The two "yes" flags are described as optional text like the name beside them, so any other
// wording still reads and it is the card code that compares with "yes".
const RecordDesc& record_desc(const Customer*) {
  using T = Customer;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Customer", {
                                      json::field<&T::cust_num>("custNum", kNone),
                                      json::field<&T::name>("name", kNone),
                                      json::field<&T::is_business>("isBusiness", kNone),
                                      json::field<&T::is_bank_employee>("isBankEmployee", kNone),
                                      json::field<&T::employee_type>("employeeType", kNone),
                                      json::field<&T::identification>("identification", kNone),
                                      json::field<&T::phone>("phone", kNone),
                                      json::field<&T::address>("address", kNone),
                                  }));
  return *d;
}

// All four counts fall back to 0. A page without "total" therefore never exceeds the number of
// customers held, and render_customer_card then shows its own count instead.
const RecordDesc& record_desc(const Paging*) {
  using T = Paging;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Paging", {
                                    json::field<&T::limit>("limit", kDefault),
                                    json::field<&T::offset>("offset", kDefault),
                                    json::field<&T::returned>("returned", kDefault),
                                    json::field<&T::total>("total", kDefault),
                                }));
  return *d;
}

// Paging may be none while customers may only be empty: a missing list and an empty list read
// alike, as no customers.
const RecordDesc& record_desc(const CustomerResults*) {
  using T = CustomerResults;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("CustomerResults", {
                                             json::field<&T::paging>("paging", kNone),
                                             json::field<&T::customers>("customers", kDefault),
                                         }));
  return *d;
}

const RecordDesc& record_desc(const ApiError*) {
  using T = ApiError;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "ApiError",
      {json::field<&T::code>("code", kDefault), json::field<&T::msg>("msg", kDefault)}));
  return *d;
}

// An absent "isError" reads as false and absent "errors" as an empty list, so a sparse answer
// counts as a success unless the caller also looks at data.
const RecordDesc& record_desc(const ApiResponse*) {
  using T = ApiResponse;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ApiResponse", {
                                         json::field<&T::data>("data", kNone),
                                         json::field<&T::is_error>("isError", kDefault),
                                         json::field<&T::errors>("errors", kDefault),
                                     }));
  return *d;
}

// Optional amounts keep a real 0 apart from an absent one. account_block relies on this: it prints
// a current balance of 0 but no line for a missing one.
const RecordDesc& record_desc(const Balance*) {
  using T = Balance;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Balance", {
                                     json::field<&T::current>("current", kNone),
                                     json::field<&T::available>("available", kNone),
                                     json::field<&T::payoff>("payoff", kNone),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const Account*) {
  using T = Account;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Account", {
                                     json::field<&T::acct_num>("acctNum", kNone),
                                     json::field<&T::acct_category>("acctCategory", kNone),
                                     json::field<&T::acct_type>("acctType", kNone),
                                     json::field<&T::status>("status", kNone),
                                     json::field<&T::description>("description", kNone),
                                     json::field<&T::title_line1>("titleLine1", kNone),
                                     json::field<&T::payment_amt>("paymentAmt", kNone),
                                     json::field<&T::payment_date>("paymentDate", kNone),
                                     json::field<&T::balance>("balance", kNone),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const AccountData*) {
  using T = AccountData;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("AccountData", {json::field<&T::accounts>("accounts", kDefault)}));
  return *d;
}

// Unlike ApiResponse, this table has no error list, so is_error and an absent data are all that a
// caller has to go on.
const RecordDesc& record_desc(const AccountApiResponse*) {
  using T = AccountApiResponse;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("AccountApiResponse", {
                                                json::field<&T::data>("data", kNone),
                                                json::field<&T::is_error>("isError", kDefault),
                                            }));
  return *d;
}

// Returning means only that the body could be read. Nothing here looks at is_error, so the caller
// must check it before using data.
ApiResponse read_customer_response(std::string_view body) {
  return json::parse_params<ApiResponse>(body);
}

AccountApiResponse read_account_response(std::string_view body) {
  return json::parse_params<AccountApiResponse>(body);
}

}  // namespace norva::loan_tools
