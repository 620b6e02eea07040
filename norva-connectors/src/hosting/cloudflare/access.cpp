// Access applications and their bypasses.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "norva-connectors/src/hosting/cloudflare/client.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors::cloudflare {

namespace {

// The refusal text in access_paths spells this number out, so the two must change together.
constexpr size_t kMostBypassPaths = 16;

// `emails` or `domains`: absent or null as empty; otherwise non-blank strings, trimmed and
// lower-cased.
std::vector<std::string> lower_texts(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) return {};
  // One text serves a value that is not a list and a bad item within it, so the caller sees the
  // same rule either way.
  const std::string refusal = fmt::format("`{}` must be a list of strings", key);
  if (!value->is_array()) throw MessageError(refusal);
  std::vector<std::string> texts;
  for (const json::Value& item : *value->as_array()) {
    // An item that is not a string becomes an empty view, which sends it down the same refusal as
    // a blank string.
    const std::string_view text =
        item.is_string() ? json::trim_unicode(item.as_string()->view()) : std::string_view();
    if (text.empty()) throw MessageError(refusal);
    texts.push_back(ascii_lower(text));
  }
  return texts;
}

// The label falls back to the host name when `name` is absent or blank.
std::string app_name(const json::Value& args, std::string_view host_name) {
  return text_arg(args, "name").value_or(std::string(host_name));
}

// The complete application, used alike for creating and for overwriting. `destinations` is set for
// bypasses only; ensure_access passes none, and the member is then left out. The application
// carries exactly one policy.
json::Value app_body(std::string name, std::string domain, json::Value policy,
                     std::optional<json::Array> destinations) {
  json::Value::Object body;
  body.insert_or_assign("app_launcher_visible", json::Value(false));
  if (destinations) body.insert_or_assign("destinations", json::Value(std::move(*destinations)));
  body.insert_or_assign("domain", json::Value(std::move(domain)));
  body.insert_or_assign("name", json::Value(std::move(name)));
  body.insert_or_assign("policies", json::Value(json::Array{std::move(policy)}));
  body.insert_or_assign("session_duration", json::Value("24h"));
  body.insert_or_assign("type", json::Value("self_hosted"));
  return json::Value(std::move(body));
}

// `include` is a list of alternatives in Access: matching one entry is enough.
json::Value policy(std::string name, std::string_view decision, json::Array include) {
  json::Value::Object object;
  object.insert_or_assign("decision", json::Value(decision));
  object.insert_or_assign("include", json::Value(std::move(include)));
  object.insert_or_assign("name", json::Value(std::move(name)));
  return json::Value(std::move(object));
}

// Builds one include rule: ("geo", "country_code", "US") gives {"geo": {"country_code": "US"}}.
json::Value nested(std::string_view outer, std::string_view inner, std::string_view value) {
  return json::Value(
      json::Value::Object{{outer, json::Value(json::Value::Object{{inner, json::Value(value)}})}});
}

// POST a new application, or PUT over the found one; the answer's `result`.
json::Value write_app(ConnectorHost& host, const CloudflareSettings& settings,
                      const std::optional<json::Value>& existing, const json::Value& body,
                      const std::stop_token& stop) {
  // Choosing by `existing` is what makes the ensure calls repeatable: a second call overwrites the
  // same application and keeps its id, where a second POST would add another one.
  if (!existing) {
    return cloudflare_send(host, settings.api_token, "POST",
                           fmt::format("/accounts/{}/access/apps", settings.account_id), &body,
                           stop);
  }
  return cloudflare_send(
      host, settings.api_token, "PUT",
      fmt::format("/accounts/{}/access/apps/{}", settings.account_id, app_id(*existing)), &body,
      stop);
}

// The answer's content is ignored, since a refused deletion already throws from cloudflare_send.
// An application without an id throws in app_id before any request goes out.
void delete_app(ConnectorHost& host, const CloudflareSettings& settings, const json::Value& app,
                const std::stop_token& stop) {
  const std::string id = app_id(app);
  cloudflare_send(host, settings.api_token, "DELETE",
                  fmt::format("/accounts/{}/access/apps/{}", settings.account_id, id), nullptr,
                  stop);
}

// Accepts 2 to 64 characters that start with a slash and do not end with one. "/admin" and
// "/api/v1.2" pass; "/" is refused because it is too short, "/admin/" for its ending and "/a//b"
// for the double slash.
bool is_bypass_path(std::string_view path) noexcept {
  if (path.size() < 2 || path.size() > 64 || !path.starts_with('/') || path.ends_with('/') ||
      path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return false;
  }
  // An allow list, so wildcards, percent escapes, query marks and capitals are refused without
  // being named. A path that passes can be appended to the host name as it is.
  for (char c : path) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                         c == '/' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Needs a host name that ends with the suffix, as cloudflare_host_name guarantees; otherwise the
// length subtraction could wrap around. With the suffix ".example.com",
// "acme-companions.example.com" leaves "acme-companions" and passes. "a.b-companions" fails on its
// dot, and a bare "-companions" fails because nothing precedes the ending.
bool is_companions_router(std::string_view host_name, const CloudflareSettings& settings) {
  constexpr std::string_view kEnding = "-companions";
  const std::string_view name = host_name.substr(0, host_name.size() - settings.host_suffix.size());
  return name.find('.') == std::string_view::npos && name.size() > kEnding.size() &&
         name.ends_with(kEnding);
}

// Returns at least one path, each starting with a slash; ensure_bypass relies on both when it
// calls front() and joins paths to the host name. Routers take no paths from the caller, while the
// other kinds must name theirs.
std::vector<std::string> access_paths(const json::Value& args, const CloudflareSettings& settings,
                                      std::string_view host_name, HostedAppKind kind) {
  const json::Value* paths = args.find("paths");
  if (kind == HostedAppKind::Router) {
    if (paths != nullptr && !paths->is_null()) {
      throw MessageError("ensure_bypass: a router bypass opens the whole host; name no `paths`");
    }
    if (!is_companions_router(host_name, settings)) {
      throw MessageError(
          fmt::format("ensure_bypass: a router bypass is only for a companions router, `<ns>{}{}`",
                      "-companions", settings.host_suffix));
    }
    // Set directly and not run through is_bypass_path, which would refuse the asterisk. A caller
    // therefore can't ask for a wildcard through `paths`.
    return {"/*"};
  }
  if (paths == nullptr || !paths->is_array()) {
    throw MessageError(R"(provide `paths`, the paths to open past Access, like ["/admin"])");
  }
  // Trimming comes first, so the checks below and the answer of ensure_bypass see the same text: "
  // /admin " is handled as "/admin". Duplicates are kept and count towards the limit.
  std::vector<std::string> texts;
  for (const json::Value& item : *paths->as_array()) {
    if (!item.is_string()) throw MessageError("`paths` must be a list of strings");
    texts.emplace_back(json::trim_unicode(item.as_string()->view()));
  }
  if (texts.empty() || texts.size() > kMostBypassPaths) {
    throw MessageError("`paths` must name 1 to 16 paths");
  }
  for (const std::string& path : texts) {
    if (!is_bypass_path(path)) {
      throw MessageError(
          fmt::format("`{}` is not a path this connector opens: lowercase, like /admin", path));
    }
  }
  return texts;
}

// Builds the bypass policy from `countries`, which limits where the bypass applies. The decision
// is "bypass", so visitors from the listed countries reach the application without an Access
// sign-in.
json::Value access_policy(const json::Value& args) {
  const json::Value* countries = args.find("countries");
  const std::string refusal = "`countries` must be a list of strings";
  std::vector<std::string> codes;
  if (countries != nullptr && !countries->is_null()) {
    if (!countries->is_array()) throw MessageError(refusal);
    // A first pass over the shape of the whole list, before any code is judged: ["USA", 5] is
    // refused as not being a list of strings, not for its three-letter code.
    for (const json::Value& item : *countries->as_array()) {
      if (!item.is_string() || json::is_blank(item.as_string()->view())) {
        throw MessageError(refusal);
      }
    }
    for (const json::Value& item : *countries->as_array()) {
      std::string code(json::trim_unicode(item.as_string()->view()));
      // Upper-cases ASCII letters only, so "us" becomes "US" and other bytes are left for the
      // check below to refuse.
      for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') {
        throw MessageError(fmt::format("`{}` is not a two-letter country code", code));
      }
      codes.push_back(std::move(code));
    }
  }
  // An absent, null or empty list means the United States alone. Without this the policy would
  // have an empty include list.
  if (codes.empty()) codes.emplace_back("US");
  json::Array include;
  for (const std::string& code : codes) include.push_back(nested("geo", "country_code", code));
  // The codes are repeated in the policy's name, so ["us", "ca"] gives "its own sign-in, from US,
  // CA".
  return policy(fmt::format("its own sign-in, from {}", fmt::join(codes, ", ")), "bypass",
                std::move(include));
}

// The ending is the record of the bypass's kind: bypass_kind reads it back from the application's
// name. The router and members wording must stay equal to kRouterEnding and kMembersEnding in
// client.cpp, or those bypasses would be read as staff ones. The ending comes after the caller's
// name, so that name can't change the kind.
std::string bypass_name(std::string_view name, HostedAppKind kind) {
  if (kind == HostedAppKind::Router) {
    return fmt::format("{}{} (its router signs its own people in)", kNamePrefix, name);
  }
  return fmt::format("{}{} (signs its own {} in)", kNamePrefix, name, kind_text(kind));
}

}  // namespace

// Checks all arguments before the first request, then creates the host's Access application or
// overwrites the one found. The allow list is replaced as a whole: people left out of a later call
// are no longer in the policy.
json::Value ensure_access(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop) {
  const std::string host_name = cloudflare_host_name(args, settings);
  const std::vector<std::string> emails = lower_texts(args, "emails");
  const std::vector<std::string> domains = lower_texts(args, "domains");
  if (emails.empty() && domains.empty()) {
    throw MessageError(
        "ensure_access: name at least one person in `emails` or one domain in `domains`");
  }
  // Addresses and domains share one include list, so a person gets in by matching either an
  // address or a domain.
  json::Array include;
  for (const std::string& email : emails) include.push_back(nested("email", "email", email));
  for (const std::string& domain : domains) {
    include.push_back(nested("email_domain", "domain", domain));
  }
  const json::Value body =
      app_body(std::string(kNamePrefix) + app_name(args, host_name), host_name,
               policy("allowed people", "allow", std::move(include)), std::nullopt);
  // Matches on a domain equal to the host name. The bypasses made here have a path in their
  // domain, so they are not mistaken for the main application.
  const std::optional<json::Value> existing =
      cloudflare_find_access_app(host, settings, host_name, stop);
  const json::Value result = write_app(host, settings, existing, body, stop);
  json::Value::Object answer;
  // Null when the answer lacks the member, so the keys are present in each answer.
  answer.insert_or_assign("appId", member_or_null(result, "id"));
  answer.insert_or_assign("aud", member_or_null(result, "aud"));
  answer.insert_or_assign("host", json::Value(host_name));
  return json::Value(std::move(answer));
}

// Refuses while the tunnel still routes the host, since removing Access first would leave a
// reachable host without its application. After that it deletes the bypasses and then the main
// application.
json::Value remove_access(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop) {
  const std::string host_name = cloudflare_host_name(args, settings);
  if (routes_host(cloudflare_ingress_rules(cloudflare_get_tunnel_config(host, settings, stop)),
                  host_name)) {
    throw MessageError(
        fmt::format("remove_access: `{}` is still routed; remove the route first", host_name));
  }
  json::Array removed_kinds;
  // The bypasses go first, so a failure part way leaves the main application in place. A repeated
  // call lists the applications anew and carries on with what is left.
  for (const json::Value& bypass : cloudflare_bypass_apps(host, settings, host_name, stop)) {
    delete_app(host, settings, bypass, stop);
    removed_kinds.push_back(json::Value(kind_text(bypass_kind(bypass))));
  }
  const std::optional<json::Value> app =
      cloudflare_find_access_app(host, settings, host_name, stop);
  // A missing application is no error: `removed` is then false, while `bypassRemoved` can still
  // name kinds deleted above.
  if (app) delete_app(host, settings, *app, stop);
  json::Value::Object answer;
  answer.insert_or_assign("bypassRemoved", json::Value(std::move(removed_kinds)));
  answer.insert_or_assign("host", json::Value(host_name));
  answer.insert_or_assign("removed", json::Value(app.has_value()));
  return json::Value(std::move(answer));
}

// Opens paths of a host that already has its Access application. There is one bypass per kind: a
// repeated call with the same kind overwrites it with this call's paths and countries, and does
// not add to the earlier ones.
json::Value ensure_bypass(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop) {
  const std::string host_name = cloudflare_host_name(args, settings);
  const HostedAppKind kind = cloudflare_host_kind(args);
  const std::vector<std::string> paths = access_paths(args, settings, host_name, kind);
  // The bypass is an exception to the host's main application, so that one has to exist before it.
  if (!cloudflare_find_access_app(host, settings, host_name, stop)) {
    throw MessageError(
        fmt::format("ensure_bypass: `{}` has no Access application; create it first", host_name));
  }
  const std::string name = app_name(args, host_name);
  json::Array destinations;
  for (const std::string& path : paths) {
    json::Value::Object destination;
    destination.insert_or_assign("type", json::Value("public"));
    // The host name and path are joined without a scheme: "app.example.com" and "/admin" give
    // "app.example.com/admin".
    destination.insert_or_assign("uri", json::Value(host_name + path));
    destinations.push_back(json::Value(std::move(destination)));
  }
  // The domain is the host name with the first path. cloudflare_bypass_apps later recognises the
  // bypass by the "host/" start of this domain and by the name prefix, so both must be kept for
  // updates and removals to find it.
  const json::Value body = app_body(bypass_name(name, kind), host_name + paths.front(),
                                    access_policy(args), std::move(destinations));
  // Looks for this kind only, so a members bypass does not overwrite a staff bypass of the same
  // host.
  const std::optional<json::Value> existing =
      cloudflare_find_bypass_app(host, settings, host_name, kind, stop);
  const json::Value result = write_app(host, settings, existing, body, stop);
  json::Array used;
  for (const std::string& path : paths) used.push_back(json::Value(path));
  json::Value::Object answer;
  answer.insert_or_assign("appId", member_or_null(result, "id"));
  answer.insert_or_assign("host", json::Value(host_name));
  answer.insert_or_assign("kind", json::Value(kind_text(kind)));
  answer.insert_or_assign("paths", json::Value(std::move(used)));
  return json::Value(std::move(answer));
}

// Removes the bypass of one kind. The route is checked before the deletion, so a refusal leaves
// everything as it was.
json::Value remove_bypass(ConnectorHost& host, const CloudflareSettings& settings,
                          const json::Value& args, std::stop_token stop) {
  const std::string host_name = cloudflare_host_name(args, settings);
  const HostedAppKind kind = cloudflare_host_kind(args);
  // Set when the host also has a bypass of a different kind, which will remain after this removal.
  bool other_kind = false;
  for (const json::Value& bypass : cloudflare_bypass_apps(host, settings, host_name, stop)) {
    if (bypass_kind(bypass) != kind) other_kind = true;
  }
  // Without a bypass of another kind, the host's route must itself require Access before this one
  // may go. With another kind remaining, the tunnel configuration is not read at all.
  if (!other_kind) {
    for (const json::Value& rule :
         cloudflare_ingress_rules(cloudflare_get_tunnel_config(host, settings, stop))) {
      const json::Value* hostname = rule.find("hostname");
      if (hostname != nullptr && hostname->is_string() &&
          hostname->as_string()->view() == host_name && !requires_access(rule)) {
        throw MessageError(fmt::format(
            "remove_bypass: `{}`'s route leaves Access to the edge; require it on the route first",
            host_name));
      }
    }
  }
  const std::optional<json::Value> bypass =
      cloudflare_find_bypass_app(host, settings, host_name, kind, stop);
  json::Value::Object answer;
  answer.insert_or_assign("host", json::Value(host_name));
  // Nothing to remove is an ordinary answer, without the `kind` member, so the call can be
  // repeated.
  if (!bypass) {
    answer.insert_or_assign("removed", json::Value(false));
    return json::Value(std::move(answer));
  }
  delete_app(host, settings, *bypass, stop);
  answer.insert_or_assign("kind", json::Value(kind_text(kind)));
  answer.insert_or_assign("removed", json::Value(true));
  return json::Value(std::move(answer));
}

}  // namespace norva::connectors::cloudflare
