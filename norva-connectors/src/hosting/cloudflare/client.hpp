// The Cloudflare hosting connector's shared parts: its settings, the argument readers, host
// names and kinds, the one API send routine, the process-wide lock of its changing operations,
// and the lookups of the tunnel configuration and the Access applications that its operations
// share.
//
// cloudflare_send: one API request to kCloudflareApiBase + path, with "Authorization: Bearer
// {token}" (and "Content-Type: application/json" with a body) through the retrying sender: up to
// three attempts (250 ms, then 1 s) for "GET", one for every other method, no 429 retry. No
// answer: ConnectorError Transport "Cloudflare {method} {path}". An answer of 200 to 299 whose
// envelope's `success` is not false gives the envelope's `result` (null without one); any other
// answer is ConnectorError Http "Cloudflare {method} {path} answered {status}: {detail}", the
// detail being the `errors` messages joined with "; ", else the body cut at 300 bytes on a
// character boundary.
//
// Paging: Cloudflare pages the account's Access applications (at most 1000 a page) and the
// zone's CNAME records (at most 5000). A listing that read only its first page would miss a
// host's application past it, and ensure_access would then create a second application for the
// same host; so both listings follow the pages the answer's `result_info.total_pages` reports
// (the first request unchanged, then the same query with "&page=2" and onwards), stopping early
// at an empty page. An account that fits one page sees exactly one request.
//
// cloudflare_lock: held by each changing operation from its first read to its result or its
// failure, so two of this process never interleave their read-modify-write. Its waiters wait in
// slices of 50 ms and end at once, with inference::InferenceCancelled, on a stop.
//
// Hosts are checked with is_host_name and against the suffix before they enter a path or a
// query, so no argument can change a request's path. Nothing here logs a request, a header or a
// setting.
//
// Threads: any; the calls block on the host. Only the lock is shared.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors::cloudflare {

inline constexpr std::string_view kProvider = "Cloudflare";
inline constexpr std::string_view kNamePrefix = "norva: ";
// Cloudflare's DNS domain of tunnels: a route's CNAME record points at "{tunnel id}.{this}".
inline constexpr std::string_view kTunnelDnsDomain = "cfargotunnel.com";

struct CloudflareSettings {
  std::string host_suffix;  // lower-case, with its leading "."
  std::string api_token;
  std::string account_id;
  std::string zone_id;
  std::string tunnel_id;
  std::string access_team;
};

enum class HostedAppKind : uint8_t { Staff, Members, Router };

std::string_view kind_text(HostedAppKind kind) noexcept;

// Reads the six settings in order; a missing one is ConnectorError NotConfigured.
CloudflareSettings cloudflare_settings(ConnectorHost& host, std::stop_token stop);

// The text argument `key`: a JSON string, trimmed of Unicode white space; none when absent, not a
// string or blank.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key);

bool is_host_name(std::string_view text) noexcept;
HostedAppKind cloudflare_host_kind(const json::Value& args);
// The lower-cased `host` argument, a host name strictly under the suffix.
std::string cloudflare_host_name(const json::Value& args, const CloudflareSettings& settings);

// The tunnel id followed by "." and the tunnel DNS domain.
std::string tunnel_target(const CloudflareSettings& settings);

json::Value cloudflare_send(ConnectorHost& host, std::string_view token, std::string_view method,
                            std::string_view path, const json::Value* body, std::stop_token stop);
// How a listing reads the elements of its pages' `result` arrays in one pass over each answer,
// without building the answer's tree (cloudflare_read_pages).
struct ResultReader {
  // Reads one element (exactly one value) and keeps what the listing needs of it.
  std::function<void(json::Reader&)> element;
  // How many elements are kept so far, and dropping those kept after the first `n`: a page's
  // elements go again when the page turns out not to be JSON, and those of a `result` member when
  // the member comes again (as in a parsed answer, the last one counts).
  std::function<size_t()> kept;
  std::function<void(size_t n)> keep_first;
};
// The pages of a listing, asked for as cloudflare_list_pages asks for them and read as it reads
// them (an answer that is not JSON holds nothing; a member given twice counts by its last value;
// the same failures), each element of their `result` arrays given to `results` in order.
void cloudflare_read_pages(ConnectorHost& host, std::string_view token, std::string_view path,
                           std::stop_token stop, const ResultReader& results);
// Reads one value, keeping nothing, by the rules json::parse reads it with: a value parse would
// refuse throws json::Error here too. `scratch` holds what decoding a string needs.
void check_value(json::Reader& reader, std::string& scratch);
// Reads an object member by member: `member` is given each key before its value, and reads that
// value and returns true, or returns false to have it checked and dropped. A value that is not an
// object is checked and dropped, and gives false.
template <class Member>
bool read_members(json::Reader& reader, std::string& scratch, Member&& member) {
  if (reader.peek_ws() != '{') {
    check_value(reader, scratch);
    return false;
  }
  reader.begin_object("a map");
  bool first = true;
  std::string_view key;
  while (reader.next_key(first, scratch, key)) {
    reader.read_colon();
    if (!member(key)) check_value(reader, scratch);
  }
  reader.end_object();
  return true;
}
// The envelope of one request; the failures of cloudflare_send.
json::Value cloudflare_send_envelope(ConnectorHost& host, std::string_view token,
                                     std::string_view method, std::string_view path,
                                     std::stop_token stop);
// The results of a listing request and of its later pages, joined in order.
json::Array cloudflare_list_pages(ConnectorHost& host, std::string_view token,
                                  std::string_view path, std::stop_token stop);

// Takes the process-wide lock of the changing operations, waiting in slices that end on a stop.
std::unique_lock<std::timed_mutex> cloudflare_lock(const std::stop_token& stop);

// The tunnel configuration: `result.config`, an empty object without it.
json::Value cloudflare_get_tunnel_config(ConnectorHost& host, const CloudflareSettings& settings,
                                         std::stop_token stop);
std::string tunnel_config_path(const CloudflareSettings& settings);
// A copy of the configuration's `ingress` that always ends with a catch-all.
json::Array cloudflare_ingress_rules(const json::Value& config);
json::Array cloudflare_list_access_apps(ConnectorHost& host, const CloudflareSettings& settings,
                                        std::stop_token stop);
std::string access_apps_path(const CloudflareSettings& settings);
std::optional<json::Value> cloudflare_find_access_app(ConnectorHost& host,
                                                      const CloudflareSettings& settings,
                                                      std::string_view host_name,
                                                      std::stop_token stop);
// The kind a bypass application's name ends with (staff when it names neither other kind, or
// the application has no name).
HostedAppKind bypass_kind(const json::Value& app);
HostedAppKind bypass_kind(std::string_view name);
json::Array cloudflare_bypass_apps(ConnectorHost& host, const CloudflareSettings& settings,
                                   std::string_view host_name, std::stop_token stop);
std::optional<json::Value> cloudflare_find_bypass_app(ConnectorHost& host,
                                                      const CloudflareSettings& settings,
                                                      std::string_view host_name,
                                                      std::optional<HostedAppKind> kind,
                                                      std::stop_token stop);
// Whether any rule's `hostname` is exactly `host_name`.
bool routes_host(const json::Array& rules, std::string_view host_name);
// Whether `originRequest.access.required` of a rule is the JSON value true.
bool requires_access(const json::Value& rule);
// The text `id` of an application, or MessageError "an Access app with no id".
std::string app_id(const json::Value& app);
std::string ascii_lower(std::string_view text);
json::Value member_or_null(const json::Value& value, std::string_view key);
// The body parsed as JSON; null when it is not JSON.
json::Value parse_or_null(std::string_view body);

// The operations, each given the settings already read.
json::Value list_hosting(ConnectorHost& host, const CloudflareSettings& settings,
                         std::stop_token stop);
json::Value test_connection(ConnectorHost& host, std::stop_token stop);
json::Value verify_turnstile(ConnectorHost& host, const CloudflareSettings& settings,
                             const json::Value& args, std::stop_token stop);
json::Value ensure_route(ConnectorHost& host, const CloudflareSettings& settings,
                         const json::Value& args, std::stop_token stop);
json::Value remove_route(ConnectorHost& host, const CloudflareSettings& settings,
                         const json::Value& args, std::stop_token stop);
json::Value ensure_access(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop);
json::Value remove_access(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop);
json::Value ensure_bypass(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop);
json::Value remove_bypass(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop);
// Reads and checks the whole plan first, then the settings, then writes the rules.
json::Value ensure_edge_rules(ConnectorHost& host, const json::Value& args, std::stop_token stop);

}  // namespace norva::connectors::cloudflare
