/*
 * Turns the loosely typed arguments of a search call into the JSON body Sync1 expects.
 * sync1_search fills in paging, columns and sort first, then either passes the caller's own filter
 * through or builds one from the named arguments. Arguments of the wrong type are mostly treated
 * as absent rather than refused, through the small readers at the top. The filter helpers append
 * to an array that the caller owns, and group joins such an array under "and" or "or". Nothing
 * here contacts the host or keeps state between calls.
 */
#include "norva-connectors/src/loan_system/sync1/search.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

#include "norva-json/src/text.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kDefaultColumns[] = {
    "applicationId",
    "applicantId",
    "applicantName",
    "applicantFirstName",
    "applicantLastName",
    "applicantRole",
    "applicantMemberNumber",
    "status",
    "loanProduct",
    "submitted",
    "lastUpdatedTime",
    "lastStateChangedDate",
    "amountRequested",
    "totalEstimate",
    "fundingRequirementsComplete",
    "branch",
    "dealerName",
    "vin",
    "source",
};

// Arguments that are not an object read as having no members, so such a call still gets a body
// made of defaults.
const json::Value* member(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

// A number counts as absent here, unlike in text_arg, which accepts ids in either form.
std::optional<std::string> trimmed_text(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(value->as_string()->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<uint64_t> non_negative(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  return value != nullptr && value->is_number() ? value->as_u64() : std::nullopt;
}

json::Value group(json::Value::Array filters, std::string_view logic) {
  json::Value::Object object;
  object.insert_or_assign("filters", json::Value(std::move(filters)));
  object.insert_or_assign("logic", json::Value(logic));
  return json::Value(std::move(object));
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// A number keeps its own text instead of going through a numeric type, so a long id loses no
// digits.
std::optional<std::string> text_arg(const json::Value& value) {
  if (value.is_number()) return value.number_text();
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(value.as_string()->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void push_filter(json::Value::Array& filters, std::string_view field, std::string_view value,
                 std::string_view op) {
  json::Value::Object filter;
  filter.insert_or_assign("field", json::Value(field));
  filter.insert_or_assign("operator", json::Value(op));
  filter.insert_or_assign("value", json::Value(value));
  filters.push_back(json::Value(std::move(filter)));
}

// Covers the usual spellings of a name by listing them. "sMITH" gives "SMITH", "Smith", "sMITH"
// and "smith" in an "or" group; "Smith" gives three variants, since it equals its own capitalised
// form; "12345" has no case, so one plain filter is added without a group.
void push_case_variant_filter(json::Value::Array& filters, std::string_view field,
                              std::string_view value, std::string_view op) {
  // The root locale keeps the mapping independent of the machine's language; under Turkish rules,
  // for instance, "i" would not become "I".
  const icu::Locale& root = icu::Locale::getRoot();
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
  icu::UnicodeString lower = text;
  lower.toLower(root);
  icu::UnicodeString upper = text;
  upper.toUpper(root);
  icu::UnicodeString capitalised;
  if (!lower.isEmpty()) {
    // The first character is taken as a whole code point, which may fill two UTF-16 units, so
    // U16_LENGTH decides where the rest of the text begins. Its upper case may be longer than the
    // original.
    const UChar32 first = lower.char32At(0);
    icu::UnicodeString head(first);
    head.toUpper(root);
    capitalised = head;
    capitalised.append(lower, U16_LENGTH(first), lower.length() - U16_LENGTH(first));
  }
  std::vector<std::string> candidates = {std::string(value), utf8_of(lower), utf8_of(capitalised),
                                         utf8_of(upper)};
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() == 1) {
    push_filter(filters, field, candidates[0], op);
    return;
  }
  json::Value::Array variants;
  for (const std::string& candidate : candidates) push_filter(variants, field, candidate, op);
  filters.push_back(group(std::move(variants), "or"));
}

json::Value sync1_search(const json::Value& args) {
  json::Value::Object body;
  body.insert_or_assign(
      "take",
      json::Value(static_cast<unsigned long long>(non_negative(args, "take").value_or(50))));
  if (const std::optional<uint64_t> skip = non_negative(args, "skip")) {
    body.insert_or_assign("skip", json::Value(static_cast<unsigned long long>(*skip)));
  }
  if (std::optional<std::string> text = trimmed_text(args, "text")) {
    body.insert_or_assign("text", json::Value(std::move(*text)));
  }
  // Read before the columns because it decides two things: the extra default column here and the
  // filter further down.
  const std::optional<std::string> ssn = trimmed_text(args, "ssn");
  // A caller's array is sent as it is, even when empty, and the social security number column is
  // not added to it. A value that is not an array falls back to the defaults.
  if (const json::Value* columns = member(args, "columns"); columns && columns->is_array()) {
    body.insert_or_assign("columns", *columns);
  } else {
    json::Value::Array defaults;
    for (std::string_view column : kDefaultColumns) defaults.push_back(json::Value(column));
    const json::Value* include = member(args, "include_ssn");
    if ((include != nullptr && include->as_bool() == true) || ssn) {
      defaults.push_back(json::Value("applicantSocialSecurityNumber"));
    }
    body.insert_or_assign("columns", json::Value(std::move(defaults)));
  }
  if (const json::Value* sort = member(args, "sort")) {
    body.insert_or_assign("sort", *sort);
  } else {
    json::Value::Object by_update;
    by_update.insert_or_assign("field", json::Value("lastUpdatedTime"));
    by_update.insert_or_assign("dir", json::Value("Desc"));
    json::Value::Array sort_list;
    sort_list.push_back(json::Value(std::move(by_update)));
    body.insert_or_assign("sort", json::Value(std::move(sort_list)));
  }
  // A caller's filter ends the build here, so last_name, status, application_ids and the other
  // filter arguments are then ignored. An `ssn` given beside it still affects the default columns.
  if (const json::Value* filter = member(args, "filter")) {
    body.insert_or_assign("filter", *filter);
    return json::Value(std::move(body));
  }

  json::Value::Array filters;
  if (const auto last = trimmed_text(args, "last_name")) {
    push_case_variant_filter(filters, "applicantLastName", *last, "StartsWith");
  }
  if (const auto first = trimmed_text(args, "first_name")) {
    push_case_variant_filter(filters, "applicantFirstName", *first, "StartsWith");
  }
  if (const auto number = trimmed_text(args, "member_number")) {
    push_case_variant_filter(filters, "applicantMemberNumber", *number, "Equal");
  }
  if (ssn) {
    // Separators are dropped, so "123-45-6789" is compared as "123456789".
    std::string digits;
    for (char c : *ssn) {
      if (c >= '0' && c <= '9') digits += c;
    }
    push_filter(filters, "applicantSocialSecurityNumber", digits, "Equal");
  }
  // `state` is a second name for `status` and is read only when `status` is missing, blank or not
  // a string.
  std::optional<std::string> status = trimmed_text(args, "status");
  if (!status) status = trimmed_text(args, "state");
  if (status) push_case_variant_filter(filters, "status", *status, "Equal");
  // The text is passed on without being parsed as a date.
  if (const auto since = trimmed_text(args, "since")) {
    push_filter(filters, "lastUpdatedTime", *since, "GreaterThanOrEqual");
  }
  if (const json::Value* id = member(args, "application_id")) {
    if (const std::optional<std::string> text = text_arg(*id)) {
      push_filter(filters, "applicationId", *text, "Equal");
    }
  }
  // The ids are alternatives to each other, but the group is joined by "and" with the rest,
  // including a single application_id. Entries without usable text are skipped, and an empty group
  // is never sent.
  if (const json::Value* ids = member(args, "application_ids"); ids && ids->is_array()) {
    json::Value::Array any;
    for (const json::Value& id : *ids->as_array()) {
      if (const std::optional<std::string> text = text_arg(id)) {
        push_filter(any, "applicationId", *text, "Equal");
      }
    }
    if (!any.empty()) filters.push_back(group(std::move(any), "or"));
  }
  // Roles are matched exactly as given: they are not trimmed and get no case variants.
  if (const json::Value* roles = member(args, "roles"); roles && roles->is_array()) {
    json::Value::Array any;
    for (const json::Value& role : *roles->as_array()) {
      if (role.is_string()) push_filter(any, "applicantRole", role.as_string()->view(), "Equal");
    }
    if (!any.empty()) filters.push_back(group(std::move(any), "or"));
  }
  // Even a single filter is wrapped in the "and" group, so the body's `filter` always has the same
  // outer shape when built here.
  if (!filters.empty()) body.insert_or_assign("filter", group(std::move(filters), "and"));
  return json::Value(std::move(body));
}

}  // namespace norva::connectors
