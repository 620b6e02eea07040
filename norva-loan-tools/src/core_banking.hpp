// The answers of the core customer service that the customer lookup reads: a page of customers
// and a customer's accounts. Every key may be absent (a sparse answer still reads, its absent
// parts empty); a value of the wrong type anywhere, null where no optional is taken (a list, a
// boolean, an integer), or text after the answer makes the whole answer unreadable. Errors name
// "struct ApiResponse" and so on. Only read, never written.
//
// Plain values and pure functions; any thread may use them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::loan_tools {

using OptText = std::optional<std::string>;

struct TaxId {
  OptText type;  // "S" a social security number, "E" an employer number
  OptText num;
  bool operator==(const TaxId&) const = default;
};

struct DriversLicense {
  OptText num;
  OptText state;
  OptText issued_date;
  OptText expiration_date;
  bool operator==(const DriversLicense&) const = default;
};

struct Identification {
  std::optional<TaxId> tax_id;
  OptText mothers_maiden_name;
  OptText birth_date;  // as the service writes it
  std::optional<DriversLicense> drivers_license;
  bool operator==(const Identification&) const = default;
};

struct PhoneNumber {
  OptText home;
  OptText cell;
  OptText business;
  OptText business_extension;
  bool operator==(const PhoneNumber&) const = default;
};

struct Address {
  OptText street;
  OptText city;
  OptText state;
  OptText zip5;
  OptText zip4;
  bool operator==(const Address&) const = default;
};

struct Customer {
  OptText cust_num;
  OptText name;
  OptText is_business;       // "yes" for a business; text, never a JSON boolean
  OptText is_bank_employee;  // "yes" for an employee of the institution
  OptText employee_type;
  std::optional<Identification> identification;
  std::optional<PhoneNumber> phone;
  std::optional<Address> address;
  bool operator==(const Customer&) const = default;
};

struct Paging {
  int64_t limit = 0;
  int64_t offset = 0;
  int64_t returned = 0;  // the customers on this page, as the service counts them
  int64_t total = 0;     // the customers that matched
  bool operator==(const Paging&) const = default;
};

struct CustomerResults {
  std::optional<Paging> paging;
  std::vector<Customer> customers;
  bool operator==(const CustomerResults&) const = default;
};

struct ApiError {
  int64_t code = 0;
  std::string msg;
  bool operator==(const ApiError&) const = default;
};

// The answer of the customer list call.
struct ApiResponse {
  std::optional<CustomerResults> data;
  bool is_error = false;
  std::vector<ApiError> errors;
  bool operator==(const ApiResponse&) const = default;
};

struct Balance {
  std::optional<double> current;
  std::optional<double> available;
  std::optional<double> payoff;
  bool operator==(const Balance&) const = default;
};

struct Account {
  OptText acct_num;
  OptText acct_category;
  OptText acct_type;
  OptText status;
  OptText description;
  OptText title_line1;
  std::optional<double> payment_amt;
  OptText payment_date;
  std::optional<Balance> balance;
  bool operator==(const Account&) const = default;
};

struct AccountData {
  std::vector<Account> accounts;
  bool operator==(const AccountData&) const = default;
};

// The answer of the account list call.
struct AccountApiResponse {
  std::optional<AccountData> data;
  bool is_error = false;
  bool operator==(const AccountApiResponse&) const = default;
};

const json::RecordDesc& record_desc(const TaxId*);
const json::RecordDesc& record_desc(const DriversLicense*);
const json::RecordDesc& record_desc(const Identification*);
const json::RecordDesc& record_desc(const PhoneNumber*);
const json::RecordDesc& record_desc(const Address*);
const json::RecordDesc& record_desc(const Customer*);
const json::RecordDesc& record_desc(const Paging*);
const json::RecordDesc& record_desc(const CustomerResults*);
const json::RecordDesc& record_desc(const ApiError*);
const json::RecordDesc& record_desc(const ApiResponse*);
const json::RecordDesc& record_desc(const Balance*);
const json::RecordDesc& record_desc(const Account*);
const json::RecordDesc& record_desc(const AccountData*);
const json::RecordDesc& record_desc(const AccountApiResponse*);

// Each reads one whole answer body.
ApiResponse read_customer_response(std::string_view body);
AccountApiResponse read_account_response(std::string_view body);

}  // namespace norva::loan_tools
