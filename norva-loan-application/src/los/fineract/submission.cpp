// The sending half of the Fineract adapter: the payload, the send, its message and the test of
// whether a failed send proves that no loan was made.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-error/src/error.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/fineract/adapter.hpp"
#include "norva-loan-application/src/los/sync1.hpp"
#include "norva-loan-application/src/submission/submission.hpp"
#include "norva-loan-application/src/sync1/payload.hpp"
#include "norva-platform/src/ascii_case.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {

namespace {

// Said after the message when the SSN was wanted on the client and could not be filed there.
constexpr std::string_view kSsnNotFiled =
    " The member's SSN could not be filed on their client record in Fineract, so a staff member "
    "should add it there by hand before the loan is evaluated.";
// Ties the text to its length at compile time, so an edit to the message fails to build until the
// number is updated as well.
static_assert(kSsnNotFiled.size() == 148);

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<uint64_t> unsigned_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr ? found->as_u64() : std::nullopt;
}

// Turns an unset setup value into an explicit null in the payload. `loan_request` and `record_ssn`
// both treat that null as "not chosen".
json::Value u64_or_null(const json::Value& value, std::string_view key) {
  const std::optional<uint64_t> number = unsigned_member(value, key);
  return number ? json::Value(*number) : json::Value();
}

// Changes the bytes A to Z alone, so UTF-8 text in other scripts passes through intact and the
// result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

// Expects text that is already lower case, so callers pass it through `lower_ascii` first. It
// finds parts of words too, such as "duplicated".
bool names_duplicate(std::string_view lower) {
  return lower.find("duplicate") != std::string_view::npos ||
         lower.find("already") != std::string_view::npos;
}

// The text a failure is judged by: the detail of an HTTP failure, else the whole chain.
std::string failure_detail(const std::exception& error) {
  const connectors::ConnectorError* failure = connectors::find_connector_error(error);
  if (failure != nullptr && failure->kind() == connectors::ConnectorErrorKind::Http) {
    return failure->detail();
  }
  return chain_text(error);
}

// Runs one step of the send before the loan; a failure (not a stop) becomes "Fineract: the
// application was not sent" with the failure as its cause.
template <class Step>
auto before_loan(std::stop_token stop, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception&) {
    // A stop is rethrown as it came, without the "not sent" prefix, so the caller can still
    // recognize it.
    if (stop.stop_requested()) throw;
    // Nesting keeps the cause in the chain and puts `kFineractNotSent` in front.
    // `fineract_is_rejection` looks for that prefix, so a step wrapped here counts as proof that
    // no loan was made.
    std::throw_with_nested(LendingError(std::string(kFineractNotSent)));
  }
}

// For failures found by the code itself, with no exception behind them. The prefix is the same as
// in `before_loan`, so these count as rejections too.
[[noreturn]] void fail_before_loan(std::string_view reason) {
  throw LendingError(fmt::format("{}: {}", kFineractNotSent, reason));
}

std::string date_text(std::chrono::system_clock::time_point moment) {
  // Flooring to whole days gives the calendar day of the moment passed in. The caller adds the
  // local offset beforehand when it wants a local date.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(moment)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

}  // namespace

std::string fineract_today(const platform::Env& env) {
  // The clock is read once, so both dates describe the same moment even around midnight.
  const std::chrono::system_clock::time_point now = env.now();
  const std::string utc = date_text(now);
  const std::string local = date_text(now + env.local_utc_offset(now));
  // Comparing the strings orders them by date because the parts run from year to day with zero
  // padding. At 20:00 on 2024-03-05 six hours behind UTC, the UTC date is already 2024-03-06 and
  // the local 2024-03-05 is used.
  return std::min(utc, local);
}

// Checks come before any JSON is built, and the first to fail throws, so no partial payload is
// returned. Apart from `env`'s clock and offset, the result depends on the arguments alone, and
// nothing is sent.
json::Value build_fineract_payload(const Application& application, const json::Value& values,
                                   std::string_view notebook_id, const platform::Env& env) {
  const std::optional<double> amount = application_field_number(application, "amount");
  if (!amount) throw LendingError("amount is required");
  const std::optional<double> term = application_field_number(application, "termMonths");
  if (!term) throw LendingError("termMonths is required");
  // An application that names no collateral is treated as "auto", so it still needs a product in
  // the setup's auto row.
  const std::string kind = application_field_text(application, "collateral").value_or("auto");
  const json::Value* products = member(values, "product");
  const std::optional<uint64_t> product =
      products != nullptr ? unsigned_member(*products, kind) : std::nullopt;
  if (!product) throw LendingError("this collateral has no Fineract product");
  const std::optional<uint64_t> office = unsigned_member(values, "office");
  if (!office) throw LendingError("the setup has no office");
  const std::optional<std::string> legal_name = application_field_text(application, "legalName");
  if (!legal_name) throw LendingError("legalName is required");
  // The words are views into `legal_name`, which has to outlive them; they are used again further
  // down for the middle name.
  const std::vector<std::string_view> words = unicode_words(*legal_name);
  if (words.size() < 2) throw LendingError("legalName needs at least a first and last name");

  const std::string today = fineract_today(env);
  json::Value client = json::Value::object();
  client["officeId"] = *office;
  client["legalFormId"] = 1;
  client["firstname"] = words.front();
  client["lastname"] = words.back();
  client["externalId"] = notebook_id;
  client["active"] = true;
  // Activation, submission and the loan's date all use the one `today`, so they can't disagree if
  // midnight passes while the payload is built.
  client["activationDate"] = today;
  client["submittedOnDate"] = today;
  // Tells Fineract how to read the date strings beside it, so it has to agree with the format
  // `fineract_today` produces.
  client["dateFormat"] = "yyyy-MM-dd";
  client["locale"] = "en";
  // Fields the member did not give are left out instead of set to null, so an update of an
  // existing client does not mention them.
  if (std::optional<std::string> birth = application_field_text(application, "dateOfBirth")) {
    client["dateOfBirth"] = std::move(*birth);
  }
  if (std::optional<std::string> phone = application_field_text(application, "phone")) {
    client["mobileNo"] = std::move(*phone);
  }
  if (std::optional<std::string> email = application_field_text(application, "email")) {
    client["emailAddress"] = std::move(*email);
  }
  if (words.size() >= 3) {
    // Everything between the first and last word is the middle name: "A B C D" gives firstname A,
    // middlename "B C" and lastname D. With two words there is nothing between, so the member is
    // left out.
    client["middlename"] = fmt::format("{}", fmt::join(words.begin() + 1, words.end() - 1, " "));
  }

  // Truncated toward zero; a negative term is 0, one past 32 bits the largest such number.
  const double months =
      std::clamp(std::trunc(*term), 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
  // A missing intent compares unequal, so the application counts as a purchase.
  const bool refinance = application_field_text(application, "intent") == "refinance";
  json::Value loan = json::Value::object();
  loan["productId"] = *product;
  loan["principal"] = *amount;
  // The bounds are applied before the cast because converting a double outside the integer type's
  // range is undefined in C++. A term of 60.9 becomes 60, and 5000000000 becomes 4294967295.
  loan["termMonths"] = static_cast<uint64_t>(months);
  loan["loanPurposeId"] = u64_or_null(values, refinance ? "refinancePurpose" : "purchasePurpose");
  // The same id marks the client and the loan. `find_client` uses it to recognize the client on a
  // repeated send, and `find_existing` uses it to find the loan.
  loan["externalId"] = notebook_id;
  loan["submittedOnDate"] = today;

  json::Value payload = json::Value::object();
  payload["client"] = std::move(client);
  payload["loan"] = std::move(loan);
  // The SSN itself is not placed here; `record_ssn` reads it from an `ssn` member of the payload
  // given to `fineract_submit`.
  payload["ssnIdentifierType"] = u64_or_null(values, "ssnIdentifierType");
  return payload;
}

namespace {

// The client of this application already on Fineract, by its external id.
std::optional<uint64_t> find_client(LosGateway& gateway, const std::string& external_id,
                                    std::stop_token stop) {
  json::Value args = json::Value::object();
  args["external_id"] = external_id;
  const json::Value answer = gateway.call_operation("find_clients", std::move(args), stop);
  // Takes both shapes of answer: a plain array, or a page object with the array in `pageItems`.
  const json::Value* list = answer.is_array() ? &answer : member(answer, "pageItems");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const json::Value& client : *list->as_array()) {
    const json::Value* id = member(client, "externalId");
    // Requires an exact match, so another client in the answer can't be updated by mistake. None,
    // also for a match without a numeric id, makes `send_client` create a client.
    if (id != nullptr && id->is_string() && id->as_string()->view() == external_id) {
      return unsigned_member(client, "id");
    }
  }
  return std::nullopt;
}

// The client updated (when found) or created; a mobile number Fineract calls a duplicate is
// left out of a second send. The client's id.
uint64_t send_client(LosGateway& gateway, const json::Value& payload_client,
                     const std::optional<uint64_t>& found, std::stop_token stop) {
  json::Value client = json::Value::object();
  if (found) {
    // An update carries just the personal details and the two format members. Office, legal form,
    // external id, activation and submission date are sent on creation alone, so an existing
    // client keeps its own.
    for (const std::string_view key : {"firstname", "middlename", "lastname", "dateOfBirth",
                                       "mobileNo", "emailAddress", "dateFormat", "locale"}) {
      if (const json::Value* value = member(payload_client, key)) client[key] = *value;
    }
  } else {
    client = payload_client;
  }
  // The body is copied into the arguments on each call, so `client` is still whole after a failed
  // send and can be changed and sent again.
  const auto send = [&](const json::Value& body) {
    json::Value args = json::Value::object();
    if (found) args["client_id"] = *found;
    args["client"] = body;
    return gateway.call_operation(found ? "update_client" : "create_client", std::move(args), stop);
  };
  json::Value answer;
  try {
    answer = send(client);
  } catch (const std::exception& e) {
    // Just this one failure is worth a second try. The search is case-sensitive and needs
    // Fineract's code spelled exactly so; any other failure goes up to `before_loan`.
    if (stop.stop_requested() ||
        failure_detail(e).find("duplicate.mobileNo") == std::string::npos) {
      throw;
    }
    if (client.is_object()) client.as_object()->erase("mobileNo");
    // The second attempt is not guarded, so if it fails too, its error ends the send.
    answer = send(client);
  }
  // For an update the id is already known, so the answer is not examined.
  if (found) return *found;
  // The id is looked for under `clientId` first and `resourceId` second. Without one the loan
  // could not be tied to a client, so the send ends here.
  std::optional<uint64_t> id = unsigned_member(answer, "clientId");
  if (!id) id = unsigned_member(answer, "resourceId");
  if (!id) throw LendingError("Fineract made a client without an id");
  return *id;
}

// The loan application's body, from the payload's loan and the product's terms.
json::Value loan_request(const json::Value& loan, const json::Value& product, uint64_t client_id) {
  json::Value request = json::Value::object();
  const auto loan_member = [&](std::string_view key) {
    const json::Value* value = member(loan, key);
    return value != nullptr ? *value : json::Value();
  };
  // The product describes these settings as objects with an `id`, while the request carries the
  // bare id. An absent setting becomes null.
  const auto product_id_of = [&](std::string_view key) {
    const json::Value* inner = member(product, key);
    const json::Value* id = inner != nullptr ? member(*inner, "id") : nullptr;
    return id != nullptr ? *id : json::Value();
  };
  request["clientId"] = client_id;
  request["productId"] = loan_member("productId");
  request["principal"] = loan_member("principal");
  request["loanTermFrequency"] = loan_member("termMonths");
  request["loanTermFrequencyType"] = 2;
  // Term and number of repayments can be the same number because there is one repayment a month:
  // 60 months means 60 repayments.
  request["numberOfRepayments"] = loan_member("termMonths");
  request["repaymentEvery"] = 1;
  request["repaymentFrequencyType"] = 2;
  request["interestRatePerPeriod"] = member(product, "interestRatePerPeriod") != nullptr
                                         ? *member(product, "interestRatePerPeriod")
                                         : json::Value();
  request["amortizationType"] = product_id_of("amortizationType");
  request["interestType"] = product_id_of("interestType");
  request["interestCalculationPeriodType"] = product_id_of("interestCalculationPeriodType");
  request["expectedDisbursementDate"] = loan_member("submittedOnDate");
  request["submittedOnDate"] = loan_member("submittedOnDate");
  request["loanType"] = "individual";
  request["externalId"] = loan_member("externalId");
  request["dateFormat"] = "yyyy-MM-dd";
  request["locale"] = "en";
  // Whichever of the two keys the product has is passed on. Unlike the settings above, an absent
  // one is left out instead of sent as null.
  for (const std::string_view key :
       {"transactionProcessingStrategyCode", "transactionProcessingStrategyId"}) {
    const json::Value* value = member(product, key);
    if (value != nullptr && !value->is_null()) request[key] = *value;
  }
  // The payload holds null when the setup has no purpose for this intent; in that case the request
  // leaves the member out.
  if (const json::Value* purpose = member(loan, "loanPurposeId");
      purpose != nullptr && !purpose->is_null()) {
    request["loanPurposeId"] = *purpose;
  }
  return request;
}

// The SSN filed as the client's identifier: whether it is on file now.
bool record_ssn(LosGateway& gateway, const json::Value& payload, uint64_t client_id,
                const std::optional<uint64_t>& identifier_type, std::stop_token stop) {
  const json::Value* ssn = member(payload, "ssn");
  const std::optional<std::string> digits = ssn != nullptr && ssn->is_string()
                                                ? check_ssn_digits(ssn->as_string()->view())
                                                : std::nullopt;
  // Nothing is sent without both valid digits and an identifier type from the setup.
  if (!digits || !identifier_type) return false;
  json::Value identifier = json::Value::object();
  identifier["documentTypeId"] = *identifier_type;
  identifier["documentKey"] = *digits;
  identifier["status"] = "Active";
  json::Value args = json::Value::object();
  args["client_id"] = client_id;
  args["identifier"] = std::move(identifier);
  try {
    gateway.call_operation("add_client_identifier", std::move(args), stop);
    return true;
  } catch (const std::exception& e) {
    if (stop.stop_requested()) throw;
    // A client found again on a later send already holds the number: Fineract refuses it as
    // a duplicate, and the number is on file.
    const connectors::ConnectorError* failure = connectors::find_connector_error(e);
    // Just an HTTP answer that names a duplicate counts as on file. A lost connection or another
    // refusal leaves that unknown and gives false.
    return failure != nullptr && failure->kind() == connectors::ConnectorErrorKind::Http &&
           names_duplicate(lower_ascii(failure->detail()));
  }
}

}  // namespace

// The order carries the guarantee: until `create_loan` is called, ordinary failures bear the "not
// sent" prefix. Repeating a send after such a failure finds the same client by its external id and
// updates it.
json::Value fineract_submit(LosGateway& gateway, const json::Value& payload, std::stop_token stop) {
  const json::Value loan =
      member(payload, "loan") != nullptr ? *member(payload, "loan") : json::Value::object();
  const json::Value* external = member(loan, "externalId");
  // Without an external id, neither the client nor the loan could be found again after an
  // uncertain send, so nothing is asked of Fineract. A payload with no loan ends here too.
  if (external == nullptr || !external->is_string()) {
    fail_before_loan("the application has no source id");
  }
  const std::string external_id = external->as_string()->str();

  const json::Value product = before_loan(stop, [&] {
    json::Value args = json::Value::object();
    args["id"] = member(loan, "productId") != nullptr ? *member(loan, "productId") : json::Value();
    return gateway.call_operation("get_loan_product", std::move(args), stop);
  });
  const std::optional<uint64_t> found =
      before_loan(stop, [&] { return find_client(gateway, external_id, stop); });
  const json::Value payload_client =
      member(payload, "client") != nullptr ? *member(payload, "client") : json::Value::object();
  const uint64_t client_id =
      before_loan(stop, [&] { return send_client(gateway, payload_client, found, stop); });

  // The product is judged as it is now in Fineract, since it may have changed after the setup was
  // saved. `loan_request` would otherwise ask for monthly repayments the product doesn't have.
  if (const std::optional<std::string_view> problem = fineract_monthly_problem(product)) {
    const json::Value* name = member(product, "name");
    fail_before_loan(fmt::format("{} {}",
                                 name != nullptr && name->is_string()
                                     ? name->as_string()->view()
                                     : std::string_view("The product"),
                                 lower_ascii(*problem)));
  }

  json::Value request = loan_request(loan, product, client_id);
  const std::optional<uint64_t> identifier_type = unsigned_member(payload, "ssnIdentifierType");
  const bool recorded = record_ssn(gateway, payload, client_id, identifier_type, stop);

  json::Value args = json::Value::object();
  args["loan"] = std::move(request);
  // Deliberately outside `before_loan`: a failure here may come after Fineract has stored the
  // loan, so it must not carry the "not sent" prefix. `fineract_is_rejection` judges it by its
  // details.
  const json::Value created = gateway.call_operation("create_loan", std::move(args), stop);

  json::Value answer = json::Value::object();
  json::Value loan_id = u64_or_null(created, "loanId");
  // If neither key holds a number the id stays null. The send still counts as done, and the
  // message then says "unknown".
  if (loan_id.is_null()) loan_id = u64_or_null(created, "resourceId");
  answer["loanId"] = std::move(loan_id);
  answer["clientId"] = client_id;
  answer["officeId"] =
      member(created, "officeId") != nullptr ? *member(created, "officeId") : json::Value();
  answer["ssnRecorded"] = recorded;
  // Wanted means that the setup names an identifier type, whether or not the payload held a usable
  // SSN. A missing or invalid number therefore also leads to the sentence about filing it by hand.
  answer["ssnWanted"] = identifier_type.has_value();
  redact_sensitive_values(answer);
  return answer;
}

std::string fineract_submitted_message(const json::Value& answer) {
  const std::optional<uint64_t> id = unsigned_member(answer, "loanId");
  std::string message =
      fmt::format("Submitted. Application number {}. A loan officer reviews it next.",
                  id ? std::to_string(*id) : "unknown");
  const json::Value* wanted = member(answer, "ssnWanted");
  const json::Value* recorded = member(answer, "ssnRecorded");
  // A missing `ssnRecorded` counts as not recorded. If the setup has no identifier type,
  // `ssnWanted` is false and the message stays short.
  if (wanted != nullptr && wanted->as_bool() == true &&
      (recorded == nullptr || recorded->as_bool() != true)) {
    message += kSsnNotFiled;
  }
  return message;
}

// A true result claims that no loan exists, so doubt has to end in false. The prefix is tested
// first, then the details of an HTTP failure of `create_loan`, and finally the text of the whole
// chain.
bool fineract_is_rejection(const std::exception& error) {
  const std::string text = chain_text(error);
  if (text.find(kFineractNotSent) != std::string::npos) return true;
  const auto names_used_external_id = [](std::string_view lower) {
    return lower.find("externalid") != std::string_view::npos && names_duplicate(lower);
  };
  const connectors::ConnectorError* failure = connectors::find_connector_error(error);
  if (failure != nullptr && failure->kind() == connectors::ConnectorErrorKind::Http &&
      failure->operation() == "create_loan") {
    // A refusal because the external id is in use suggests that an earlier send did make the loan,
    // so this must be tested before the status, which could be 403 here too.
    if (names_used_external_id(lower_ascii(failure->detail()))) return false;
    const uint16_t status = failure->status();
    // These statuses mean the request was turned down. Others, such as 500 or 504, can follow a
    // loan that was already stored, so they prove nothing.
    return status == 400 || status == 401 || status == 403;
  }
  // Reached when the chain has no HTTP failure of `create_loan` to inspect. The phrases below are
  // compared literally with the error text, so they have to follow the wording of the connector's
  // messages.
  if (names_used_external_id(lower_ascii(text))) return false;
  for (const std::string_view known :
       {"Fineract create_loan rejected the request (400)", "Fineract create_loan refused (403)",
        "Fineract create_loan unauthorized"}) {
    if (text.find(known) != std::string::npos) return true;
  }
  return false;
}

}  // namespace norva::loan_application
