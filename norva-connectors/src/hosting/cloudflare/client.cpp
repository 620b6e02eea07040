#include "norva-connectors/src/hosting/cloudflare/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "norva-connectors/src/hosting/arguments.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::connectors::cloudflare {

namespace {

constexpr std::string_view kSuffixKey = "cloudflare_host_suffix";
constexpr size_t kDetailLimit = 300;
constexpr std::chrono::milliseconds kLockSlice{50};
constexpr std::string_view kRouterEnding = "(its router signs its own people in)";
constexpr std::string_view kMembersEnding = "(signs its own members in)";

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

bool is_label_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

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
  std::string text = json::utf8_lossy(body);
  if (text.size() > kDetailLimit) {
    size_t cut = kDetailLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// The envelope of one API answer that counts as a success; throws the Http failure otherwise.
json::Value send_for_envelope(ConnectorHost& host, std::string_view token, std::string_view method,
                              std::string_view path, const json::Value* body,
                              const std::stop_token& stop) {
  const std::string url = std::string(kCloudflareApiBase) + std::string(path);
  const std::string authorization = "Bearer " + std::string(token);
  RetryingSend send;
  send.provider = kProvider;
  if (method == "GET") send.transport = kCommonRetryWaits;
  send.failure_message = [&](uint32_t) { return fmt::format("Cloudflare {} {}", method, path); };
  const HttpReply reply = send_with_retries(
      host,
      [&] {
        ConnectorHttpRequest request;
        request.method = std::string(method);
        request.url = url;
        request.headers.emplace_back("Authorization", authorization);
        return request;
      },
      body, send, stop);
  json::Value envelope = parse_or_null(reply.body);
  const json::Value* success = envelope.find("success");
  const bool refused = success != nullptr && success->as_bool() == std::optional<bool>(false);
  if (reply.status >= 200 && reply.status <= 299 && !refused) return envelope;
  std::string detail = failure_detail(envelope, reply.body);
  const std::string message =
      fmt::format("Cloudflare {} {} answered {}: {}", method, path, reply.status, detail);
  throw ConnectorError::http(kProvider, method, reply.status, std::move(detail), message);
}

json::Array array_result(json::Value result) {
  if (json::Array* items = result.as_array()) return std::move(*items);
  return {};
}

}  // namespace

json::Value parse_or_null(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const std::exception&) {
    return json::Value(nullptr);
  }
}

std::string_view kind_text(HostedAppKind kind) noexcept {
  switch (kind) {
    case HostedAppKind::Members: return "members";
    case HostedAppKind::Router: return "router";
    case HostedAppKind::Staff: break;
  }
  return "staff";
}

CloudflareSettings cloudflare_settings(ConnectorHost& host, std::stop_token stop) {
  CloudflareSettings settings;
  settings.host_suffix = ascii_lower(read_setting(host, kSuffixKey, stop));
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

HostedAppKind cloudflare_host_kind(const json::Value& args) {
  const std::optional<std::string> kind = text_arg(args, "kind");
  if (!kind || *kind == "staff") return HostedAppKind::Staff;
  if (*kind == "members") return HostedAppKind::Members;
  if (*kind == "router") return HostedAppKind::Router;
  throw MessageError(fmt::format("`kind` is staff, members or router, not {}", *kind));
}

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

json::Value cloudflare_send(ConnectorHost& host, std::string_view token, std::string_view method,
                            std::string_view path, const json::Value* body, std::stop_token stop) {
  json::Value envelope = send_for_envelope(host, token, method, path, body, stop);
  if (json::Value* result = envelope.find("result")) return std::move(*result);
  return json::Value(nullptr);
}

std::vector<json::Value> cloudflare_page_envelopes(ConnectorHost& host, std::string_view token,
                                                   std::string_view path, std::stop_token stop) {
  std::vector<json::Value> envelopes;
  uint64_t total_pages = 1;
  for (uint64_t page = 1; page <= total_pages; ++page) {
    const std::string page_path =
        page == 1 ? std::string(path) : fmt::format("{}&page={}", path, page);
    json::Value envelope = send_for_envelope(host, token, "GET", page_path, nullptr, stop);
    const json::Value* result = envelope.find("result");
    const bool empty = result == nullptr || !result->is_array() || result->as_array()->empty();
    if (page > 1 && empty) break;
    if (page == 1) {
      const json::Value* info = envelope.find("result_info");
      const json::Value* pages = info != nullptr ? info->find("total_pages") : nullptr;
      if (pages != nullptr && pages->as_u64()) total_pages = *pages->as_u64();
    }
    envelopes.push_back(std::move(envelope));
  }
  return envelopes;
}

void for_each_result(const std::vector<json::Value>& envelopes,
                     const std::function<void(const json::Value&)>& each) {
  for (const json::Value& envelope : envelopes) {
    const json::Value* result = envelope.find("result");
    if (result == nullptr || !result->is_array()) continue;
    for (const json::Value& item : *result->as_array()) each(item);
  }
}

json::Value cloudflare_send_envelope(ConnectorHost& host, std::string_view token,
                                     std::string_view method, std::string_view path,
                                     std::stop_token stop) {
  return send_for_envelope(host, token, method, path, nullptr, stop);
}

json::Array cloudflare_list_pages(ConnectorHost& host, std::string_view token,
                                  std::string_view path, std::stop_token stop) {
  json::Array all;
  for_each_result(cloudflare_page_envelopes(host, token, path, stop),
                  [&](const json::Value& item) { all.push_back(item); });
  return all;
}

std::unique_lock<std::timed_mutex> cloudflare_lock(const std::stop_token& stop) {
  static NoDestructor<std::timed_mutex> lock;
  std::unique_lock<std::timed_mutex> held(*lock, std::defer_lock);
  while (!held.try_lock_for(kLockSlice)) {
    if (stop.stop_requested()) throw inference::InferenceCancelled();
  }
  if (stop.stop_requested()) throw inference::InferenceCancelled();
  return held;
}

std::string tunnel_config_path(const CloudflareSettings& settings) {
  return fmt::format("/accounts/{}/cfd_tunnel/{}/configurations", settings.account_id,
                     settings.tunnel_id);
}

json::Value cloudflare_get_tunnel_config(ConnectorHost& host, const CloudflareSettings& settings,
                                         std::stop_token stop) {
  json::Value result =
      cloudflare_send(host, settings.api_token, "GET", tunnel_config_path(settings), nullptr, stop);
  if (json::Value* config = result.find("config")) return std::move(*config);
  return json::Value::object();
}

json::Array cloudflare_ingress_rules(const json::Value& config) {
  json::Array rules;
  if (const json::Value* ingress = config.find("ingress"); ingress != nullptr) {
    if (const json::Array* items = ingress->as_array()) rules = *items;
  }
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

std::string access_apps_path(const CloudflareSettings& settings) {
  return fmt::format("/accounts/{}/access/apps?per_page=1000", settings.account_id);
}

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

HostedAppKind bypass_kind(const json::Value& app) {
  const json::Value* name = app.find("name");
  if (name == nullptr || !name->is_string()) return HostedAppKind::Staff;
  if (name->as_string()->ends_with(kRouterEnding)) return HostedAppKind::Router;
  if (name->as_string()->ends_with(kMembersEnding)) return HostedAppKind::Members;
  return HostedAppKind::Staff;
}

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

bool requires_access(const json::Value& rule) {
  const json::Value* origin = rule.find("originRequest");
  const json::Value* access = origin != nullptr ? origin->find("access") : nullptr;
  const json::Value* required = access != nullptr ? access->find("required") : nullptr;
  return required != nullptr && required->as_bool() == std::optional<bool>(true);
}

std::string app_id(const json::Value& app) {
  const json::Value* id = app.find("id");
  if (id == nullptr || !id->is_string()) throw MessageError("an Access app with no id");
  return id->as_string()->str();
}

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
