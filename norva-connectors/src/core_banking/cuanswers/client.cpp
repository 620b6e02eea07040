/*
 * Sends requests to CU*Answers through the connector host and turns the answers into masked JSON
 * or errors. A member operation checks the account number, reads the settings, takes the member's
 * two tokens from a cache or the token endpoint, and sends its request with them, renewing the
 * session once on a 401. A successful answer is parsed and masked before it is returned, so values
 * under the known tax and card number names keep at most their last four digits. Calls share only
 * the session cache, which has its own mutex. The remaining functions check single arguments and
 * send nothing.
 */
#include "norva-connectors/src/core_banking/cuanswers/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

// Limits the raw body text used as an error's detail. A message member found in the answer is
// taken uncut.
constexpr size_t kDetailCut = 800;
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::string_view kTaxPrefix = "***-**-";

using Instant = std::chrono::steady_clock::time_point;

// Holds the tokens last obtained for each session key. The lock covers the map work and not the
// request that fetches the tokens, so two threads may each open a session for one member, and the
// later write stays.
class SessionCache {
 public:
  std::optional<MemberSession> find(const std::string& key, Instant now) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const auto it = entries_.find(key);
    // An entry whose age equals kCuAnswersSessionLife is already stale. It is only passed over
    // here; the next write removes it.
    if (it == entries_.end() || now - it->second.stored >= kCuAnswersSessionLife) {
      return std::nullopt;
    }
    // Copied while the lock is held, so the caller's tokens outlast a replacement or purge by
    // another thread.
    return it->second.session;
  }
  // Purges the stale entries, then stores `session` under `key` or removes the key.
  void write(const std::string& key, const std::optional<MemberSession>& session, Instant now)
      EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    // find removes nothing, so without this purge the map would keep an entry for each member ever
    // asked for.
    std::erase_if(entries_, [&](const auto& entry) {
      return now - entry.second.stored >= kCuAnswersSessionLife;
    });
    if (session) {
      entries_.insert_or_assign(key, Entry{*session, now});
    } else {
      entries_.erase(key);
    }
  }

 private:
  struct Entry {
    MemberSession session;
    // Taken from a monotonic clock, so setting the system's date neither prolongs nor ends a
    // session.
    Instant stored;
  };
  Mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

SessionCache& session_cache() {
  static NoDestructor<SessionCache> cache;
  return *cache;
}

// Joins the settings and the account number, so a change to one of them leads to a new session
// instead of tokens opened under the old values. The app key goes in as a hash, not as its text.
std::string session_key(const CuAnswersSettings& settings, uint64_t account_base) {
  static constexpr std::array<uint8_t, 16> kZeroKey{};
  std::vector<uint8_t> bytes(settings.app_key.begin(), settings.app_key.end());
  bytes.push_back(0xFF);
  return fmt::format("{}|{}|{:x}|{}", settings.base_url, settings.credit_union_id,
                     crypto::siphash13(kZeroKey, bytes), account_base);
}

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

bool is_ascii_digits(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> parse_u64(std::string_view digits) noexcept {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: 18446744073709551616 overflows and sets error, while 12a parses as 12
  // and is caught only because end stops before the letter.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The mask prefix of a key whose ASCII letters and digits, lower-cased, form one of the masked
// names. Runs for every member of every answer, so it allocates nothing: the normalised key is
// built in a small buffer and given up as soon as it is longer than the longest name.
std::optional<std::string_view> mask_prefix(std::string_view key) {
  // Must be at least the length of the longest name listed below; a longer name added without
  // raising it would never match.
  constexpr size_t kLongestName = 20;  // "socialsecuritynumber"
  char buffer[kLongestName];
  size_t size = 0;
  for (const char c : key) {
    char kept = 0;
    if (c >= 'A' && c <= 'Z') {
      kept = static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      kept = c;
    } else {
      // Separators and non-ASCII bytes are dropped, so Tax_ID and tax-id both become taxid.
      continue;
    }
    if (size == kLongestName) return std::nullopt;
    buffer[size++] = kept;
  }
  static constexpr std::string_view kTaxNames[] = {"ssn",    "tin",         "taxid",
                                                   "ssntin", "taxidnumber", "socialsecuritynumber"};
  static constexpr std::string_view kCardNames[] = {"cardnumber", "micraccountnumber"};
  // Names are compared whole: ssn_status becomes ssnstatus and is not masked.
  const std::string_view normal(buffer, size);
  for (std::string_view name : kTaxNames) {
    if (normal == name) return kTaxPrefix;
  }
  for (std::string_view name : kCardNames) {
    if (normal == name) return kBullets;
  }
  return std::nullopt;
}

// The masked text replaces the value in place: a value read from JSON takes it into its
// document's arena, so masking a large answer allocates nothing of its own.
void mask_with(json::Value& value, std::string_view prefix) {
  // Under a masked name the whole subtree is masked: texts and numbers in nested arrays and
  // objects get the same prefix, whatever their own keys are.
  if (json::Value::Array* items = value.as_array()) {
    for (json::Value& item : *items) mask_with(item, prefix);
    return;
  }
  if (json::Value::Object* members = value.as_object()) {
    for (json::Member& member : *members) mask_with(member.second, prefix);
    return;
  }
  // A number as its decimal text (an integer) or as the text it was read with.
  char number[24];
  // May point into the value itself, so the value must stay unchanged until the digits have been
  // copied into last.
  std::string_view text;
  if (const json::String* string = value.as_string()) {
    text = string->view();
  } else if (!value.kept_number_text().empty()) {
    text = value.kept_number_text();
  } else if (const std::optional<uint64_t> u = value.as_u64()) {
    // The buffer's 24 bytes are enough for the longest results, which are 20 characters for both
    // the largest uint64_t and the smallest int64_t.
    text = std::string_view(number, std::to_chars(number, number + sizeof number, *u).ptr);
  } else if (const std::optional<int64_t> i = value.as_i64()) {
    text = std::string_view(number, std::to_chars(number, number + sizeof number, *i).ptr);
  } else {
    // What is neither text nor a number, such as null, stays as it is.
    return;
  }
  // The last four digits, read from the end.
  char last[4];
  size_t digits = 0;
  // Other characters are passed over and last fills from its end: 123-45-6789 puts 9 in last[3],
  // then 8, 7 and 6 before it, which gives ***-**-6789. Masking that result again leaves it the
  // same.
  for (size_t i = text.size(); i > 0 && digits < 4; --i) {
    if (text[i - 1] >= '0' && text[i - 1] <= '9') last[3 - digits++] = text[i - 1];
  }
  static_assert(kBullets.size() >= kTaxPrefix.size());
  char masked[kBullets.size() + 4];
  size_t size = prefix.size();
  std::memcpy(masked, prefix.data(), size);
  // With fewer than four digits none is shown, and the dash before them goes too: a tax value of
  // 12 becomes ***-**, and a card value becomes the bullets alone.
  if (digits == 4) {
    std::memcpy(masked + size, last, 4);
    size += 4;
  } else {
    while (size > 0 && masked[size - 1] == '-') --size;
  }
  // A number has to become a string before the assignment below can write to it. From here on text
  // may dangle, so only masked is read.
  if (!value.is_string()) value = json::Value(json::String());  // an empty string is inline
  *value.as_string() = std::string_view(masked, size);
}

json::Value parse_or_refuse(std::string_view label, std::string_view body) {
  try {
    return json::parse(body);
  } catch (const std::exception& e) {
    throw MessageError(
        fmt::format("CU*Answers {} returned an unreadable body: {}", label, e.what()));
  }
}

// The argument as the messages show it: a string's own text, any other value as JSON.
std::string as_given(const json::Value& value) {
  if (const json::String* string = value.as_string()) return string->str();
  return json::to_string(value);
}

}  // namespace

// Missing credentials are reported first, then a malformed credit union ID, then a base URL that
// is not accepted. The settings are returned and not kept, so each operation asks for them again.
CuAnswersSettings cuanswers_settings(ConnectorHost& host, std::stop_token stop) {
  const platform::Environment& environment = host.host_environment();
  std::optional<std::string> app_key =
      read_connector_setting(host, "cuanswers_app_key", "CUANSWERS_APP_KEY", environment, stop);
  std::optional<std::string> cuid = read_connector_setting(
      host, "cuanswers_credit_union_id", "CUANSWERS_CREDIT_UNION_ID", environment, stop);
  if (!app_key || !cuid) {
    throw ConnectorError::not_configured(
        kCuAnswersProvider,
        "CU*Answers credentials are not configured. Set the AppKey and credit union ID in the "
        "app's Connected systems settings.");
  }
  // The ID stays text because a number would lose the leading zero of 024.
  const bool cuid_ok =
      cuid->size() >= 3 && std::all_of(cuid->begin(), cuid->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
  if (!cuid_ok) {
    throw MessageError(fmt::format(
        "CU*Answers credit union ID must be at least 3 letters or digits, like 024 (got {}).",
        *cuid));
  }
  std::string base_url =
      read_connector_setting(host, "cuanswers_base_url", "CUANSWERS_BASE_URL", environment, stop)
          .value_or("");
  while (base_url.ends_with('/')) base_url.pop_back();
  // Trailing slashes are gone by now, since paths such as /trustedsource/tokens bring their own. A
  // setting made only of slashes is therefore empty and also takes the default.
  if (base_url.empty()) base_url = kCuAnswersDefaultBaseUrl;
  if (!is_secure_base_url(base_url)) {
    throw MessageError(
        fmt::format("CU*Answers base URL must start with https:// (got {}).", base_url));
  }
  return CuAnswersSettings{std::move(base_url), std::move(*app_key), std::move(*cuid)};
}

// Does not judge the status; callers do. A null session leaves out the two token headers, as the
// token request must, having no tokens yet.
HttpReply cuanswers_send(ConnectorHost& host, const CuAnswersSettings& settings,
                         std::string_view method, std::string_view path, const json::Value* body,
                         const MemberSession* session, std::stop_token stop) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"CU*Answers-AppKey", settings.app_key},
      {"CU*Answers-CUID", settings.credit_union_id},
      {"Accept", "application/json"},
      {"user-agent", std::string(sdk::user_agent())}};
  if (session != nullptr) {
    headers.emplace_back("CU*Answers-Token", session->session_token);
    headers.emplace_back("CU*Answers-User", session->user_token);
  }
  // The user token is a session credential under a name of CU*Answers' own, which the
  // redaction would not take for one.
  std::vector<std::string> secret_headers;
  if (session != nullptr) secret_headers.emplace_back("CU*Answers-User");
  const std::string url = settings.base_url + std::string(path);
  const RetryingSend send{.provider = kCuAnswersProvider,
                          .transport = kCommonRetryWaits,
                          .failure_message = [](uint32_t attempts) {
                            return fmt::format("CU*Answers could not be reached after {} attempts",
                                               attempts);
                          }};
  return send_with_retries(
      host,
      [&] {
        // The request is built without a body; the JSON body goes to send_with_retries beside this
        // builder.
        return ConnectorHttpRequest{std::string(method), url,   headers,
                                    std::nullopt,        false, secret_headers};
      },
      body, send, std::move(stop));
}

// Returns the error for the caller to throw. With status 400, a Message of Bad account and an
// ErrorCode of E12, the text is "HTTP 400 E12 — Bad account", and the message puts "CU*Answers",
// the label and "failed:" before it.
ConnectorError cuanswers_error(std::string_view label, const HttpReply& answer) {
  const std::string body_text = json::utf8_lossy(answer.body);
  std::optional<std::string> detail;
  std::string code_text;
  json::Value value;
  bool parsed = false;
  try {
    value = json::parse(body_text);
    parsed = true;
  } catch (const std::exception&) {
    // Not JSON: the text is the detail.
  }
  if (parsed && value.is_object()) {
    // The first of these members that holds a string wins, even an empty one; a member of another
    // type is passed over.
    for (std::string_view key : {"DisplayMessage", "Message", "message", "error"}) {
      const json::Value* member = value.find(key);
      if (member != nullptr && member->is_string()) {
        detail = member->as_string()->str();
        break;
      }
    }
    if (const json::Value* code = value.find("ErrorCode"); code != nullptr && code->is_string()) {
      const std::string_view trimmed = json::trim_unicode(code->as_string()->view());
      if (!trimmed.empty()) code_text = fmt::format(" {}", trimmed);
    }
  }
  // Used for a body that is not JSON and for JSON without a message member. If the detail is still
  // empty, the text is just the status and the code.
  if (!detail) detail = std::string(utf8_prefix(json::trim_unicode(body_text), kDetailCut));
  std::string text = detail->empty()
                         ? fmt::format("HTTP {}{}", answer.status, code_text)
                         : fmt::format("HTTP {}{} — {}", answer.status, code_text, *detail);
  // Built before text is moved into the error, because it contains that text.
  const std::string message =
      answer.status == 401 || answer.status == 403
          ? fmt::format(
                "CU*Answers refused the {}: the AppKey was not accepted for this credit "
                "union, or it lacks the TrustedSource entitlement. ({})",
                label, text)
          : fmt::format("CU*Answers {} failed: {}", label, text);
  return ConnectorError::http(kCuAnswersProvider, label, answer.status, std::move(text), message);
}

// Gives the member's tokens, or none when the token endpoint answers 404. With force the cache is
// not consulted but is still written, which is how a refused session gets replaced. Other failures
// throw before the write and leave the cache as it was.
std::optional<MemberSession> cuanswers_member_session(ConnectorHost& host,
                                                      const CuAnswersSettings& settings,
                                                      uint64_t account_base, bool force,
                                                      std::stop_token stop) {
  const std::string key = session_key(settings, account_base);
  if (!force) {
    if (std::optional<MemberSession> cached =
            session_cache().find(key, host.host_env().monotonic_now())) {
      return cached;
    }
  }
  json::Value::Object body;
  body.insert_or_assign("AccountBase", json::Value(static_cast<unsigned long long>(account_base)));
  const json::Value body_value(std::move(body));
  const HttpReply answer =
      cuanswers_send(host, settings, "POST", "/trustedsource/tokens", &body_value, nullptr, stop);
  std::optional<MemberSession> session;
  if (is_success(answer.status)) {
    const json::Value tokens = parse_or_refuse("member session", answer.body);
    const json::Value* session_token = tokens.is_object() ? tokens.find("SessionToken") : nullptr;
    const json::Value* user_token = tokens.is_object() ? tokens.find("UserToken") : nullptr;
    // Both tokens must be present and non-empty before the session is cached; otherwise later
    // calls would reuse an unusable session until it went stale.
    if (session_token == nullptr || user_token == nullptr || !session_token->is_string() ||
        !user_token->is_string() || session_token->as_string()->empty() ||
        user_token->as_string()->empty()) {
      throw MessageError("CU*Answers member session came back without its tokens.");
    }
    session = MemberSession{session_token->as_string()->str(), user_token->as_string()->str()};
  } else if (answer.status != 404) {
    throw cuanswers_error("member session", answer);
  }
  // The clock is read again after the exchange, so a session's life counts from the arrival of its
  // tokens. After a 404 there is no session, and the write removes an entry left from before.
  session_cache().write(key, session, host.host_env().monotonic_now());
  return session;
}

std::optional<HttpReply> cuanswers_member_request(ConnectorHost& host,
                                                  const CuAnswersSettings& settings,
                                                  uint64_t account_base, std::string_view method,
                                                  std::string_view path, const json::Value* body,
                                                  std::stop_token stop) {
  std::optional<MemberSession> session =
      cuanswers_member_session(host, settings, account_base, false, stop);
  if (!session) return std::nullopt;
  HttpReply answer = cuanswers_send(host, settings, method, path, body, &*session, stop);
  // A cached session can be refused before its cached life is over. It is renewed once and the
  // same request is sent again; a second 401 goes back to the caller, so there is no loop.
  if (answer.status != 401) return answer;
  session = cuanswers_member_session(host, settings, account_base, true, stop);
  if (!session) return std::nullopt;
  return cuanswers_send(host, settings, method, path, body, &*session, stop);
}

// A null result stands both for a member without a session and for a 404 on the path itself; other
// unsuccessful answers throw.
json::Value cuanswers_member_op(ConnectorHost& host, const json::Value& args,
                                std::string_view label, std::string_view method,
                                std::string_view path, const json::Value* body,
                                std::stop_token stop) {
  // Comes first so that a bad argument fails before the settings are read or a request is made.
  const uint64_t account_base = cuanswers_account_base(args);
  const CuAnswersSettings settings = cuanswers_settings(host, stop);
  const std::optional<HttpReply> answer =
      cuanswers_member_request(host, settings, account_base, method, path, body, stop);
  if (!answer || answer->status == 404) return json::Value(nullptr);
  if (!is_success(answer->status)) throw cuanswers_error(label, *answer);
  json::Value value = parse_or_refuse(label, answer->body);
  cuanswers_mask_account(value);
  return value;
}

// Numbers and texts pass the same checks: 1234 and the text " 1234 " both give 1234, the text 0012
// gives 12, and -5 and 12.5 are refused because of their sign and point.
uint64_t cuanswers_account_base(const json::Value& args) {
  const json::Value* value = args.is_object() ? args.find("account_base") : nullptr;
  std::string text;
  if (value != nullptr && value->is_number()) {
    text = value->number_text().value_or("");
  } else if (value != nullptr && value->is_string()) {
    text = json::trim_unicode(value->as_string()->view());
  }
  if (text.empty()) throw MessageError("provide `account_base`, the member's account number.");
  if (!is_ascii_digits(text)) {
    throw MessageError(fmt::format("`account_base` must be digits only (got {}).", text));
  }
  // The text is all digits by now, so a failure here means a number above the range of uint64_t.
  const std::optional<uint64_t> number = parse_u64(text);
  if (!number) throw MessageError(fmt::format("`account_base` is too long (got {}).", text));
  return *number;
}

namespace {

// The objects of one array mostly share their keys (a list of transactions): each key of the
// object before is kept with its mask prefix, so a repeated key costs one comparison.
struct KnownKey {
  // Points into a member of an earlier object of the same array. Masking changes values and leaves
  // keys alone, so the view holds for the life of the memo, which is one pass over that array.
  std::string_view key;
  std::optional<std::string_view> prefix;
};
using KeyMemo = std::vector<KnownKey>;

// Whether two keys are the same text. Keys are short: one of 4 to 16 bytes is compared as two
// overlapping words from each end.
template <class Word>
bool same_words(const char* a, const char* b, size_t size) noexcept {
  // The size must be between one and two words, so that the two reads cover each byte: with 8-byte
  // words an 11-byte key is read as bytes 0 to 7 and 3 to 10. memcpy is used because the keys need
  // not be aligned.
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + size - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

bool same_key(std::string_view a, std::string_view b) noexcept {
  const size_t size = a.size();
  if (size != b.size()) return false;
  if (size >= 8 && size <= 16) return same_words<uint64_t>(a.data(), b.data(), size);
  if (size >= 4 && size < 8) return same_words<uint32_t>(a.data(), b.data(), size);
  return a == b;
}

// Compares by position: member k against entry k of the memo. A differing key replaces that entry,
// so the next object is compared with the latest keys. Keys in another order cost extra lookups
// but do not change the result. The memo is null for an object that is not an array's item.
void mask_members(json::Value::Object& members, KeyMemo* memo) {
  const size_t known = memo != nullptr ? memo->size() : 0;
  size_t k = 0;
  for (json::Member& member : members) {
    const std::string_view key = member.first.view();
    std::optional<std::string_view> prefix;
    if (k < known && same_key((*memo)[k].key, key)) {
      prefix = (*memo)[k].prefix;
    } else {
      prefix = mask_prefix(key);
      if (memo != nullptr) {
        // Each earlier member left an entry at its own position, so when there is none at k yet,
        // push_back places it exactly there.
        if (k < memo->size()) {
          (*memo)[k] = {key, prefix};
        } else {
          memo->push_back({key, prefix});
        }
      }
    }
    ++k;
    if (prefix) {
      // mask_with handles everything below a masked name. Under other names only arrays and
      // objects are entered, and plain values stay.
      mask_with(member.second, *prefix);
    } else if (member.second.is_array() || member.second.is_object()) {
      cuanswers_mask_account(member.second);
    }
  }
}

}  // namespace

void cuanswers_mask_account(json::Value& value) {
  if (json::Value::Array* items = value.as_array()) {
    // Each array has its own memo, so a list nested in an item does not overwrite the keys
    // remembered for the outer list.
    KeyMemo memo;
    for (json::Value& item : *items) {
      if (json::Value::Object* members = item.as_object()) {
        mask_members(*members, &memo);
      } else {
        cuanswers_mask_account(item);
      }
    }
    return;
  }
  if (json::Value::Object* members = value.as_object()) mask_members(*members, nullptr);
}

std::string cuanswers_account_id(const json::Value& args) {
  const std::optional<std::string> id = text_argument(args, "account_id");
  if (!id) throw MessageError("provide `account_id`, the AccountId from get_accounts.");
  // Dots are ordinary characters in a URL path, so the IDs . and .. could be resolved as steps in
  // the path instead of naming an account. The size is counted in bytes, before encoding.
  bool usable = id->size() <= 256 && *id != "." && *id != "..";
  // next_code_point moves pos forward, so the loop has no step of its own. The ranges refused are
  // the control characters 0 to 31 and 127 to 159.
  for (size_t pos = 0; usable && pos < id->size();) {
    const uint32_t cp = json::next_code_point(*id, pos);
    if (cp < 32 || (cp >= 127 && cp <= 159)) usable = false;
  }
  if (!usable) throw MessageError("`account_id` is not an AccountId from get_accounts.");
  return encode_path_segment(*id);
}

// An absent argument, null or blank text gives none. Anything else that is not a whole number
// throws, so a mistyped value is not taken for a missing one.
std::optional<uint64_t> cuanswers_whole_number(const json::Value& args, std::string_view name) {
  const json::Value* value = args.is_object() ? args.find(name) : nullptr;
  if (value == nullptr || value->is_null()) return std::nullopt;
  std::optional<uint64_t> number;
  if (value->is_number()) {
    number = value->as_u64();
  } else if (const json::String* string = value->as_string()) {
    std::string_view text = json::trim_unicode(string->view());
    if (text.empty()) return std::nullopt;
    // One plus sign is accepted: +12 gives 12, while ++12 still starts with a plus and is refused.
    // Digits beyond uint64_t leave number empty and are refused as well.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (is_ascii_digits(text)) number = parse_u64(text);
  }
  if (!number) {
    throw MessageError(
        fmt::format("`{}` must be a whole number (got {}).", name, as_given(*value)));
  }
  return number;
}

std::optional<std::string> cuanswers_date_arg(const json::Value& args, std::string_view name) {
  const json::Value* value = args.is_object() ? args.find(name) : nullptr;
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Stays empty for a value that is not text, so the number 20261031 fails the length test below
  // and is refused.
  std::string_view text;
  if (const json::String* string = value->as_string()) {
    text = json::trim_unicode(string->view());
    if (text.empty()) return std::nullopt;
  }
  bool form = text.size() == 10;
  for (size_t i = 0; form && i < text.size(); ++i) {
    // Checks the shape only: a dash at indexes 4 and 7 and digits at the other eight.
    form = (i == 4 || i == 7) ? text[i] == '-' : (text[i] >= '0' && text[i] <= '9');
  }
  if (!form) {
    throw MessageError(
        fmt::format("`{}` must be a date like 2026-10-31 (got {}).", name, as_given(*value)));
  }
  return std::string(text);
}

}  // namespace norva::connectors
