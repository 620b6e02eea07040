/*
 * Carries a tool's request for one loan application to Sync1 and turns the JSON reply into parts a
 * card can show. read_application runs the shared opening: it parses the id, asks the pinned-set
 * gate, then goes through call_sync1 and call_sync1_as to the connector host. A standard exception
 * from the connector call becomes an answer text, chosen by walking the chain of connector errors.
 * The masks rewrite a reply in place, so they must run before it is rendered or serialised; the
 * pointer readers then pick values out of it and return nothing when a step or type does not fit.
 */
#include "norva-los-tools/src/sync1_common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::los_tools {

namespace {

// Filled through fmt::runtime, so the compiler does not check the placeholders. The text must keep
// its single {}, which takes the activity; a second one would throw a format error while a failure
// is being reported.
constexpr std::string_view kUnavailable =
    "Error: {} is unavailable \u2014 Sync1 credentials are not configured (sync1_username / "
    "sync1_password and the Sync1 base URL in Connected systems).";
constexpr std::string_view kOtherInstitution =
    "Error: that application belongs to a different institution, so it cannot be read with these "
    "credentials.";

// Whether some connector error of the chain of `error` meets `test`.
bool any_connector_error(const std::exception& error,
                         const std::function<bool(const connectors::ConnectorError&)>& test) {
  // Each round starts at the cause behind the connector error just tested. Searching from the same
  // link again would find the same error and never end. The walk stops at the first error that
  // passes, or when no connector error is left.
  for (const std::exception* link = &error; link != nullptr;) {
    const connectors::ConnectorError* found = connectors::find_connector_error(*link);
    if (found == nullptr) return false;
    if (test(*found)) return true;
    link = next_cause(*found);
  }
  return false;
}

// Masks the text or number under each of `keys`, at any depth, with `mask` of its digits.
void mask_keys(json::Value& value, std::initializer_list<std::string_view> keys,
               std::string (*mask)(std::string_view digits)) {
  // An array has no keys of its own, so its items are walked and the objects among them are
  // masked.
  if (json::Value::Array* items = value.as_array()) {
    for (json::Value& item : *items) mask_keys(item, keys, mask);
    return;
  }
  json::Value::Object* object = value.as_object();
  if (object == nullptr) return;
  // Texts and numbers under a key are replaced here. An array or object under a key is not masked
  // as a whole; the walk at the end looks for the keys inside it. A masked number becomes a text,
  // so the text readers can find it afterwards.
  for (std::string_view key : keys) {
    json::Value* member = value.find(key);
    if (member == nullptr) continue;
    if (const json::String* text = member->as_string()) {
      // A blank value hides nothing and stays blank, so that a reader can tell it from a masked
      // one (the card falls back to the other tax-id key).
      if (json::trim_unicode(std::string_view(*text)).empty()) continue;
      *member = json::Value(mask(chat::digits_only(std::string_view(*text))));
    } else if (member->is_number()) {
      *member = json::Value(mask(chat::digits_only(member->number_text().value_or(""))));
    }
  }
  // Descends into every member, including those just masked; these are texts by now, so the walk
  // ends there at once.
  for (json::Member& member : *object) mask_keys(member.second, keys, mask);
}

// The digits 123456789 give "***-**-6789", while 123 gives "***-**-****", since three digits are
// too few to cut four from. Masking a masked value again changes nothing: its digits are the same
// last four, or none.
std::string tax_id_mask(std::string_view digits) {
  if (digits.size() < 4) return "***-**-****";
  return "***-**-" + std::string(digits.substr(digits.size() - 4));
}

// The digits 000123456 give four bullets and "3456". The size test also guards the subtraction,
// which would wrap around for fewer than four digits.
std::string account_mask(std::string_view digits) {
  const std::string bullets = "\u2022\u2022\u2022\u2022";
  if (digits.size() < 4) return bullets;
  return bullets + std::string(digits.substr(digits.size() - 4));
}

}  // namespace

const chat::ToolRequirement& sync1_credential_sets() {
  // Built once, on the first call, even when several threads arrive together. The tools hand out
  // this reference from requirements(), so it must not refer to a temporary.
  static const NoDestructor<chat::ToolRequirement> kSets(chat::CredentialsRequirement{{
      {{"sync1_username", "SYNC1_USERNAME"},
       {"sync1_password", "SYNC1_PASSWORD"},
       {"sync1_base_url", "SYNC1_BASE_URL"}},
  }});
  return *kSets;
}

// Searching can throw, for example when memory runs out, and an exception leaving a noexcept
// function ends the process. A failed search therefore counts as "no", and sync1_failure_text
// moves on to its next case.
bool is_credentials_missing_error(const std::exception& error) noexcept {
  try {
    return any_connector_error(error, [](const connectors::ConnectorError& e) {
      // The kind alone is not enough: the message must hold this phrase as well. If the
      // connector's wording changes, the failure falls through to the later cases of
      // sync1_failure_text.
      return e.kind() == connectors::ConnectorErrorKind::NotConfigured &&
             e.message().find("credentials are not configured") != std::string::npos;
    });
  } catch (...) {
    return false;
  }
}

bool is_forbidden_error(const std::exception& error) noexcept {
  try {
    return any_connector_error(error, [](const connectors::ConnectorError& e) {
      // An error of another kind is passed over even if its text speaks of a refusal. Among Http
      // errors, 403 is enough by itself; any other status needs the word in its detail, so a 400
      // with "Forbidden resource" counts too.
      if (e.kind() != connectors::ConnectorErrorKind::Http) return false;
      if (e.status() == 403) return true;
      return platform::unicode_lower(e.detail()).find("forbidden") != std::string::npos;
    });
  } catch (...) {
    return false;
  }
}

std::string sync1_failure_text(const std::exception& error, std::string_view operation,
                               std::string_view activity) {
  // The order decides when a chain holds both kinds of error: missing credentials win over a
  // refusal. Only the first text uses `activity` and only the last uses `operation`.
  if (is_credentials_missing_error(error)) return fmt::format(fmt::runtime(kUnavailable), activity);
  if (is_forbidden_error(error)) return std::string(kOtherInstitution);
  return fmt::format("Sync1 {} failed: {}", operation, chain_text(error));
}

Sync1Outcome call_sync1(const chat::ChatContext& context, std::string_view operation,
                        const json::Value& args, std::string_view activity, std::stop_token stop) {
  return call_sync1_as(context, connectors::chat_connector_caller(context.session_id()), operation,
                       args, activity, std::move(stop));
}

Sync1Outcome call_sync1_as(const chat::ChatContext& context,
                           const connectors::ConnectorContext& caller, std::string_view operation,
                           const json::Value& args, std::string_view activity,
                           std::stop_token stop) {
  // The host lookup sits inside the try as well, so a standard exception from it also becomes a
  // text. The two return types select the two alternatives of Sync1Outcome: a JSON value is a
  // reply, a string is a failure.
  try {
    return connectors::call_connector(context.service<connectors::ConnectorHost>(), caller, "sync1",
                                      operation, args, std::move(stop));
  } catch (const std::exception& e) {
    return sync1_failure_text(e, operation, activity);
  }
}

std::optional<int64_t> application_id_arg(const json::Value& arguments) {
  const json::Value* value = arguments.is_object() ? arguments.find("application_id") : nullptr;
  if (value == nullptr) return std::nullopt;
  // A number too large for 64 bits, or one with a fraction, has no as_i64 value and counts as no
  // id.
  if (value->is_number()) return value->as_i64();
  const json::String* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  std::string_view digits(*text);
  // The sign is noted and cut off before the digit check, so only one is accepted: "+-5" leaves
  // "-5", whose remaining sign is not a digit. A lone "-" leaves nothing and is refused too.
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // std::from_chars accepts a minus but no plus, so the text is rebuilt with only the minus. "+42"
  // becomes "42" and "-7" stays "-7". The minus must be parsed with the digits, because the lowest
  // 64-bit value has no positive counterpart.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  int64_t out = 0;
  const auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
  // Digits beyond the 64-bit range set `ec` and give no id instead of a clipped one.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return out;
}

void mask_tax_id(json::Value& value) {
  mask_keys(value, {"taxIdentifier", "socialSecurityNumber"}, tax_id_mask);
}

void mask_account_number(json::Value& value) { mask_keys(value, {"accountNumber"}, account_mask); }

std::string status_chip(std::string_view status) {
  // Being static, the table also keeps the word lists behind its initializer_list members alive
  // between calls. The words must be lower-case, because they are compared with a lower-cased
  // status.
  static const ChipTone kTones[] = {
      {"#f0fdf4", "#15803d", {"approve", "approved", "accepted", "complete", "received", "funded"}},
      {"#fef2f2",
       "#b91c1c",
       {"decline", "declined", "rejected", "cancel", "canceled", "cancelled", "expired"}},
      {"#fffbeb",
       "#b45309",
       {"new", "held", "review", "reviewed", "pending", "incomplete", "outstanding",
        "counteroffer"}},
  };
  return status_chip_of(status, kTones);
}

std::string status_chip_of(std::string_view status, std::span<const ChipTone> tones) {
  // Only the comparison uses this cleaned word; the badge shows the status as it came. " Approved
  // " matches "approved", but "approved with notes" matches nothing, since whole words are
  // compared.
  const std::string word = platform::unicode_lower(json::trim_unicode(status));
  const char* background = "#f4f4f5";
  const char* color = "#52525b";
  // The search does not stop at a hit, so a word listed under two tones takes the later one.
  for (const ChipTone& tone : tones) {
    for (std::string_view candidate : tone.words) {
      if (candidate == word) {
        background = tone.background;
        color = tone.color;
      }
    }
  }
  // Only the status is escaped. The two colours go into the style attribute as they are, so tones
  // must hold plain CSS colours.
  return fmt::format(
      "<span style=\"display:inline-block;font-size:10px;font-weight:600;padding:2px 7px;"
      "border-radius:999px;background:{};color:{};margin-left:6px;\">{}</span>",
      background, color, chat::escape_html(status));
}

const json::Value* value_at(const json::Value& root, std::string_view pointer) {
  // Moves one step per round: "/collaterals/0/year" goes to the member, then to its first item,
  // then to that item's member. The result points into `root` and lives no longer than it;
  // changing `root` can invalidate it.
  const json::Value* at = &root;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    // On the last step find returns npos, and min turns that into the remaining length.
    const size_t end = std::min(pointer.find('/'), pointer.size());
    const std::string_view step = pointer.substr(0, end);
    pointer.remove_prefix(end);
    if (const json::Value::Array* array = at->as_array()) {
      size_t index = 0;
      // An array position must be all digits and inside the array. The `last` check refuses "2x",
      // and the unsigned type refuses "-1".
      const auto [last, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
      if (ec != std::errc() || last != step.data() + step.size() || index >= array->size()) {
        return nullptr;
      }
      at = &(*array)[index];
      continue;
    }
    // A text, number or null has no members, so a pointer that goes deeper gives none.
    at = at->is_object() ? at->find(step) : nullptr;
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<double> number_at(const json::Value& root, std::string_view pointer) {
  const json::Value* value = value_at(root, pointer);
  // The type is tested first, and a number too large for a finite double is dropped, so callers
  // can format and add the result without checks of their own.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::optional<double> number = value->as_f64();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<int64_t> integer_at(const json::Value& root, std::string_view pointer) {
  const json::Value* value = value_at(root, pointer);
  return value != nullptr ? value->as_i64() : std::nullopt;
}

std::optional<std::string> text_at(const json::Value& root, std::string_view pointer) {
  const json::Value* value = value_at(root, pointer);
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  return std::string(text->view());
}

std::optional<std::string> trimmed_text_at(const json::Value& root, std::string_view pointer) {
  std::optional<std::string> text = text_at(root, pointer);
  if (!text) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<bool> bool_at(const json::Value& root, std::string_view pointer) {
  const json::Value* value = value_at(root, pointer);
  return value != nullptr ? value->as_bool() : std::nullopt;
}

std::string percent_text(double value, int decimals) {
  // The value is taken as a percentage already and is not scaled: 0.5 with 2 decimals gives
  // "0.50%". The inner {} takes `decimals`.
  return fmt::format("{:.{}f}%", value, decimals);
}

std::string person_name(const json::Value& person) {
  std::string name = trimmed_text_at(person, "/firstName").value_or("");
  if (std::optional<std::string> last = trimmed_text_at(person, "/lastName")) {
    // The space depends on a first name being there, so a last name alone gets no leading space.
    // With neither name the result is empty, which callers use to skip the person.
    if (!name.empty()) name += ' ';
    name += *last;
  }
  return name;
}

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

json::Value application_query(std::string_view query, int64_t id) {
  json::Value::Object variables;
  // The cast picks one integer constructor on every platform, as int64_t is `long` on some and
  // `long long` on others. GraphQL accepts an integer for an ID variable.
  variables.emplace("id", json::Value(static_cast<long long>(id)));
  json::Value::Object args;
  args.emplace("query", json::Value(query));
  args.emplace("variables", json::Value(std::move(variables)));
  return json::Value(std::move(args));
}

json::Value application_id_schema() {
  return json::parse(
      R"({"type":"object","properties":{"application_id":{"type":"integer",)"
      R"("description":"The Sync1 application number, as a search result gives it."}},)"
      R"("required":["application_id"]})");
}

std::variant<ApplicationRead, std::string> read_application(
    const chat::ChatContext& context, const json::Value& arguments, std::string_view operation,
    std::string_view activity, std::stop_token stop, std::optional<json::Value> args,
    ReadFailure failure) {
  // The steps run from cheap to costly: a bad id or a refusal by the gate ends the read before
  // anything is sent to Sync1.
  const std::optional<int64_t> id = application_id_arg(arguments);
  if (!id) return std::string("Error: provide an application_id (from sync1_search_applications).");
  // Written from the parsed number, not from the argument, so "+007" and 7 both reach the gate as
  // "7". The same text is returned for pins and artifact keys.
  const std::string id_text = std::to_string(*id);
  if (std::optional<std::string> refusal =
          pinned_read_refusal(context, "sync1", id_text, std::nullopt, stop)) {
    return std::move(*refusal);
  }
  // Filled in only after the id is known. A caller that passes its own `args` must have built them
  // from the same id, since they are sent unchanged.
  if (!args) {
    json::Value::Object object;
    object.emplace("application_id", json::Value(static_cast<long long>(*id)));
    args = json::Value(std::move(object));
  }
  Sync1Outcome outcome = call_sync1(context, operation, *args, activity, stop);
  if (std::string* text = std::get_if<std::string>(&outcome)) {
    // `failure` may be null, in which case the connector's failure text is the answer as it
    // stands.
    return failure ? failure(std::move(*text), *id) : std::move(*text);
  }
  return ApplicationRead{*id, id_text, std::move(std::get<json::Value>(outcome))};
}

std::vector<json::Value> screening_comments(const json::Value::Array& comments) {
  std::vector<json::Value> out;
  for (const json::Value& comment : comments) {
    const json::Value* type = comment.is_object() ? comment.find("commentType") : nullptr;
    const json::String* text = type != nullptr ? type->as_string() : nullptr;
    if (text == nullptr) continue;
    const std::string_view kind(*text);
    // The match is exact and case-sensitive. The comments are copied, so the result does not
    // depend on the reply staying alive.
    if (kind == "OFAC" || kind == "MLA" || kind == "FRAUD") out.push_back(comment);
  }
  return out;
}

}  // namespace norva::los_tools
