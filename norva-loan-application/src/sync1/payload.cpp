#include "norva-loan-application/src/sync1/payload.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/tools/words.hpp"

namespace norva::loan_application {

namespace {

std::string join_words(const std::vector<std::string_view>& words, size_t from, size_t to,
                       std::string_view separator) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += separator;
    out += words[i];
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The 50 states and the District of Columbia by lower-case name, sorted for the search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 51> kStates{{
    {"alabama", "AL"},        {"alaska", "AK"},         {"arizona", "AZ"},
    {"arkansas", "AR"},       {"california", "CA"},     {"colorado", "CO"},
    {"connecticut", "CT"},    {"delaware", "DE"},       {"district of columbia", "DC"},
    {"florida", "FL"},        {"georgia", "GA"},        {"hawaii", "HI"},
    {"idaho", "ID"},          {"illinois", "IL"},       {"indiana", "IN"},
    {"iowa", "IA"},           {"kansas", "KS"},         {"kentucky", "KY"},
    {"louisiana", "LA"},      {"maine", "ME"},          {"maryland", "MD"},
    {"massachusetts", "MA"},  {"michigan", "MI"},       {"minnesota", "MN"},
    {"mississippi", "MS"},    {"missouri", "MO"},       {"montana", "MT"},
    {"nebraska", "NE"},       {"nevada", "NV"},         {"new hampshire", "NH"},
    {"new jersey", "NJ"},     {"new mexico", "NM"},     {"new york", "NY"},
    {"north carolina", "NC"}, {"north dakota", "ND"},   {"ohio", "OH"},
    {"oklahoma", "OK"},       {"oregon", "OR"},         {"pennsylvania", "PA"},
    {"rhode island", "RI"},   {"south carolina", "SC"}, {"south dakota", "SD"},
    {"tennessee", "TN"},      {"texas", "TX"},          {"utah", "UT"},
    {"vermont", "VT"},        {"virginia", "VA"},       {"washington", "WA"},
    {"west virginia", "WV"},  {"wisconsin", "WI"},      {"wyoming", "WY"},
}};

std::optional<std::string_view> state_code(std::string_view name) {
  const auto found =
      std::lower_bound(kStates.begin(), kStates.end(), name,
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (found == kStates.end() || found->first != name) return std::nullopt;
  return found->second;
}

json::Value number_or_null(std::optional<double> number) {
  return number ? json::Value(*number) : json::Value();
}

// `termMonths` as Sync1's whole number of months: the fraction dropped, negative and NaN 0,
// large values held at the largest.
uint32_t bounded_term(double months) {
  if (!(months > 0)) return 0;
  if (months >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(months);
}

std::string_view collateral_kind(std::optional<std::string_view> collateral) {
  return collateral.value_or("auto");
}

std::string_view collateral_kind(const Application& application) {
  return collateral_kind(application_field_view(application, "collateral"));
}

bool is_refinance(std::optional<std::string_view> intent) { return intent == "refinance"; }

bool is_refinance(const Application& application) {
  return is_refinance(application_field_view(application, "intent"));
}

std::optional<uint32_t> status_code(std::optional<std::string_view> answer,
                                    const std::map<std::string, uint32_t, std::less<>>& codes,
                                    std::optional<uint32_t> fallback) {
  if (answer) {
    if (const auto found = codes.find(*answer); found != codes.end()) return found->second;
  }
  return fallback;
}

std::optional<uint32_t> status_code(const Application& application, std::string_view key,
                                    const std::map<std::string, uint32_t, std::less<>>& codes,
                                    std::optional<uint32_t> fallback) {
  return status_code(application_field_view(application, key), codes, fallback);
}

// The fields the body reads, in key order.
enum BodyField : size_t {
  kAddress,
  kAmount,
  kAnnualIncome,
  kCollateral,
  kDateOfBirth,
  kDownPayment,
  kEmail,
  kEmployer,
  kEmploymentStatus,
  kIntent,
  kLegalName,
  kLicenseExpiry,
  kLicenseNumber,
  kMaritalStatus,
  kMonthlyHousing,
  kOccupation,
  kPhone,
  kTermMonths,
  kTradeInValue,
  kVehicle,
  kVin,
  kBodyFieldCount
};
constexpr std::array<std::string_view, kBodyFieldCount> kBodyFieldKeys{
    "address",     "amount",        "annualIncome",  "collateral",       "dateOfBirth",
    "downPayment", "email",         "employer",      "employmentStatus", "intent",
    "legalName",   "licenseExpiry", "licenseNumber", "maritalStatus",    "monthlyHousing",
    "occupation",  "phone",         "termMonths",    "tradeInValue",     "vehicle",
    "vin"};
static_assert(std::is_sorted(kBodyFieldKeys.begin(), kBodyFieldKeys.end()));

using BodyFields = std::array<std::optional<std::string_view>, kBodyFieldCount>;

// Each field of the body as application_field_view reads it, found in one walk of the
// application's fields, which are in key order like the list, instead of a search per field.
BodyFields read_body_fields(const Application& application) {
  BodyFields found{};
  auto field = application.fields.begin();
  const auto end = application.fields.end();
  for (size_t k = 0; k < kBodyFieldCount && field != end;) {
    const int order = std::string_view(field->first).compare(kBodyFieldKeys[k]);
    if (order < 0) {
      ++field;
      continue;
    }
    if (order == 0) {
      const std::string_view trimmed = json::trim_unicode(field->second.value);
      if (!trimmed.empty()) found[k] = trimmed;
      ++field;
    }
    ++k;
  }
  return found;
}

[[noreturn]] void fail(std::string_view message) { throw LendingError(std::string(message)); }

bool has_text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found != nullptr && found->is_string() && !found->as_string()->empty();
}

}  // namespace

std::vector<std::string_view> unicode_words(std::string_view text) {
  return code_point_runs(text, [](uint32_t cp) { return !json::is_unicode_white_space(cp); });
}

LegalName split_legal_name(std::string_view text) {
  const std::vector<std::string_view> words = unicode_words(text);
  if (words.size() < 2) fail("legalName needs at least a first and last name");
  LegalName name{.first = std::string(words.front()),
                 .middle_initial = std::nullopt,
                 .last = std::string(words.back())};
  if (words.size() >= 3) {
    size_t pos = 0;
    json::next_code_point(words[1], pos);
    name.middle_initial = std::string(words[1].substr(0, pos));
  }
  return name;
}

namespace {

// Fills `address`, an empty object, with the members of the address `text`, in key order.
void fill_sync1_address(json::Value& address, std::string_view text) {
  // An address has a few parts: room for them up front.
  constexpr size_t kUsualParts = 8;
  std::vector<std::string_view> parts;
  parts.reserve(kUsualParts);
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = json::trim_unicode(text.substr(start, comma - start));
    if (!part.empty()) parts.push_back(part);
    start = comma + 1;
  }
  if (parts.size() < 3) {
    address.as_object()->reserve(3);
    address["addressLine1"].set_string(text);
    address["isCurrent"] = true;
    address["isMailing"] = true;
    return;
  }
  std::vector<std::string_view> words = unicode_words(parts.back());
  std::string_view zip;
  if (!words.empty()) {
    const std::string_view last = words.back();
    const bool zip_like = last.size() > 4 && std::all_of(last.begin(), last.end(), [](char c) {
                            return (c >= '0' && c <= '9') || c == '-';
                          });
    if (zip_like) {
      zip = last;
      words.pop_back();
    }
  }
  std::string rest = join_words(words, 0, words.size(), " ");
  std::transform(rest.begin(), rest.end(), rest.begin(), ascii_lower);
  address.as_object()->reserve(6);
  address["addressLine1"].set_string(join_words(parts, 0, parts.size() - 2, ", "));
  address["city"].set_string(parts[parts.size() - 2]);
  address["isCurrent"] = true;
  address["isMailing"] = true;
  json::Value& state = address["state"];
  if (words.size() == 1 && rest.size() == 2) {
    std::transform(rest.begin(), rest.end(), rest.begin(), ascii_upper);
    state = rest;
  } else if (const std::optional<std::string_view> code = state_code(rest)) {
    state = *code;
  }
  json::Value& zip_code = address["zip"];
  if (!zip.empty()) zip_code = zip;
}

// Fills `list`, an empty array, with the one mobile number `phone`.
void fill_sync1_contact_fields(json::Value& list, std::string_view phone) {
  list.as_array()->reserve(1);
  json::Value& entry = list.as_array()->emplace_back(json::Value::object());
  entry.as_object()->reserve(4);
  entry["number"].set_string(phone);
  entry["optInToSMS"] = false;
  entry["phoneType"] = "Mobile";
  entry["preferredContact"] = true;
}

}  // namespace

json::Value parse_sync1_address(std::string_view text) {
  json::Value address = json::Value::object();
  fill_sync1_address(address, text);
  return address;
}

Sync1Vehicle parse_sync1_vehicle(std::string_view text) {
  const std::vector<std::string_view> words = unicode_words(text);
  Sync1Vehicle vehicle;
  if (words.size() >= 2 && words[0].size() == 4) {
    const std::string_view first = words[0];
    const size_t digits_from = first[0] == '+' ? 1 : 0;
    const bool digits = std::all_of(first.begin() + static_cast<long>(digits_from), first.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      uint32_t year = 0;
      for (size_t i = digits_from; i < first.size(); ++i) {
        year = year * 10 + static_cast<uint32_t>(first[i] - '0');
      }
      vehicle.year = year;
      vehicle.make = std::string(words[1]);
      if (words.size() > 2) vehicle.model = join_words(words, 2, words.size(), " ");
      return vehicle;
    }
  }
  vehicle.model = std::string(text);
  return vehicle;
}

json::Value sync1_email_list(std::string_view email) {
  json::Value list = json::Value::array();
  list.as_array()->push_back(json::Value(email));
  return list;
}

json::Value build_sync1_contact_fields(std::string_view phone) {
  json::Value list = json::Value::array();
  fill_sync1_contact_fields(list, phone);
  return list;
}

json::Value build_sync1_application_payload(const Application& application,
                                            const Sync1Mapping& mapping,
                                            std::string_view source_application_id) {
  const BodyFields fields = read_body_fields(application);
  const auto number = [&](BodyField key) -> std::optional<double> {
    if (!fields[key]) return std::nullopt;
    return field_value_number(*fields[key]);
  };
  const auto set_text_if_present = [&](json::Value& slot, BodyField key) {
    if (fields[key]) slot.set_string(*fields[key]);
  };
  const std::optional<double> amount = number(kAmount);
  if (!amount) fail("amount is required");
  const std::optional<double> term = number(kTermMonths);
  if (!term) fail("termMonths is required");
  const auto product = mapping.products.find(collateral_kind(fields[kCollateral]));
  if (product == mapping.products.end()) fail("this collateral has no Sync1 product");
  uint32_t purpose = mapping.purposes.purchase;
  if (is_refinance(fields[kIntent])) {
    if (!mapping.purposes.refinance) {
      fail("this institution takes no refinance applications in Sync1");
    }
    purpose = *mapping.purposes.refinance;
  }
  const std::optional<uint32_t> marital =
      status_code(fields[kMaritalStatus], mapping.marital_statuses, mapping.marital_status_id);
  if (!marital) fail("maritalStatus is required");
  const std::optional<uint32_t> employment = status_code(
      fields[kEmploymentStatus], mapping.employment_statuses, mapping.employment_status_id);
  if (!employment) fail("employmentStatus is required");
  const std::optional<std::string_view> legal_name = fields[kLegalName];
  if (!legal_name) fail("legalName is required");
  LegalName name = split_legal_name(*legal_name);
  // The amount appears twice; its text is made once.
  const json::Value amount_value(*amount);

  // The body is built in place in one arena that it owns (every member put under an
  // object_in_arena keeps its blocks there), and each object gets room for its members, then its
  // members in key order, each after the last: no member is searched for or moved, and dropping
  // the body frees a few blocks instead of every node. A reference to a member is held only
  // until the next member of the same object goes in.
  json::Value body = json::Value::object_in_arena();
  body.as_object()->reserve(16);
  json::Value state;
  {
    json::Value& applicants = body["applicants"] = json::Value::array();
    applicants.as_array()->reserve(1);
    json::Value& applicant = applicants.as_array()->emplace_back(json::Value::object());
    applicant.as_object()->reserve(11);
    {
      json::Value& addresses = applicant["addresses"] = json::Value::array();
      if (fields[kAddress]) {
        addresses.as_array()->reserve(1);
        json::Value& address = addresses.as_array()->emplace_back(json::Value::object());
        address.as_object()->reserve(7);  // with the monthly payment
        fill_sync1_address(address, *fields[kAddress]);
        if (const std::optional<double> housing = number(kMonthlyHousing)) {
          address["monthlyPayment"] = *housing;
        }
        if (const json::Value* found = address.find("state")) state = *found;
      }
    }
    set_text_if_present(applicant["dateOfBirth"], kDateOfBirth);
    {
      json::Value& emails = applicant["emails"] = json::Value::array();
      if (fields[kEmail]) {
        emails.as_array()->reserve(1);
        emails.as_array()->emplace_back().set_string(*fields[kEmail]);
      }
    }
    {
      json::Value& employments = applicant["employments"] = json::Value::array();
      const std::optional<std::string_view> employer = fields[kEmployer];
      const std::optional<double> income = number(kAnnualIncome);
      if (employer || income || fields[kEmploymentStatus]) {
        employments.as_array()->reserve(1);
        json::Value& job = employments.as_array()->emplace_back(json::Value::object());
        job.as_object()->reserve(6);
        json::Value& employer_name = job["employer"];
        if (employer) employer_name.set_string(*employer);
        job["employmentStatusId"] = *employment;
        job["isCurrent"] = true;
        set_text_if_present(job["occupation"], kOccupation);
        job["payPeriod"] = "Annual";
        job["salary"] = number_or_null(income);
      }
    }
    applicant["firstName"].set_string(name.first);
    if (const std::optional<std::string_view> license = fields[kLicenseNumber]) {
      json::Value& ids = applicant["govtIssuedIds"] = json::Value::array();
      ids.as_array()->reserve(1);
      json::Value& id = ids.as_array()->emplace_back(json::Value::object());
      id.as_object()->reserve(5);
      id["country"] = "US";
      json::Value& expiration = id["expirationDate"];
      if (const std::optional<std::string_view> expiry = fields[kLicenseExpiry]) {
        fmt::memory_buffer date;
        constexpr std::string_view kMidnight = "T00:00:00";
        date.append(expiry->data(), expiry->data() + expiry->size());
        date.append(kMidnight.data(), kMidnight.data() + kMidnight.size());
        expiration.set_string(std::string_view(date.data(), date.size()));
      }
      id["govtIdType"].set_string("StateDriversLicense");
      id["number"].set_string(*license);
      id["state"] = state;
    }
    applicant["lastName"].set_string(name.last);
    applicant["maritalStatusId"] = *marital;
    json::Value& middle_initial = applicant["middleInitial"];
    if (name.middle_initial) middle_initial.set_string(*name.middle_initial);
    {
      json::Value& phones = applicant["phoneNumbers"] = json::Value::array();
      if (fields[kPhone]) fill_sync1_contact_fields(phones, *fields[kPhone]);
    }
    applicant["role"] = "Primary";
  }
  body["branchId"] = mapping.branch_id;
  body["cashDown"] = number_or_null(number(kDownPayment));
  {
    json::Value& collaterals = body["collaterals"] = json::Value::array();
    if (product->second.collateral_type) {
      Sync1Vehicle vehicle;
      if (fields[kVehicle]) vehicle = parse_sync1_vehicle(*fields[kVehicle]);
      collaterals.as_array()->reserve(1);
      json::Value& collateral = collaterals.as_array()->emplace_back(json::Value::object());
      collateral.as_object()->reserve(7);
      set_text_if_present(collateral["idNumber"], kVin);
      collateral["isUsed"] = true;
      json::Value& make = collateral["make"];
      if (vehicle.make) make.set_string(*vehicle.make);
      json::Value& model = collateral["model"];
      if (vehicle.model) model.set_string(*vehicle.model);
      collateral["type"].set_string(*product->second.collateral_type);
      collateral["value"] = amount_value;
      json::Value& year = collateral["year"];
      if (vehicle.year) year = *vehicle.year;
    }
  }
  body["dealerId"] = json::Value();
  body["estAmtFinanced"] = amount_value;
  body["isPrivate"] = false;
  body["loanProductId"] = product->second.product_id;
  body["netTradeIn"] = number_or_null(number(kTradeInValue));
  body["paymentFrequency"] = "Monthly";
  body["paymentFrequencyId"] = mapping.payment_frequency_id;
  body["paymentMethodId"] = mapping.payment_method_id;
  body["purposeCodeId"] = purpose;
  body["sourceApplicationId"].set_string(source_application_id);
  if (mapping.source_id) body["sourceId"] = *mapping.source_id;
  body["term"] = bounded_term(*term);
  return body;
}

std::vector<std::string> sync1_missing_fields(const Application& application,
                                              const forms::FormSchema& schema,
                                              const Sync1Mapping& mapping) {
  std::vector<std::string> missing = submission_extra_fields(application, schema);
  const auto add_once = [&](std::string key) {
    if (std::find(missing.begin(), missing.end(), key) == missing.end()) {
      missing.push_back(std::move(key));
    }
  };
  if (const std::optional<std::string_view> address =
          application_field_view(application, "address")) {
    const json::Value parsed = parse_sync1_address(*address);
    if (!has_text_member(parsed, "city") || !has_text_member(parsed, "state") ||
        !has_text_member(parsed, "zip")) {
      add_once("address");
    }
  }
  if (!mapping.products.contains(collateral_kind(application))) missing.push_back("collateral");
  if (is_refinance(application) && !mapping.purposes.refinance) add_once("intent");
  if (!status_code(application, "maritalStatus", mapping.marital_statuses,
                   mapping.marital_status_id)) {
    add_once("maritalStatus");
  }
  if (!status_code(application, "employmentStatus", mapping.employment_statuses,
                   mapping.employment_status_id)) {
    add_once("employmentStatus");
  }
  return missing;
}

json::Value pick_present_members(const json::Value& source,
                                 const std::vector<std::string_view>& keys) {
  json::Value picked = json::Value::object();
  if (!source.is_object()) return picked;
  for (const std::string_view key : keys) {
    const json::Value* found = source.find(key);
    if (found != nullptr && !found->is_null()) picked[key] = *found;
  }
  return picked;
}

json::Value read_sync1_submit_result(std::string_view application_id,
                                     const json::Value& submitted_at,
                                     const json::Value& application, const json::Value& decision) {
  json::Value summary = json::Value::object();
  summary["application"] = pick_present_members(
      application, {"id", "status", "applicationStatus", "stage", "createdDate", "modifiedDate",
                    "loanProductName", "estAmtFinanced", "term", "branchName", "decisionIssued"});
  summary["decision"] =
      decision.is_null()
          ? json::Value()
          : pick_present_members(decision, {"id", "decisionType", "decisionTypeName", "status",
                                            "amount", "rate", "payment", "term", "createdDate",
                                            "decidedBy", "stipulations", "declineReasons"});
  summary["losApplicationId"] = application_id;
  summary["note"] = "Only this application is reachable from this conversation.";
  summary["submittedAt"] = submitted_at;
  return summary;
}

}  // namespace norva::loan_application
