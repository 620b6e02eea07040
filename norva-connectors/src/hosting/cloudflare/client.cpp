/*
 * Carries the Cloudflare API calls of the hosting connector and the helpers that read their
 * answers. A call goes through send_request and its retrying sender, then through envelope_of,
 * which throws unless both the status and the envelope's `success` allow the answer. Listings go
 * through follow_pages, which either collects whole values or feeds a ResultReader in place. On
 * top of these sit the tunnel configuration and Access application lookups, which recognise
 * bypasses by name and domain. Settings and host names are lower-cased and checked here first, and
 * the later comparisons and paths build on that.
 */
#include "norva-connectors/src/hosting/cloudflare/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors::cloudflare {

namespace {

constexpr std::string_view kSuffixKey = "cloudflare_host_suffix";
// In bytes, and applied to the raw body text only, not to joined error messages.
constexpr size_t kDetailLimit = 300;
// The longest single wait for the lock, and so about how late cloudflare_lock notices a stop
// request.
constexpr std::chrono::milliseconds kLockSlice{50};
// Must equal the endings that bypass_name writes in access.cpp, because bypass_kind compares them
// byte for byte.
constexpr std::string_view kRouterEnding = "(its router signs its own people in)";
constexpr std::string_view kMembersEnding = "(signs its own members in)";

// Turns a missing setting into a not-configured error that names its key, so callers get a value
// or an exception.
std::string read_setting(ConnectorHost& host, std::string_view key, const std::stop_token& stop) {
  std::optional<std::string> value =
      read_connector_setting(host, key, {}, host.host_environment(), stop);
  if (!value) {
    throw ConnectorError::not_configured(
        kProvider,
        fmt::format("Cloudflare is not set up: `{}` is missing in Connected Systems.", key));
  }
  return std::move(*value);
}

// Lower case only: callers lower-case a name before checking it.
bool is_label_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Prefers the API's own messages, joined with "; ". When there are none, for example because the
// body is not JSON, the start of the body stands in for them.
std::string failure_detail(const json::Value& envelope, std::string_view body) {
  std::string detail;
  if (const json::Value* errors = envelope.find("errors");
      errors != nullptr && errors->is_array()) {
    for (const json::Value& error : *errors->as_array()) {
      const json::Value* message = error.find("message");
      if (message == nullptr || !message->is_string()) continue;
      if (!detail.empty()) detail += "; ";
      detail += message->as_string()->view();
    }
  }
  if (!detail.empty()) return detail;
  // Made valid UTF-8 before the cut, which depends on well-formed characters to find a boundary.
  std::string text = json::utf8_lossy(body);
  if (text.size() > kDetailLimit) {
    // Steps back over continuation bytes so that no character is split. If a three-byte character
    // fills bytes 299 to 301, the cut moves from 300 to 299 and drops it whole. Indexing at 300 is
    // in range because the text is longer than that.
    size_t cut = kDetailLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// One API request, through the retrying sender; the answer whatever its status.
HttpReply send_request(ConnectorHost& host, std::string_view token, std::string_view method,
                       std::string_view path, const json::Value* body,
                       const std::stop_token& stop) {
  const std::string url = std::string(kCloudflareApiBase) + std::string(path);
  const std::string authorization = "Bearer " + std::string(token);
  RetryingSend send;
  send.provider = kProvider;
  // Only a GET gets these waits. Repeating a read changes nothing, whereas a write whose answer
  // was lost may already have been applied, and a repeat could create a second object.
  if (method == "GET") send.transport = kCommonRetryWaits;
  send.failure_message = [&](uint32_t) { return fmt::format("Cloudflare {} {}", method, path); };
  return send_with_retries(
      host,
      [&] {
        // Called by the sender to get a request, so each attempt can start from a fresh one; the
        // address and authorization text are built once outside.
        ConnectorHttpRequest request;
        request.method = std::string(method);
        request.url = url;
        request.headers.emplace_back("Authorization", authorization);
        return request;
      },
      body, send, stop);
}

bool is_success_status(const HttpReply& reply) noexcept {
  return reply.status >= 200 && reply.status <= 299;
}

// The Http failure of an answer that does not count as a success.
[[noreturn]] void fail_answer(const HttpReply& reply, const json::Value& envelope,
                              std::string_view method, std::string_view path) {
  std::string detail = failure_detail(envelope, reply.body);
  // Formatted before the throw below moves `detail` away.
  const std::string message =
      fmt::format("Cloudflare {} {} answered {}: {}", method, path, reply.status, detail);
  throw ConnectorError::http(kProvider, method, reply.status, std::move(detail), message);
}

// The envelope of an answer that counts as a success; throws the Http failure otherwise.
json::Value envelope_of(const HttpReply& reply, std::string_view method, std::string_view path) {
  // A body that is not JSON becomes null and has no `success` member, so the status alone decides.
  json::Value envelope = parse_or_null(reply.body);
  const json::Value* success = envelope.find("success");
  // Only an explicit false refuses: a 200 with "success": false throws, while a 200 without the
  // member is accepted.
  const bool refused = success != nullptr && success->as_bool() == std::optional<bool>(false);
  if (is_success_status(reply) && !refused) return envelope;
  fail_answer(reply, envelope, method, path);
}

json::Value send_for_envelope(ConnectorHost& host, std::string_view token, std::string_view method,
                              std::string_view path, const json::Value* body,
                              const std::stop_token& stop) {
  return envelope_of(send_request(host, token, method, path, body, stop), method, path);
}

// What the paging needs of one page: whether its `result` is a non-empty array, and (read on the
// first page) the `result_info.total_pages` it reports.
struct PageShape {
  bool has_results = false;
  std::optional<uint64_t> total_pages;
};

// Asks for the first page of a listing and the later pages it reports, stopping early at an empty
// one; `take` reads each answer (the page number and its path given) and says what it held.
void follow_pages(
    ConnectorHost& host, std::string_view token, std::string_view path, const std::stop_token& stop,
    const std::function<PageShape(const HttpReply&, uint64_t, std::string_view)>& take) {
  // Stays 1 when the first page reports no total, which makes the listing a single request. With a
  // total of 3, pages 2 and 3 follow; a total of 0 ends after the first page.
  uint64_t total_pages = 1;
  for (uint64_t page = 1; page <= total_pages; ++page) {
    // Later pages are added with "&page=", so `path` must already hold a query, as
    // access_apps_path does with its per_page.
    const std::string page_path =
        page == 1 ? std::string(path) : fmt::format("{}&page={}", path, page);
    const PageShape shape =
        take(send_request(host, token, "GET", page_path, nullptr, stop), page, page_path);
    // An empty later page ends the listing even if the reported total is higher. The first page is
    // exempt, and the total is taken from it alone.
    if (page > 1 && !shape.has_results) break;
    if (page == 1 && shape.total_pages) total_pages = *shape.total_pages;
  }
}

// The elements of one page's `result` arrays read in place (ResultReader); a page that is not
// JSON reads as one with no members, as parse_or_null makes it.
PageShape read_result_page(const HttpReply& reply, std::string_view path,
                           const ResultReader& results) {
  if (!is_success_status(reply)) fail_answer(reply, parse_or_null(reply.body), "GET", path);
  // The number of elements held before this page. Going back to it removes what this page added
  // and leaves earlier pages alone.
  const size_t kept = results.kept();
  PageShape shape;
  bool refused = false;
  try {
    json::Reader reader(reply.body);
    std::string scratch;
    read_members(reader, scratch, [&](std::string_view key) {
      if (key == "success") {
        refused = reader.read_value().as_bool() == std::optional<bool>(false);
      } else if (key == "result") {
        // If `result` appears twice, the elements of the earlier one are dropped, so the last one
        // counts, as does the emptiness flag reset below.
        results.keep_first(kept);
        shape.has_results = false;
        // Returning false leaves the value to read_members, so a `result` that is null or an
        // object adds no elements.
        if (reader.peek_ws() != '[') return false;
        reader.begin_array("a sequence");
        bool first = true;
        while (reader.next_element(first)) {
          results.element(reader);
          shape.has_results = true;
        }
        reader.end_array();
      } else if (key == "result_info") {
        shape.total_pages.reset();
        read_members(reader, scratch, [&](std::string_view info_key) {
          if (info_key != "total_pages") return false;
          shape.total_pages = reader.read_value().as_u64();
          return true;
        });
      } else {
        return false;
      }
      return true;
    });
    // Rejects trailing text after the envelope, so a body with extra content is treated as not
    // JSON.
    reader.finish();
  } catch (const std::exception&) {
    // Elements may have been handed over before the bad spot was reached; they are taken back, so
    // a broken page contributes nothing. An exception from the element reader ends here too. On
    // the first page the empty shape also reports no total, which ends the listing.
    results.keep_first(kept);
    return {};
  }
  // Decided after the whole body is read, since `success` may come after `result`. It stands
  // outside the try, whose catch could otherwise turn the refusal into an empty page. The body is
  // parsed again here to get at the error messages.
  if (refused) fail_answer(reply, parse_or_null(reply.body), "GET", path);
  return shape;
}

}  // namespace

// For answers whose status still matters when the body is unreadable: the parse error is swallowed
// and null returned.
json::Value parse_or_null(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const std::exception&) {
    return json::Value(nullptr);
  }
}

// These words are the accepted values of `kind` in cloudflare_host_kind, and bypass_name puts them
// into application names, where bypass_kind looks for "members". Changing one affects all three.
std::string_view kind_text(HostedAppKind kind) noexcept {
  switch (kind) {
    case HostedAppKind::Members: return "members";
    case HostedAppKind::Router: return "router";
    case HostedAppKind::Staff: break;
  }
  return "staff";
}

// Throws at the first missing setting. The suffix comes first, so a malformed one is reported
// before the others are read.
CloudflareSettings cloudflare_settings(ConnectorHost& host, std::stop_token stop) {
  CloudflareSettings settings;
  settings.host_suffix = ascii_lower(read_setting(host, kSuffixKey, stop));
  // The stored suffix starts with a dot whether or not the setting has one: "Apps.Example.com"
  // becomes ".apps.example.com". The dot makes later ending checks stop at a label boundary, so
  // "myapps.example.com" is not taken as lying under it.
  if (!settings.host_suffix.starts_with('.')) settings.host_suffix.insert(0, ".");
  if (!is_host_name(std::string_view(settings.host_suffix).substr(1))) {
    throw MessageError(fmt::format("Cloudflare: `{}` is not a host name.", kSuffixKey));
  }
  settings.api_token = read_setting(host, "cloudflare_api_token", stop);
  settings.account_id = read_setting(host, "cloudflare_account_id", stop);
  settings.zone_id = read_setting(host, "cloudflare_zone_id", stop);
  settings.tunnel_id = read_setting(host, "cloudflare_tunnel_id", stop);
  settings.access_team = read_setting(host, "cloudflare_access_team", stop);
  return settings;
}

std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  return text_argument(args, key);
}

// Checks the DNS limits: at most 253 characters, with labels of 1 to 63 that neither start nor end
// with a hyphen. Capitals are refused, so lower-case first. An empty label fails, which rules out
// "a..b", a leading dot and a trailing dot.
bool is_host_name(std::string_view text) noexcept {
  if (text.empty() || text.size() > 253) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!is_label_byte(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// An absent or blank `kind` means staff. The words are matched exactly, so "Staff" is refused.
HostedAppKind cloudflare_host_kind(const json::Value& args) {
  const std::optional<std::string> kind = text_arg(args, "kind");
  if (!kind || *kind == "staff") return HostedAppKind::Staff;
  if (*kind == "members") return HostedAppKind::Members;
  if (*kind == "router") return HostedAppKind::Router;
  throw MessageError(fmt::format("`kind` is staff, members or router, not {}", *kind));
}

// Returns a lower-case host name with at least one label in front of the configured suffix. Under
// ".example.com", "App.Example.com" gives "app.example.com", while "example.com" is refused.
// Comparisons with listed domains and is_companions_router's length arithmetic depend on this
// result.
std::string cloudflare_host_name(const json::Value& args, const CloudflareSettings& settings) {
  const std::optional<std::string> given = text_arg(args, "host");
  if (!given) throw MessageError("provide `host`, the host name");
  std::string host = ascii_lower(*given);
  if (!is_host_name(host) || !host.ends_with(settings.host_suffix) ||
      host.size() <= settings.host_suffix.size()) {
    throw MessageError(fmt::format("`{}` is not a host name under `{}`", host,
                                   std::string_view(settings.host_suffix).substr(1)));
  }
  return host;
}

std::string tunnel_target(const CloudflareSettings& settings) {
  return settings.tunnel_id + "." + std::string(kTunnelDnsDomain);
}

// Returns the envelope's `result`, moved out, or null when there is none. A refusal throws before
// that, so null means success without content.
json::Value cloudflare_send(ConnectorHost& host, std::string_view token, std::string_view method,
                            std::string_view path, const json::Value* body, std::stop_token stop) {
  json::Value envelope = send_for_envelope(host, token, method, path, body, stop);
  if (json::Value* result = envelope.find("result")) return std::move(*result);
  return json::Value(nullptr);
}

// Reads one value to its end and discards it, which checks its syntax without building a
// json::Value for strings, arrays and objects. It calls itself for each level of nesting.
// `scratch` is shared by all levels, so a key may be overwritten by the value after it; the key is
// not used again.
void check_value(json::Reader& reader, std::string& scratch) {
  switch (reader.peek_ws()) {
    case '"': reader.read_string(scratch); return;
    case '[': {
      reader.begin_array("a sequence");
      bool first = true;
      while (reader.next_element(first)) check_value(reader, scratch);
      reader.end_array();
      return;
    }
    case '{': {
      reader.begin_object("a map");
      bool first = true;
      std::string_view key;
      while (reader.next_key(first, scratch, key)) {
        reader.read_colon();
        check_value(reader, scratch);
      }
      reader.end_object();
      return;
    }
    case 't':
    case 'f': reader.read_bool(); return;
    case 'n': reader.read_null_if_present(); return;
    default: reader.read_value();  // a number (or no value): nothing to allocate
  }
}

// For large listings: elements go straight from the answer's text to `results`, without a value
// for the whole page. cloudflare_list_pages follows the same pages but keeps each element as a
// value.
void cloudflare_read_pages(ConnectorHost& host, std::string_view token, std::string_view path,
                           std::stop_token stop, const ResultReader& results) {
  follow_pages(host, token, path, stop,
               [&](const HttpReply& reply, uint64_t, std::string_view page_path) {
                 return read_result_page(reply, page_path, results);
               });
}

// For callers that need members beside `result`, which cloudflare_send drops. It sends no body.
json::Value cloudflare_send_envelope(ConnectorHost& host, std::string_view token,
                                     std::string_view method, std::string_view path,
                                     std::stop_token stop) {
  return send_for_envelope(host, token, method, path, nullptr, stop);
}

// Unlike the in-place reader, a page whose `result` is not an array just adds nothing here, and
// its envelope is held in full while its items are copied.
json::Array cloudflare_list_pages(ConnectorHost& host, std::string_view token,
                                  std::string_view path, std::stop_token stop) {
  json::Array all;
  follow_pages(host, token, path, stop,
               [&](const HttpReply& reply, uint64_t page, std::string_view page_path) {
                 const json::Value envelope = envelope_of(reply, "GET", page_path);
                 PageShape shape;
                 const json::Value* result = envelope.find("result");
                 if (result != nullptr && result->is_array()) {
                   shape.has_results = !result->as_array()->empty();
                   for (const json::Value& item : *result->as_array()) all.push_back(item);
                 }
                 if (page == 1) {
                   const json::Value* info = envelope.find("result_info");
                   const json::Value* pages = info != nullptr ? info->find("total_pages") : nullptr;
                   if (pages != nullptr) shape.total_pages = pages->as_u64();
                 }
                 return shape;
               });
  return all;
}

// One lock for the whole process, to be held across a read and the write that depends on it. It
// does not hold back other processes or edits made elsewhere.
std::unique_lock<std::timed_mutex> cloudflare_lock(const std::stop_token& stop) {
  static NoDestructor<std::timed_mutex> lock;
  std::unique_lock<std::timed_mutex> held(*lock, std::defer_lock);
  // Waits in short slices because a plain lock() could not be interrupted by a stop request.
  while (!held.try_lock_for(kLockSlice)) {
    if (stop.stop_requested()) throw inference::InferenceCancelled();
  }
  // The lock may be won after a stop was requested; throwing here releases it again through
  // `held`.
  if (stop.stop_requested()) throw inference::InferenceCancelled();
  return held;
}

std::string tunnel_config_path(const CloudflareSettings& settings) {
  return fmt::format("/accounts/{}/cfd_tunnel/{}/configurations", settings.account_id,
                     settings.tunnel_id);
}

// An answer without `config` gives an empty object, so callers can look up members without a
// special case.
json::Value cloudflare_get_tunnel_config(ConnectorHost& host, const CloudflareSettings& settings,
                                         std::stop_token stop) {
  json::Value result =
      cloudflare_send(host, settings.api_token, "GET", tunnel_config_path(settings), nullptr, stop);
  if (json::Value* config = result.find("config")) return std::move(*config);
  return json::Value::object();
}

// Returns a copy of the rules that ends with a catch-all, as cloudflared demands of an ingress
// list. The configuration itself is not changed.
json::Array cloudflare_ingress_rules(const json::Value& config) {
  json::Array rules;
  if (const json::Value* ingress = config.find("ingress"); ingress != nullptr) {
    if (const json::Array* items = ingress->as_array()) rules = *items;
  }
  // A last rule with a hostname or a path does not match everything, so a 404 rule is added after
  // it. An empty list becomes that single rule, and a list that already ends in a catch-all is
  // left alone.
  if (rules.empty() || rules.back().find("hostname") != nullptr ||
      rules.back().find("path") != nullptr) {
    rules.push_back(json::Value(json::Value::Object{{"service", json::Value("http_status:404")}}));
  }
  return rules;
}

json::Array cloudflare_list_access_apps(ConnectorHost& host, const CloudflareSettings& settings,
                                        std::stop_token stop) {
  return cloudflare_list_pages(host, settings.api_token, access_apps_path(settings), stop);
}

// The query part is needed as well as useful: follow_pages appends "&page=2" to it.
std::string access_apps_path(const CloudflareSettings& settings) {
  return fmt::format("/accounts/{}/access/apps?per_page=1000", settings.account_id);
}

// Expects `host_name` in lower case, as only the listed domain is lower-cased. The whole domain
// must match, so an application on "host/admin" is passed over. The first match is returned, at
// the cost of listing all applications.
std::optional<json::Value> cloudflare_find_access_app(ConnectorHost& host,
                                                      const CloudflareSettings& settings,
                                                      std::string_view host_name,
                                                      std::stop_token stop) {
  for (json::Value& app : cloudflare_list_access_apps(host, settings, stop)) {
    const json::Value* domain = app.find("domain");
    if (domain != nullptr && domain->is_string() &&
        ascii_lower(domain->as_string()->view()) == host_name) {
      return std::move(app);
    }
  }
  return std::nullopt;
}

// A missing or non-text name counts as staff, like any name without a known ending.
HostedAppKind bypass_kind(const json::Value& app) {
  const json::Value* name = app.find("name");
  if (name == nullptr || !name->is_string()) return HostedAppKind::Staff;
  return bypass_kind(name->as_string()->view());
}

HostedAppKind bypass_kind(std::string_view name) {
  if (name.ends_with(kRouterEnding)) return HostedAppKind::Router;
  if (name.ends_with(kMembersEnding)) return HostedAppKind::Members;
  return HostedAppKind::Staff;
}

// Finds applications by two marks together: a name with the connector's prefix and a domain under
// "host/". The slash keeps out the main application, whose domain is the bare host name, and hosts
// that merely begin alike, such as "app.example.com.au" for "app.example.com".
json::Array cloudflare_bypass_apps(ConnectorHost& host, const CloudflareSettings& settings,
                                   std::string_view host_name, std::stop_token stop) {
  const std::string start = std::string(host_name) + "/";
  json::Array bypasses;
  for (json::Value& app : cloudflare_list_access_apps(host, settings, stop)) {
    const json::Value* name = app.find("name");
    const json::Value* domain = app.find("domain");
    if (name == nullptr || !name->is_string() || !name->as_string()->starts_with(kNamePrefix)) {
      continue;
    }
    if (domain == nullptr || !domain->is_string() ||
        !ascii_lower(domain->as_string()->view()).starts_with(start)) {
      continue;
    }
    bypasses.push_back(std::move(app));
  }
  return bypasses;
}

// Without a `kind`, the first bypass of any kind is returned.
std::optional<json::Value> cloudflare_find_bypass_app(ConnectorHost& host,
                                                      const CloudflareSettings& settings,
                                                      std::string_view host_name,
                                                      std::optional<HostedAppKind> kind,
                                                      std::stop_token stop) {
  for (json::Value& app : cloudflare_bypass_apps(host, settings, host_name, stop)) {
    if (!kind || bypass_kind(app) == *kind) return std::move(app);
  }
  return std::nullopt;
}

bool routes_host(const json::Array& rules, std::string_view host_name) {
  for (const json::Value& rule : rules) {
    const json::Value* hostname = rule.find("hostname");
    if (hostname != nullptr && hostname->is_string() &&
        hostname->as_string()->view() == host_name) {
      return true;
    }
  }
  return false;
}

// True only when originRequest.access.required is present and true; a missing level or another
// type counts as not required.
bool requires_access(const json::Value& rule) {
  const json::Value* origin = rule.find("originRequest");
  const json::Value* access = origin != nullptr ? origin->find("access") : nullptr;
  const json::Value* required = access != nullptr ? access->find("required") : nullptr;
  return required != nullptr && required->as_bool() == std::optional<bool>(true);
}

// Throws instead of returning an empty id, since the id is put at the end of update and delete
// paths.
std::string app_id(const json::Value& app) {
  const json::Value* id = app.find("id");
  if (id == nullptr || !id->is_string()) throw MessageError("an Access app with no id");
  return id->as_string()->str();
}

// Changes A to Z only and ignores the locale; the bytes of non-ASCII characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

json::Value member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? *member : json::Value(nullptr);
}

}  // namespace norva::connectors::cloudflare
