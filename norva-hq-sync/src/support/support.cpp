/*
 * Checks support drafts, turns them into JSON bodies and posts those to the support service. Each
 * body builder runs its validator first, so a draft that breaks a rule ends in SupportRefusal
 * before anything is written. Summaries and details are trimmed the same way for the checks and
 * for the body, so the text that was measured is the text that is sent. The submit function takes
 * a finished body as it is, settles the address, sends one POST and turns the answer into a
 * receipt or a SupportError.
 */
#include "norva-hq-sync/src/support/support.hpp"

#include <fmt/format.h>

#include <array>

#include "norva-error/src/debug_form.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::hq_sync {

namespace {

// The set differs from Unicode white space in two places, U+FEFF added and U+0085 taken out, which
// makes it the set that JavaScript's trim() removes.
bool is_trim_point(uint32_t cp) noexcept {
  return cp == 0xFEFF || (cp != 0x85 && json::is_unicode_white_space(cp));
}

// `what` lands in the middle of the sentence, so callers pass a lower-case noun. The characters it
// speaks of are UTF-16 code units, as the validators count them.
std::string too_long(std::string_view what, size_t limit) {
  return fmt::format("The {} is too long — please shorten it to {} characters.", what, limit);
}

void string_member(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string_value(value);
}

// The key is written in both cases: a missing value becomes an explicit null, while an empty
// string stays an empty string.
void optional_member(json::Writer& w, std::string_view key,
                     const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string_value(*value);
  } else {
    w.null_value();
  }
}

void host_members(json::Writer& w, const HostFacts& host) {
  string_member(w, "appVersion", host.app_version);
  string_member(w, "variant", host.variant);
  string_member(w, "os", host.os);
}

// The scheme (lower case) and host of an absolute address, or none.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  const size_t sep = url.find("://");
  // Text without "://" and text with nothing before it both give none.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  // Only ASCII letters are lowered, whatever the locale, so that callers can compare with "https"
  // and "http" exactly. The host keeps its case.
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view authority = url.substr(sep + 3);
  // The cut at the path, query or fragment must come before the search for '@'. Otherwise
  // "host/x@y" would yield "y" as the host instead of "host".
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user information, so "a@b@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // The colons of a bracketed IPv6 address are part of the host, so the port cut below must not
  // see them. In "[::1]:8080" the bracket closes at index 4, and the 3 characters from index 1
  // give "::1". Without a closing bracket the rest of the authority is taken.
  if (!host.empty() && host.front() == '[') {
    host = host.substr(
        1, host.find(']') == std::string_view::npos ? host.size() - 1 : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return std::pair{std::move(scheme), std::string(host)};
}

}  // namespace

// An address without a scheme is refused, as is a scheme other than these two. Https needs a host
// that is not empty; http passes only when the host is a loopback one.
bool is_allowed_support_url(std::string_view url) {
  const auto parts = scheme_and_host(url);
  if (!parts) return false;
  if (parts->first == "https") return !parts->second.empty();
  return parts->first == "http" && inference::is_loopback_host(parts->second);
}

// The pointer only selects the overload and is not read. The description is built on the first
// call and the same object is returned from then on.
const json::RecordDesc& record_desc(const TicketDraft*) {
  static const NoDestructor<json::RecordDesc> d(json::record<TicketDraft>(
      "TicketDraft", {
                         json::field<&TicketDraft::area>("area"),
                         json::field<&TicketDraft::severity>("severity"),
                         json::field<&TicketDraft::summary>("summary"),
                         json::field<&TicketDraft::detail>("detail"),
                         json::field<&TicketDraft::ticket_id>("ticketId", json::default_none),
                     }));
  return *d;
}

// The detail is marked as defaulted here, unlike a ticket's, in step with
// validate_recipe_submission, which does not require a note.
const json::RecordDesc& record_desc(const RecipeDraft*) {
  static const NoDestructor<json::RecordDesc> d(json::record<RecipeDraft>(
      "RecipeDraft", {
                         json::field<&RecipeDraft::summary>("summary"),
                         json::field<&RecipeDraft::detail>("detail", json::defaulted),
                         json::field<&RecipeDraft::bundle>("bundle"),
                         json::field<&RecipeDraft::ticket_id>("ticketId", json::default_none),
                     }));
  return *d;
}

const json::RecordDesc& record_desc(const HostFacts*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<HostFacts>("HostFacts", {
                                               json::field<&HostFacts::app_version>("appVersion"),
                                               json::field<&HostFacts::variant>("variant"),
                                               json::field<&HostFacts::os>("os"),
                                           }));
  return *d;
}

const json::RecordDesc& record_desc(const TicketFiling*) {
  static const NoDestructor<json::RecordDesc> d(json::record<TicketFiling>(
      "TicketFiling", {
                          json::field<&TicketFiling::reference>("reference"),
                          json::field<&TicketFiling::duplicate>("duplicate"),
                          json::field<&TicketFiling::appended>("appended"),
                      }));
  return *d;
}

// Keeps two texts: the base gets the sentence with the prefix for Unreachable, and reason_ keeps
// the bare message for debug_text. The base is initialised before the member, so the message is
// still whole when the base reads it and is moved only afterwards.
SupportError::SupportError(SupportErrorKind kind, std::string message)
    : KindedError(kind, kind == SupportErrorKind::Unreachable
                            ? fmt::format("Could not reach support: {}", message)
                            : message),
      reason_(std::move(message)) {}

// A kind other than Unreachable prints as ServiceAnswer, so a new kind needs its own case here.
std::string SupportError::debug_text(bool pretty) const {
  return debug::tuple(kind() == SupportErrorKind::Unreachable ? "Unreachable" : "ServiceAnswer",
                      debug::quoted(reason_), pretty);
}

std::string_view trim_text(std::string_view text) noexcept {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    // Decoding moves `next` past the character; `start` follows only when that character is to go,
    // so it stops at the first one that stays.
    if (!is_trim_point(json::next_code_point(text, next))) break;
    start = next;
  }
  text.remove_prefix(start);
  // Walk forward, remembering where the last character that stays ends.
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const uint32_t cp = json::next_code_point(text, pos);
    // White space inside the text survives because a later kept character moves the end past it:
    // "a b  " ends at 3 and gives "a b". The result is a view into the caller's text, empty when
    // nothing but white space was there.
    if (!is_trim_point(cp)) end = pos;
  }
  return text.substr(0, end);
}

// A code point above U+FFFF takes a surrogate pair and counts as two, so "a" followed by U+1F600
// has length 3.
size_t utf16_length(std::string_view text) noexcept {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) units += json::next_code_point(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

bool is_support_area(std::string_view text) noexcept {
  for (const SupportChoice& area : kSupportAreas) {
    if (area.name == text) return true;
  }
  return false;
}

bool is_support_severity(std::string_view text) noexcept {
  for (const SupportChoice& severity : kSupportSeverities) {
    if (severity.name == text) return true;
  }
  return false;
}

// The checks run in a fixed order and stop at the first problem: a draft with an unknown area and
// an empty summary is told about the area only.
std::optional<std::string> validate_ticket_draft(const TicketDraft& draft) {
  if (!is_support_area(draft.area)) return fmt::format("'{}' is not a support area", draft.area);
  if (!is_support_severity(draft.severity)) {
    return fmt::format("'{}' is not a severity", draft.severity);
  }
  const std::string_view summary = trim_text(draft.summary);
  const std::string_view detail = trim_text(draft.detail);
  if (summary.empty() || detail.empty()) return "A summary and a description are both required.";
  // Lengths are taken after trimming, so 120 letters between spaces pass and 121 do not.
  if (utf16_length(summary) > kSummaryLimit) return too_long("summary", kSummaryLimit);
  if (utf16_length(detail) > kDetailLimit) return too_long("description", kDetailLimit);
  return std::nullopt;
}

std::optional<std::string> validate_recipe_submission(const RecipeDraft& draft) {
  const std::string_view summary = trim_text(draft.summary);
  if (summary.empty()) return "A summary of what changed is required.";
  if (utf16_length(summary) > kSummaryLimit) return too_long("summary", kSummaryLimit);
  if (utf16_length(trim_text(draft.detail)) > kDetailLimit) return too_long("note", kDetailLimit);
  // Only a blank bundle is refused here; its content is not examined. Its size counts later, when
  // build_ticket_payload measures the whole body.
  if (json::trim_unicode(draft.bundle).empty()) return "Paste the sealed recipe to submit.";
  return std::nullopt;
}

// The id written is the parameter; the draft's own ticket_id is not read, so the caller has to
// settle which id applies before the call.
std::string build_ticket_body(const TicketDraft& draft, const HostFacts& host,
                              std::string_view ticket_id,
                              const std::optional<std::string>& institution_id,
                              const std::optional<std::string>& config_version) {
  if (std::optional<std::string> problem = validate_ticket_draft(draft)) {
    throw SupportRefusal(*problem);
  }
  std::string body;
  json::Writer w(body);
  w.begin_object();
  string_member(w, "ticketId", ticket_id);
  // Area and severity need no trimming, since validation admits only the exact listed names.
  string_member(w, "area", draft.area);
  string_member(w, "severity", draft.severity);
  string_member(w, "summary", trim_text(draft.summary));
  string_member(w, "detail", trim_text(draft.detail));
  host_members(w, host);
  optional_member(w, "institutionId", institution_id);
  optional_member(w, "configVersion", config_version);
  w.end_object();
  return body;
}

std::string build_ticket_payload(const RecipeDraft& draft, const HostFacts& host,
                                 std::string_view ticket_id, std::string_view institution_id,
                                 const std::optional<std::string>& config_version) {
  if (std::optional<std::string> problem = validate_recipe_submission(draft)) {
    throw SupportRefusal(*problem);
  }
  std::string body;
  json::Writer w(body);
  w.begin_object();
  string_member(w, "ticketId", ticket_id);
  string_member(w, "summary", trim_text(draft.summary));
  const std::string_view note = trim_text(draft.detail);
  // An empty note is left out altogether, unlike configVersion below, which is written as null
  // when there is none.
  if (!note.empty()) string_member(w, "detail", note);
  string_member(w, "bundle", json::trim_unicode(draft.bundle));
  host_members(w, host);
  string_member(w, "institutionId", institution_id);
  optional_member(w, "configVersion", config_version);
  w.end_object();
  // The limit applies to the finished body in bytes, because JSON escaping and the other members
  // add to the bundle. A body of exactly 2097152 bytes passes; one of 3000000 bytes is refused as
  // 2929 KB against 2048 KB.
  if (body.size() > kRecipeBodyLimit) {
    throw SupportRefusal(
        fmt::format("This recipe is too large to submit ({} KB; the limit is {} KB).",
                    body.size() / 1024, kRecipeBodyLimit / 1024));
  }
  return body;
}

std::string classify_support_answer(std::string_view kind, uint16_t status,
                                    const std::optional<std::string>& error) {
  // The fixed sentences take precedence over the service's own error text. A 401 has one only for
  // recipes; for a ticket it falls through to the service's text or the general sentence at the
  // end.
  if (status == 401 && kind == "recipe") {
    return "This workstation isn't connected to Norva HQ, or its access was withdrawn, so it "
           "can't submit recipes. Reconnect it in Settings, then try again.";
  }
  if (status == 429) {
    return "Too many reports were sent from here just now. Please wait a minute and try again.";
  }
  if (status == 503) return "Support is unavailable right now. Please try again in a few minutes.";
  if (status >= 300 && status <= 399) {
    return "Couldn't reach support directly: something on this network redirected the request. "
           "Check the connection, then try again.";
  }
  if (error) return *error;
  return "The support service refused the report.";
}

// An unset, blank or badly encoded value falls back to the built-in address. A usable one is
// returned as it stands; submit_support_report strips trailing slashes and checks it.
std::string support_service_url(const platform::Environment& environment) {
  std::optional<std::string> value = environment.get("NORVA_SUPPORT_URL");
  if (value && json::is_valid_utf8(*value) && !json::is_blank(*value)) return *value;
  return std::string(kDefaultSupportUrl);
}

// Failures up to the arrival of an answer are thrown as Unreachable. Once there is an answer, it
// becomes either a receipt or a ServiceAnswer error.
TicketFiling submit_support_report(std::string_view body, std::string_view kind,
                                   const std::optional<std::string>& token,
                                   const SupportClientSettings& settings) {
  const platform::Environment& environment =
      settings.environment != nullptr ? *settings.environment : platform::process_environment();
  platform::Env& env = settings.env;

  std::shared_ptr<inference::HttpClient> client;
  // Creating the client can fail as well, and is reported in the same way as a failed POST.
  try {
    client = inference::HttpClient::create(
        inference::HttpClientOptions{.user_agent = std::string(sdk::user_agent())}, environment,
        env);
  } catch (const inference::HttpError& e) {
    throw SupportError(SupportErrorKind::Unreachable, e.what());
  }

  // Trailing slashes go so that joining base and kind below puts exactly one between them. A value
  // made of slashes alone becomes empty and fails the next check.
  std::string base = support_service_url(environment);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!is_allowed_support_url(base)) {
    throw SupportError(SupportErrorKind::Unreachable,
                       "the support address must be https, or http on this computer");
  }
  inference::HttpRequest request;
  request.url = fmt::format("{}/{}", base, kind);
  request.headers.push_back({"Content-Type", "application/json"});
  // A blank token counts as none, and the header is then left out rather than sent empty.
  if (token) {
    const std::string_view trimmed = json::trim_unicode(*token);
    if (!trimmed.empty()) request.headers.push_back({"X-Norva-Token", std::string(trimmed), true});
  }
  request.body = std::string(body);
  // The deadline is a point on the kit's monotonic clock, taken just before sending, so the time
  // spent creating the client does not count against the time-out.
  request.deadline = env.monotonic_now() + settings.timeout;

  std::optional<inference::HttpResponse> response;
  try {
    response.emplace(client->post(request));
  } catch (const inference::HttpError& e) {
    throw SupportError(SupportErrorKind::Unreachable, e.what());
  }
  std::string text;
  try {
    // The service's error text goes into ours: it carries back no token.
    text = response->redact(response->read_to_end());
  } catch (const std::exception&) {
    // A body that cannot be read does not end the filing here: the status still decides. Empty
    // text fails to parse below and leaves an answer without members.
    text.clear();
  }
  json::Value answer;
  try {
    answer = json::parse(text);
  } catch (const std::exception&) {
    // A body that is not JSON, such as a proxy's HTML page, is treated as an answer that says
    // nothing.
    answer = json::Value();
  }
  const uint16_t status = response->status();
  // A 2xx status alone does not prove the report was filed; without a string `ref` it is an error,
  // since there would be no reference to give the user.
  if (status >= 200 && status <= 299) {
    const json::Value* ref = answer.find("ref");
    if (ref == nullptr || !ref->is_string()) {
      throw SupportError(SupportErrorKind::ServiceAnswer,
                         "The support service answered but did not confirm the report.");
    }
    // Only a JSON true sets a flag; a missing member or a value of another type reads as false.
    auto flag = [&answer](std::string_view key) {
      const json::Value* v = answer.find(key);
      return v != nullptr && v->as_bool() == std::optional<bool>(true);
    };
    return TicketFiling{std::string(ref->as_string()->view()), flag("duplicate"), flag("appended")};
  }
  std::optional<std::string> error;
  if (const json::Value* e = answer.find("error"); e != nullptr && e->is_string()) {
    error = std::string(e->as_string()->view());
  }
  throw SupportError(SupportErrorKind::ServiceAnswer, classify_support_answer(kind, status, error));
}

}  // namespace norva::hq_sync
