#include "norva-loan-application/src/sync1/payload.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "norva-json/src/number.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/tools/words.hpp"

namespace norva::loan_application {

namespace {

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

// The trimmed text of each field the body reads that is given and not blank. Only the slots of
// given fields are ever written or read, so none is set up front.
class BodyFields {
 public:
  BodyFields() = default;
  BodyFields(const BodyFields&) = delete;
  BodyFields& operator=(const BodyFields&) = delete;
  std::optional<std::string_view> operator[](BodyField key) const {
    if ((given_ & (uint32_t{1} << key)) == 0) return std::nullopt;
    return std::string_view(slots_[key].data, slots_[key].size);
  }
  void set(size_t key, std::string_view text) {
    slots_[key] = {text.data(), text.size()};
    given_ |= uint32_t{1} << key;
  }

 private:
  struct Slot {
    const char* data;
    size_t size;
  };
  static_assert(kBodyFieldCount <= 32);
  Slot slots_[kBodyFieldCount];
  uint32_t given_ = 0;
};

// Which of the body's fields `key` is, if any: each key's size is known when the program is
// built, so every comparison is of a known size and made in place, without a call.
template <size_t I>
bool is_body_field(std::string_view key) {
  constexpr std::string_view kKey = kBodyFieldKeys[I];
  return key.size() == kKey.size() && std::memcmp(key.data(), kKey.data(), kKey.size()) == 0;
}

template <size_t... I>
size_t body_field_index(std::string_view key, std::index_sequence<I...>) {
  size_t index = kBodyFieldCount;
  (void)((is_body_field<I>(key) && (index = I, true)) || ...);
  return index;
}

// Each field of the body as application_field_view reads it, found in one walk of the
// application's fields instead of a search per field.
void read_body_fields(const Application& application, BodyFields& found) {
  for (const auto& [key, field] : application.fields) {
    const size_t index = body_field_index(key, std::make_index_sequence<kBodyFieldCount>());
    if (index == kBodyFieldCount) continue;
    const std::string_view trimmed = json::trim_unicode(field.value);
    if (!trimmed.empty()) found.set(index, trimmed);
  }
}

[[noreturn]] void fail(std::string_view message) { throw LendingError(std::string(message)); }

bool has_text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found != nullptr && found->is_string() && !found->as_string()->empty();
}

}  // namespace

namespace {

// The body's texts go in through this: one out-of-line copy of the code that sets a text serves
// every member, so the build stays small enough to run from the instruction cache beside the
// writer. Members go in several at once (append_members), through one step they all share.
[[gnu::noinline]] void put_text(json::Value& slot, std::string_view text) { slot.set_string(text); }

// A number of the body in the text it is written as: the shortest that reads back to the double
// read from the field.
struct NumberText {
  std::array<char, json::kF64TextMax> bytes;
  size_t size = 0;
  std::string_view view() const { return std::string_view(bytes.data(), size); }
};

// Whether `text` already is the shortest text of the double it reads as, short of the ".0" a
// whole number is written with: plain digits, the first not zero, at most 15 of them (each such
// decimal reads back from its double, and no shorter text does), and a fraction, if any, that
// does not end in zero. The double is then under 1e15 and at least 1, which is written plain.
bool is_shortest_plain_decimal(std::string_view text, bool& whole) {
  constexpr size_t kExactDigits = 15;
  if (text.empty() || text.size() > kExactDigits + 1 || text[0] < '1' || text[0] > '9') {
    return false;
  }
  size_t point = text.size();
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && point == text.size()) {
      point = i;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  whole = point == text.size();
  if (whole) return text.size() <= kExactDigits;
  return point + 1 < text.size() && text.back() != '0' && text.size() - 1 <= kExactDigits;
}

// The number of the field's text `trimmed`, as the body writes it; none when it is not a finite
// number.
std::optional<NumberText> field_number_text(std::string_view trimmed) {
  // Made where it is returned: copying the bytes out just after writing them would wait for
  // the writes.
  std::optional<NumberText> number(std::in_place);
  bool whole = false;
  if (is_shortest_plain_decimal(trimmed, whole)) {
    std::memcpy(number->bytes.data(), trimmed.data(), trimmed.size());
    number->size = trimmed.size();
    if (whole) {
      number->bytes[number->size++] = '.';
      number->bytes[number->size++] = '0';
    }
    return number;
  }
  const std::optional<double> value = field_value_number(trimmed);
  if (!value) {
    number.reset();
    return number;
  }
  number->size = json::format_f64(*value, number->bytes.data());
  return number;
}

[[gnu::noinline]] void put_number(json::Value& slot, const NumberText& number) {
  slot.set_number_text(number.view());
}

}  // namespace

namespace {

constexpr auto outside_white_space = [](uint32_t cp) { return !json::is_unicode_white_space(cp); };

// The next word of `text` from `pos` on, between runs of Unicode white space; empty at the end.
// A word of ASCII among ASCII white space, most of what the body splits, is found a byte at a
// time; at the first byte beyond ASCII the general walk starts again from `pos`.
std::string_view next_unicode_word(std::string_view text, size_t& pos) {
  const auto ascii_space = [](unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); };
  size_t at = pos;
  while (at < text.size() && ascii_space(static_cast<unsigned char>(text[at]))) ++at;
  const size_t start = at;
  for (; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) return next_code_point_run(text, pos, outside_white_space);
    if (ascii_space(byte)) break;
  }
  if (start == at) {
    pos = text.size();
    return {};
  }
  // Past the white space that ends the word, as the general walk leaves it.
  pos = at < text.size() ? at + 1 : at;
  return text.substr(start, at - start);
}

// The words of `text` from `from` (the first of them) to the end, joined by single spaces: the
// text itself when they already stand so, else joined into `joined`.
std::string_view join_rest_of_words(std::string_view text, std::string_view from,
                                    std::string& joined) {
  size_t pos = static_cast<size_t>(from.data() + from.size() - text.data());
  std::string_view last = from;
  bool as_written = true;
  for (std::string_view word; !(word = next_unicode_word(text, pos)).empty(); last = word) {
    const char* gap = last.data() + last.size();
    if (word.data() != gap + 1 || *gap != ' ') as_written = false;
  }
  const size_t begin = static_cast<size_t>(from.data() - text.data());
  const std::string_view whole = text.substr(begin, last.data() + last.size() - from.data());
  if (as_written) return whole;
  pos = 0;
  for (std::string_view word; !(word = next_unicode_word(whole, pos)).empty();) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

struct NameWords {
  std::string_view first;
  std::optional<std::string_view> middle_initial;
  std::string_view last;
};

NameWords read_legal_name(std::string_view text) {
  size_t pos = 0;
  NameWords name{.first = next_unicode_word(text, pos), .middle_initial = std::nullopt, .last = {}};
  const std::string_view second = next_unicode_word(text, pos);
  if (second.empty()) fail("legalName needs at least a first and last name");
  name.last = second;
  for (std::string_view word; !(word = next_unicode_word(text, pos)).empty();) name.last = word;
  if (name.last.data() != second.data()) {
    size_t end = 0;
    json::next_code_point(second, end);
    name.middle_initial = second.substr(0, end);
  }
  return name;
}

struct VehicleWords {
  std::optional<uint32_t> year;
  std::optional<std::string_view> make;
  std::optional<std::string_view> model;
};

// "2019 Honda Civic LX": year, make and model, the model's words joined into `joined` when
// they are not already set apart by single spaces.
VehicleWords read_vehicle(std::string_view text, std::string& joined) {
  size_t pos = 0;
  const std::string_view first = next_unicode_word(text, pos);
  const std::string_view make = next_unicode_word(text, pos);
  VehicleWords vehicle;
  if (!make.empty() && first.size() == 4) {
    const size_t digits_from = first[0] == '+' ? 1 : 0;
    const bool digits = std::all_of(first.begin() + static_cast<long>(digits_from), first.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      uint32_t year = 0;
      for (size_t i = digits_from; i < first.size(); ++i) {
        year = year * 10 + static_cast<uint32_t>(first[i] - '0');
      }
      vehicle.year = year;
      vehicle.make = make;
      const std::string_view model = next_unicode_word(text, pos);
      if (!model.empty()) vehicle.model = join_rest_of_words(text, model, joined);
      return vehicle;
    }
  }
  vehicle.model = text;
  return vehicle;
}

}  // namespace

std::vector<std::string_view> unicode_words(std::string_view text) {
  return code_point_runs(text, outside_white_space);
}

LegalName split_legal_name(std::string_view text) {
  const NameWords words = read_legal_name(text);
  LegalName name{.first = std::string(words.first),
                 .middle_initial = std::nullopt,
                 .last = std::string(words.last)};
  if (words.middle_initial) name.middle_initial = std::string(*words.middle_initial);
  return name;
}

namespace {

// The next part of an address from `pos` on: what lies between two commas, trimmed, the empty
// ones passed over; empty at the end.
std::string_view next_address_part(std::string_view text, size_t& pos) {
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    // The spaces after a comma, as addresses are mostly written, are passed over here; what is
    // left is trimmed the general way.
    size_t start = pos;
    while (start < comma && text[start] == ' ') ++start;
    const std::string_view part = json::trim_unicode(text.substr(start, comma - start));
    pos = comma + 1;
    if (!part.empty()) return part;
  }
  return {};
}

// The parts of the address `text` before `end` (a part of it), joined by ", ".
std::string join_address_parts(std::string_view text, std::string_view end) {
  std::string joined;
  size_t pos = 0;
  for (std::string_view part; (part = next_address_part(text, pos)).data() != end.data();) {
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  return joined;
}

bool looks_like_zip(std::string_view word) {
  return word.size() > 4 && std::all_of(word.begin(), word.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// Makes `address` an object holding the members of the address `text`, in key order, and
// `monthly_payment` among them when there is one. The state's text, when the address has one,
// is returned: it stays where the object keeps it.
std::optional<std::string_view> fill_sync1_address(
    json::Value& address, std::string_view text, const std::optional<NumberText>& monthly_payment) {
  // The address line is every part but the last two, joined by ", ": the text from the first
  // part to the end of the third last when they already stand so.
  size_t pos = 0;
  size_t count = 0;
  const std::string_view first = next_address_part(text, pos);
  std::string_view line_end;
  std::string_view city;
  std::string_view last = first;
  bool written_to_line_end = true;
  bool written_to_city = true;
  bool written_to_last = true;
  if (!first.empty()) ++count;
  for (std::string_view part; !(part = next_address_part(text, pos)).empty(); ++count) {
    const char* gap = last.data() + last.size();
    const bool joined_so = part.data() == gap + 2 && gap[0] == ',' && gap[1] == ' ';
    line_end = city;
    city = last;
    last = part;
    written_to_line_end = written_to_city;
    written_to_city = written_to_last;
    written_to_last = written_to_last && joined_so;
  }
  if (count < 3) {
    json::Value::Object& members = address.set_object(4);
    const auto line = members.append_members<"addressLine1", "isCurrent", "isMailing">();
    put_text(line.get<"addressLine1">(), text);
    line.get<"isCurrent">() = true;
    line.get<"isMailing">() = true;
    if (monthly_payment) put_number(members.append<"monthlyPayment">(), *monthly_payment);
    return std::nullopt;
  }
  // The last part is the state's words, then a zip code when its last word looks like one. The
  // state's words are joined lower-case for the look-up; no state's name is near this long.
  constexpr size_t kStateRoom = 32;
  std::array<char, kStateRoom> state_words{};
  size_t state_size = 0;
  size_t state_word_count = 0;
  const auto add_state_word = [&](std::string_view word) {
    const size_t gap = state_word_count == 0 ? 0 : 1;
    if (state_size + gap + word.size() > kStateRoom) {
      state_size = kStateRoom + 1;  // too long to be a state
    } else {
      if (gap != 0) state_words[state_size++] = ' ';
      for (const char c : word) state_words[state_size++] = ascii_lower(c);
    }
    ++state_word_count;
  };
  std::string_view zip;
  std::string_view pending;
  size_t word_pos = 0;
  for (std::string_view word; !(word = next_unicode_word(last, word_pos)).empty(); pending = word) {
    if (!pending.empty()) add_state_word(pending);
  }
  if (looks_like_zip(pending)) {
    zip = pending;
  } else if (!pending.empty()) {
    add_state_word(pending);
  }
  // The object has room for every member: none moves while the others go in.
  json::Value::Object& members = address.set_object(7);
  const auto place = members.append_members<"addressLine1", "city", "isCurrent", "isMailing">();
  if (monthly_payment) put_number(members.append<"monthlyPayment">(), *monthly_payment);
  const auto region = members.append_members<"state", "zip">();
  json::Value& line = place.get<"addressLine1">();
  if (written_to_line_end) {
    put_text(line,
             std::string_view(first.data(), line_end.data() + line_end.size() - first.data()));
  } else {
    put_text(line, join_address_parts(text, city));
  }
  put_text(place.get<"city">(), city);
  place.get<"isCurrent">() = true;
  place.get<"isMailing">() = true;
  json::Value& state = region.get<"state">();
  if (state_size <= kStateRoom) {
    const std::string_view rest(state_words.data(), state_size);
    if (state_word_count == 1 && rest.size() == 2) {
      const char code[2] = {ascii_upper(rest[0]), ascii_upper(rest[1])};
      put_text(state, std::string_view(code, 2));
    } else if (const std::optional<std::string_view> code = state_code(rest)) {
      put_text(state, *code);
    }
  }
  std::optional<std::string_view> state_text;
  if (const json::String* held = state.as_string()) state_text = held->view();
  if (!zip.empty()) put_text(region.get<"zip">(), zip);
  return state_text;
}

// Makes `list` an array holding the one mobile number `phone`.
void fill_sync1_contact_fields(json::Value& list, std::string_view phone) {
  const auto entry = list.set_array(1)
                         .emplace_back()
                         .set_object(4)
                         .append_members<"number", "optInToSMS", "phoneType", "preferredContact">();
  put_text(entry.get<"number">(), phone);
  entry.get<"optInToSMS">() = false;
  put_text(entry.get<"phoneType">(), "Mobile");
  entry.get<"preferredContact">() = true;
}

}  // namespace

json::Value parse_sync1_address(std::string_view text) {
  json::Value address;
  fill_sync1_address(address, text, {});
  return address;
}

Sync1Vehicle parse_sync1_vehicle(std::string_view text) {
  std::string joined;
  const VehicleWords words = read_vehicle(text, joined);
  Sync1Vehicle vehicle;
  vehicle.year = words.year;
  if (words.make) vehicle.make = std::string(*words.make);
  if (words.model) vehicle.model = std::string(*words.model);
  return vehicle;
}

json::Value sync1_email_list(std::string_view email) {
  json::Value list = json::Value::array();
  list.as_array()->push_back(json::Value(email));
  return list;
}

json::Value build_sync1_contact_fields(std::string_view phone) {
  json::Value list;
  fill_sync1_contact_fields(list, phone);
  return list;
}

json::Value build_sync1_application_payload(const Application& application,
                                            const Sync1Mapping& mapping,
                                            std::string_view source_application_id) {
  BodyFields fields;
  read_body_fields(application, fields);
  const auto number = [&](BodyField key) -> std::optional<double> {
    if (!fields[key]) return std::nullopt;
    return field_value_number(*fields[key]);
  };
  const auto set_text_if_present = [&](json::Value& slot, BodyField key) {
    if (fields[key]) put_text(slot, *fields[key]);
  };
  const auto number_text = [&](BodyField key) -> std::optional<NumberText> {
    if (!fields[key]) return std::nullopt;
    return field_number_text(*fields[key]);
  };
  const auto set_number_if_present = [&](json::Value& slot,
                                         const std::optional<NumberText>& value) {
    if (value) put_number(slot, *value);
  };
  const std::optional<NumberText> amount = number_text(kAmount);
  // The other numbers are made here too, well before they are read into the body: reading
  // bytes just written waits for the writes.
  const std::optional<NumberText> monthly_housing = number_text(kMonthlyHousing);
  const std::optional<NumberText> income = number_text(kAnnualIncome);
  const std::optional<NumberText> down_payment = number_text(kDownPayment);
  const std::optional<NumberText> trade_in = number_text(kTradeInValue);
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
  const NameWords name = read_legal_name(*legal_name);

  // The body is built in place in one arena that it owns (every member put under an
  // object_in_arena keeps its blocks there), and each object gets room for its members, then its
  // members in key order, each after the last: no member is searched for or moved, and dropping
  // the body frees a few blocks instead of every node. A reference to a member is held only
  // until the next member of the same object goes in.
  json::Value body = json::Value::object_in_arena();
  json::Value::Object& top = *body.as_object();
  top.reserve(16);
  // Each object's members go in before any is filled, within the room made for them, so none
  // moves while the others are filled.
  const auto loan = top.append_members<"applicants", "branchId", "cashDown", "collaterals",
                                       "dealerId", "estAmtFinanced", "isPrivate", "loanProductId",
                                       "netTradeIn", "paymentFrequency", "paymentFrequencyId",
                                       "paymentMethodId", "purposeCodeId", "sourceApplicationId">();
  if (mapping.source_id) top.append<"sourceId">() = *mapping.source_id;
  top.append<"term">() = bounded_term(*term);
  {
    json::Value::Object& applicant =
        loan.get<"applicants">().set_array(1).emplace_back().set_object(11);
    const auto person =
        applicant
            .append_members<"addresses", "dateOfBirth", "emails", "employments", "firstName">();
    const std::optional<std::string_view> license = fields[kLicenseNumber];
    json::Value* const ids = license ? &applicant.append<"govtIssuedIds">() : nullptr;
    const auto names = applicant.append_members<"lastName", "maritalStatusId", "middleInitial",
                                                "phoneNumbers", "role">();
    std::optional<std::string_view> state;
    {
      json::Value::Array& addresses = person.get<"addresses">().set_array(fields[kAddress] ? 1 : 0);
      if (fields[kAddress]) {
        state = fill_sync1_address(addresses.emplace_back(), *fields[kAddress], monthly_housing);
      }
    }
    set_text_if_present(person.get<"dateOfBirth">(), kDateOfBirth);
    {
      json::Value::Array& emails = person.get<"emails">().set_array(fields[kEmail] ? 1 : 0);
      if (fields[kEmail]) emails.emplace_back().set_string(*fields[kEmail]);
    }
    {
      json::Value& employments = person.get<"employments">();
      const std::optional<std::string_view> employer = fields[kEmployer];
      if (!employer && !income && !fields[kEmploymentStatus]) {
        employments.set_array(0);
      } else {
        const auto job = employments.set_array(1)
                             .emplace_back()
                             .set_object(6)
                             .append_members<"employer", "employmentStatusId", "isCurrent",
                                             "occupation", "payPeriod", "salary">();
        if (employer) put_text(job.get<"employer">(), *employer);
        job.get<"employmentStatusId">() = *employment;
        job.get<"isCurrent">() = true;
        set_text_if_present(job.get<"occupation">(), kOccupation);
        put_text(job.get<"payPeriod">(), "Annual");
        if (income) put_number(job.get<"salary">(), *income);
      }
    }
    put_text(person.get<"firstName">(), name.first);
    if (ids != nullptr) {
      const auto id =
          ids->set_array(1)
              .emplace_back()
              .set_object(5)
              .append_members<"country", "expirationDate", "govtIdType", "number", "state">();
      put_text(id.get<"country">(), "US");
      if (const std::optional<std::string_view> expiry = fields[kLicenseExpiry]) {
        // The date at midnight, made on the stack when it is as short as dates are.
        constexpr std::string_view kMidnight = "T00:00:00";
        std::array<char, 32> short_date;
        json::Value& expiration = id.get<"expirationDate">();
        if (expiry->size() + kMidnight.size() <= short_date.size()) {
          std::memcpy(short_date.data(), expiry->data(), expiry->size());
          std::memcpy(short_date.data() + expiry->size(), kMidnight.data(), kMidnight.size());
          put_text(expiration,
                   std::string_view(short_date.data(), expiry->size() + kMidnight.size()));
        } else {
          put_text(expiration, std::string(*expiry) + std::string(kMidnight));
        }
      }
      put_text(id.get<"govtIdType">(), "StateDriversLicense");
      put_text(id.get<"number">(), *license);
      if (state) put_text(id.get<"state">(), *state);
    }
    put_text(names.get<"lastName">(), name.last);
    names.get<"maritalStatusId">() = *marital;
    if (name.middle_initial) put_text(names.get<"middleInitial">(), *name.middle_initial);
    {
      json::Value& phones = names.get<"phoneNumbers">();
      if (fields[kPhone]) {
        fill_sync1_contact_fields(phones, *fields[kPhone]);
      } else {
        phones.set_array(0);
      }
    }
    put_text(names.get<"role">(), "Primary");
  }
  loan.get<"branchId">() = mapping.branch_id;
  set_number_if_present(loan.get<"cashDown">(), down_payment);
  {
    json::Value& collaterals = loan.get<"collaterals">();
    if (!product->second.collateral_type) {
      collaterals.set_array(0);
    } else {
      std::string joined_model;
      VehicleWords vehicle;
      if (fields[kVehicle]) vehicle = read_vehicle(*fields[kVehicle], joined_model);
      const auto collateral =
          collaterals.set_array(1)
              .emplace_back()
              .set_object(7)
              .append_members<"idNumber", "isUsed", "make", "model", "type", "value", "year">();
      set_text_if_present(collateral.get<"idNumber">(), kVin);
      collateral.get<"isUsed">() = true;
      if (vehicle.make) put_text(collateral.get<"make">(), *vehicle.make);
      if (vehicle.model) put_text(collateral.get<"model">(), *vehicle.model);
      put_text(collateral.get<"type">(), *product->second.collateral_type);
      put_number(collateral.get<"value">(), *amount);
      if (vehicle.year) collateral.get<"year">() = *vehicle.year;
    }
  }
  put_number(loan.get<"estAmtFinanced">(), *amount);
  loan.get<"isPrivate">() = false;
  loan.get<"loanProductId">() = product->second.product_id;
  set_number_if_present(loan.get<"netTradeIn">(), trade_in);
  put_text(loan.get<"paymentFrequency">(), "Monthly");
  loan.get<"paymentFrequencyId">() = mapping.payment_frequency_id;
  loan.get<"paymentMethodId">() = mapping.payment_method_id;
  loan.get<"purposeCodeId">() = purpose;
  put_text(loan.get<"sourceApplicationId">(), source_application_id);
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
