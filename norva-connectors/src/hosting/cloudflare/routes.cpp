// Tunnel routes and their DNS records, the hosting overview, the connection test and the
// Turnstile check.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <initializer_list>
#include <utility>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/hosting/cloudflare/client.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors::cloudflare {

namespace {

// Counted in bytes; a token of exactly 2048 bytes still passes.
constexpr size_t kTurnstileTokenLimit = 2048;

// Tests plain ASCII, so the result doesn't depend on the locale and a negative char is simply not
// a digit.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// "http://localhost:{port}" or "http://127.0.0.1:{port}", a port of 1 to 65535, at most one "/"
// after it.
bool is_local_service(std::string_view service) noexcept {
  constexpr std::string_view kScheme = "http://";
  if (!service.starts_with(kScheme)) return false;
  service.remove_prefix(kScheme.size());
  if (service.starts_with("localhost:")) {
    service.remove_prefix(10);
  } else if (service.starts_with("127.0.0.1:")) {
    service.remove_prefix(10);
  } else {
    // Any other host, and a host without a port, ends here: the tunnel may only be pointed at this
    // machine.
    return false;
  }
  if (service.ends_with('/')) service.remove_suffix(1);
  if (service.empty() || service.size() > 5) return false;
  uint32_t port = 0;
  for (char c : service) {
    // This also turns away a path, a query or a second "/" that was short enough to get this far.
    if (!is_digit(c)) return false;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  return port >= 1 && port <= 65535;
}

// Builds one ingress rule: the host name, the local service and, when Access is required, an
// `originRequest.access` object that makes the tunnel itself check the Access token against this
// team and audience. Members go in by name, in key order.
json::Value route_rule(std::string_view host_name, std::string_view service,
                       const CloudflareSettings& settings, std::string_view audience,
                       bool access_required) {
  json::Value::Object rule;
  rule.insert_or_assign("hostname", json::Value(host_name));
  // Without this block the rule has no `originRequest`, and requests reach the service with no
  // Access check by the tunnel. ensure_route allows that only for a host that has a bypass.
  if (access_required) {
    json::Value::Object access;
    access.insert_or_assign("audTag", json::Value(json::Array{json::Value(audience)}));
    access.insert_or_assign("required", json::Value(true));
    access.insert_or_assign("teamName", json::Value(settings.access_team));
    rule.insert_or_assign(
        "originRequest",
        json::Value(json::Value::Object{{"access", json::Value(std::move(access))}}));
  }
  rule.insert_or_assign("service", json::Value(service));
  return json::Value(std::move(rule));
}

// The comparison is exact, letter case included. A rule with no `hostname`, such as the catch-all,
// matches no host, which is what keeps it in the list when a host's rules are taken out.
bool names_host(const json::Value& rule, std::string_view host_name) {
  const json::Value* hostname = rule.find("hostname");
  return hostname != nullptr && hostname->is_string() && hostname->as_string()->view() == host_name;
}

// The ingress list with the host's rules taken out and, when given, `rule` in the place of the
// first of them (or just before the catch-all).
json::Array upsert_ingress_rule(const json::Value& config, std::string_view host_name,
                                std::optional<json::Value> rule) {
  // A list of its own, so its rules can be moved out below while `config` stays whole for the
  // caller to send back.
  json::Array rules = cloudflare_ingress_rules(config);
  std::optional<size_t> place;
  json::Array kept;
  for (json::Value& existing : rules) {
    if (names_host(existing, host_name)) {
      // The place is counted in `kept`, not in `rules`, so it stays right after the host's rules
      // are dropped. Later duplicates are dropped too, but don't move it.
      if (!place) place = kept.size();
      continue;
    }
    kept.push_back(std::move(existing));
  }
  if (rule) {
    // The last kept rule is taken to be the catch-all, and nothing may go after it because the
    // tunnel uses the first rule that matches. From [a, host, b, catch-all], `kept` is [a, b,
    // catch-all], `place` is 1 and `last` is 2, so the new rule goes back in at 1. For a new host
    // there is no place, and it goes in at 2.
    const size_t last = kept.empty() ? 0 : kept.size() - 1;
    // A place beyond `last` means the host's old rule stood after the catch-all; the new one then
    // goes in front of it.
    const size_t at = place && *place <= last ? *place : last;
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), std::move(*rule));
  }
  return kept;
}

// Sends the whole config back with only `ingress` exchanged, since the PUT replaces what the
// tunnel has. The other members of `config` must therefore be those just read, or they would be
// lost.
void put_tunnel_ingress(ConnectorHost& host, const CloudflareSettings& settings, json::Value config,
                        json::Array ingress, const std::stop_token& stop) {
  // A config that is null or otherwise not an object has no members to keep, and as_object() below
  // needs one.
  if (!config.is_object()) config = json::Value::object();
  config.as_object()->insert_or_assign("ingress", json::Value(std::move(ingress)));
  const json::Value body(json::Value::Object{{"config", std::move(config)}});
  cloudflare_send(host, settings.api_token, "PUT", tunnel_config_path(settings), &body, stop);
}

// Compares the two things a caller of ensure_route chooses, the service text and whether Access is
// required. The service must be the same text, so a "/" at the end counts as a difference.
bool rule_matches(const json::Value& rule, std::string_view service, bool access_required) {
  const json::Value* text = rule.find("service");
  if (text == nullptr || !text->is_string() || text->as_string()->view() != service) return false;
  return requires_access(rule) == access_required;
}

// Asks for the records of exactly this name, of whatever type, so a record that would stand in the
// way of a new CNAME is found as well. An answer that isn't a list counts as no records.
json::Array find_dns_records(ConnectorHost& host, const CloudflareSettings& settings,
                             std::string_view host_name, const std::stop_token& stop) {
  json::Value result = cloudflare_send(
      host, settings.api_token, "GET",
      fmt::format("/zones/{}/dns_records?name={}", settings.zone_id, host_name), nullptr, stop);
  if (json::Array* records = result.as_array()) return std::move(*records);
  return {};
}

// Exact text again; a record with no `content`, or one that isn't a string, points nowhere.
bool points_at(const json::Value& record, std::string_view target) {
  const json::Value* content = record.find("content");
  return content != nullptr && content->is_string() && content->as_string()->view() == target;
}

// Finds the host's first rule, or null when there is none or the config has no ingress list. The
// pointer leads into `config`, so it is good only while that value lives and isn't changed.
const json::Value* config_rule_for(const json::Value& config, std::string_view host_name) {
  const json::Value* ingress = config.find("ingress");
  if (ingress == nullptr || !ingress->is_array()) return nullptr;
  for (const json::Value& rule : *ingress->as_array()) {
    if (names_host(rule, host_name)) return &rule;
  }
  return nullptr;
}

// The shape test_connection answers with when a check fails: `ok` false beside the error text.
json::Value failed(std::string error) {
  json::Value::Object result;
  result.insert_or_assign("error", json::Value(std::move(error)));
  result.insert_or_assign("ok", json::Value(false));
  return json::Value(std::move(result));
}

// Needs a suffix that begins with its dot: ".example.com" gives "example.com".
std::string suffix_without_dot(const CloudflareSettings& settings) {
  return settings.host_suffix.substr(1);
}

// A member of a listed element as read from the answer: a string (a view into the answer, or
// into its own scratch when the string had escapes) or any other value; absent until read. A
// member given twice keeps its last value, as in a parsed answer.
struct ReadMember {
  // Tells a member that was given as null from one that never came; put() leaves the slot alone
  // only for the latter.
  bool present = false;
  // The view may point into `scratch` or into the answer being read, so it must be used before
  // either goes away. The callers use it before the element's callback returns.
  std::optional<std::string_view> text;
  std::string scratch;
  // Holds the value only when it isn't a string; when `text` is set, that one counts.
  json::Value other;

  void read(json::Reader& reader) {
    present = true;
    // Strings take the path without a tree; looking at the next character is enough to choose, and
    // takes nothing from the reader.
    if (reader.peek_ws() == '"') {
      text = reader.read_string(scratch);
      // An earlier non-string value of the same key is let go, so that only the last one given
      // remains.
      if (!other.is_null()) other = json::Value();
    } else {
      // The same rule the other way round: an older string must go, or put() would prefer it to
      // the newer value.
      text.reset();
      other = reader.read_value();
    }
  }
  // A copy of the member in `slot`, which stays null without it.
  void put(json::Value& slot) const {
    // The string is tested first because `present` is set for strings as well.
    if (text) {
      slot.set_string(*text);
    } else if (present) {
      slot = other;
    }
  }
};

// Reads the member `key` into the slot named so in `slots`; false when no slot has that name.
bool read_slot(json::Reader& reader, std::string_view key,
               std::initializer_list<std::pair<std::string_view, ReadMember*>> slots) {
  for (const auto& [name, slot] : slots) {
    if (key == name) {
      // The value is read only on a match. On false the reader still stands before it, so the
      // caller of the callback has to deal with it.
      slot->read(reader);
      return true;
    }
  }
  return false;
}

// A ResultReader that keeps its elements in `into`, reading each with `element`.
ResultReader results_into(json::Array& into, std::function<void(json::Reader&)> element) {
  // The two lambdas below hold `into` by reference, so the array must outlive the returned reader
  // and stay where it is while pages are read.
  ResultReader results;
  results.element = std::move(element);
  results.kept = [&into] { return into.size(); };
  // Cuts the array back to its first `n` entries, which takes back whatever was added after a
  // count got from `kept`. `n` must not be more than the current size.
  results.keep_first = [&into](size_t n) {
    into.erase(into.begin() + static_cast<std::ptrdiff_t>(n), into.end());
  };
  return results;
}

}  // namespace

// Publishes a local service under a host name. All checks of the arguments, the Access application
// and the bypass come before the first write; then the tunnel rule is put and read back, and only
// then is the DNS record made, so a new name doesn't lead to the tunnel before its rule is there.
// Running it again with the same arguments replaces the rule and leaves a matching record as it
// is.
json::Value ensure_route(ConnectorHost& host, const CloudflareSettings& settings,
                         const json::Value& args, std::stop_token stop) {
  const std::string host_name = cloudflare_host_name(args, settings);
  const std::optional<std::string> service = text_arg(args, "service");
  if (!service) throw MessageError("provide `service`, like http://localhost:8101");
  if (!is_local_service(*service)) {
    throw MessageError(
        "ensure_route: `service` must be a local http address, like http://localhost:8101");
  }
  // The application has to exist first: its audience tag goes into the rule, and without an
  // application the edge would ask nobody to log in.
  const std::optional<json::Value> app =
      cloudflare_find_access_app(host, settings, host_name, stop);
  if (!app) {
    throw MessageError(
        fmt::format("ensure_route: `{}` has no Access application; create it first", host_name));
  }
  const json::Value* audience = app->find("aud");
  if (audience == nullptr || !audience->is_string()) {
    throw MessageError("the Access application has no audience tag");
  }
  json::Value config = cloudflare_get_tunnel_config(host, settings, stop);
  const json::Value* required = args.find("accessRequired");
  // Access is required unless the caller plainly says false: a missing argument, or one that
  // doesn't read as a boolean, counts as true.
  const bool access_required = required == nullptr || required->as_bool().value_or(true);
  if (!access_required &&
      !cloudflare_find_bypass_app(host, settings, host_name, std::nullopt, stop)) {
    throw MessageError(fmt::format(
        "ensure_route: `{}` has no bypass; the tunnel only leaves Access to the edge for a host "
        "with one",
        host_name));
  }
  // The new list is built while `config` is still whole; the next call moves `config` away.
  json::Array ingress = upsert_ingress_rule(
      config, host_name,
      route_rule(host_name, *service, settings, audience->as_string()->view(), access_required));
  put_tunnel_ingress(host, settings, std::move(config), std::move(ingress), stop);

  // The update is judged by what the tunnel now holds, not by the answer to the PUT.
  const json::Value reread = cloudflare_get_tunnel_config(host, settings, stop);
  const json::Value* rule = config_rule_for(reread, host_name);
  if (rule == nullptr || !rule_matches(*rule, *service, access_required)) {
    throw MessageError(
        fmt::format("ensure_route: the tunnel's config does not hold `{}`'s route after the update",
                    host_name));
  }

  const std::string target = tunnel_target(settings);
  const json::Array records = find_dns_records(host, settings, host_name, stop);
  // An existing record is never overwritten. If it already points at this tunnel there is nothing
  // to do; if it points elsewhere, the caller must remove it, since it may serve something else.
  if (!records.empty()) {
    if (!points_at(records.front(), target)) {
      throw MessageError(
          fmt::format("ensure_route: `{}` already has a DNS record pointing at {}; remove it first",
                      host_name, json::to_string(member_or_null(records.front(), "content"))));
    }
  } else {
    json::Value::Object record;
    record.insert_or_assign("comment", json::Value("managed by Norva"));
    record.insert_or_assign("content", json::Value(target));
    record.insert_or_assign("name", json::Value(host_name));
    // A tunnel's target name works only through Cloudflare's proxy, so the record has to be
    // proxied.
    record.insert_or_assign("proxied", json::Value(true));
    record.insert_or_assign("type", json::Value("CNAME"));
    const json::Value body(std::move(record));
    cloudflare_send(host, settings.api_token, "POST",
                    fmt::format("/zones/{}/dns_records", settings.zone_id), &body, stop);
  }
  json::Value::Object result;
  result.insert_or_assign("host", json::Value(host_name));
  result.insert_or_assign("service", json::Value(*service));
  return json::Value(std::move(result));
}

// Undoes ensure_route in the same order, the tunnel rule first and then DNS. Each half is done
// only if there is something to remove, so a second call succeeds and reports false for both.
json::Value remove_route(ConnectorHost& host, const CloudflareSettings& settings,
                         const json::Value& args, std::stop_token stop) {
  const std::string host_name = cloudflare_host_name(args, settings);
  json::Value config = cloudflare_get_tunnel_config(host, settings, stop);
  bool route_removed = false;
  // With no rule for the host the config isn't written at all.
  if (config_rule_for(config, host_name) != nullptr) {
    // Passing no rule takes out all of the host's rules, duplicates included, and puts nothing in
    // their place.
    json::Array ingress = upsert_ingress_rule(config, host_name, std::nullopt);
    put_tunnel_ingress(host, settings, std::move(config), std::move(ingress), stop);
    // The fresh config is a temporary that lasts to the end of this condition, so the pointer into
    // it may be compared with null here but not kept.
    if (config_rule_for(cloudflare_get_tunnel_config(host, settings, stop), host_name) != nullptr) {
      throw MessageError(
          fmt::format("remove_route: the tunnel's config still holds `{}`'s route after the update",
                      host_name));
    }
    route_removed = true;
  }
  bool dns_removed = false;
  const std::string target = tunnel_target(settings);
  for (const json::Value& record : find_dns_records(host, settings, host_name, stop)) {
    // Only records that lead to this tunnel are deleted; one of the same name that points
    // elsewhere is left alone and doesn't count as removed.
    if (!points_at(record, target)) continue;
    const json::Value* id = record.find("id");
    if (id == nullptr || !id->is_string()) throw MessageError("a DNS record with no id");
    cloudflare_send(
        host, settings.api_token, "DELETE",
        fmt::format("/zones/{}/dns_records/{}", settings.zone_id, id->as_string()->view()), nullptr,
        stop);
    dns_removed = true;
  }
  json::Value::Object result;
  result.insert_or_assign("dnsRemoved", json::Value(dns_removed));
  result.insert_or_assign("host", json::Value(host_name));
  result.insert_or_assign("routeRemoved", json::Value(route_removed));
  return json::Value(std::move(result));
}

// Fills four lists from three sources: the tunnel's config, the zone's CNAME records and the
// Access applications, which are read twice, once for `access` and once for `bypass`. Any failed
// request throws, so there is no partial answer.
json::Value list_hosting(ConnectorHost& host, const CloudflareSettings& settings,
                         std::stop_token stop) {
  // The listings run to thousands of entries. The long answers (the applications and the DNS
  // records) are read in one pass each, member by member, without building their trees; what an
  // entry needs of its element is read as it comes, and the entry is made when the element ends.
  // The answer is built in place in one arena that it owns (every member put under an
  // object_in_arena keeps its blocks there), and each entry gets room for its members, then the
  // members in key order, each after the last: no member is searched for or moved, and dropping
  // the answer frees a few blocks instead of every node. A reference to an entry or a member is
  // held only until the next one of the same array or object goes in.
  const std::string& suffix = settings.host_suffix;
  auto under_suffix = [&](const json::Value* member) {
    return member != nullptr && member->is_string() && member->as_string()->ends_with(suffix);
  };
  auto is_managed = [](const ReadMember& name) {
    return name.text && name.text->starts_with(kNamePrefix);
  };
  // A copy of `member` in `slot`, a null member there without one.
  auto put = [](json::Value& slot, const json::Value* member) {
    if (member != nullptr) slot = *member;
  };
  std::string scratch;  // keys and dropped strings

  // The lists and the suffix are all put in before the first page is read. After that `out` gets
  // no new members, so the array references taken below stay good.
  json::Value out = json::Value::object_in_arena();
  out.as_object()->reserve(5);
  for (std::string_view key : {"access", "bypass", "dns", "routes"}) {
    out[key] = json::Value::array();
  }
  out["suffix"] = suffix_without_dot(settings);

  {
    json::Array& access = *out["access"].as_array();
    auto read_app = [&](json::Reader& reader) {
      ReadMember id, aud, domain, name;
      read_members(reader, scratch, [&](std::string_view key) {
        return read_slot(reader, key,
                         {{"id", &id}, {"aud", &aud}, {"domain", &domain}, {"name", &name}});
      });
      // The members may come in any order, so an element can be judged only after all of it is
      // read. With the suffix ".example.com", "app.example.com" is listed here, while
      // "app.example.com/healthz" doesn't end in the suffix and is left to the bypass list.
      if (!domain.text || !domain.text->ends_with(suffix)) return;
      json::Value& entry = access.emplace_back(json::Value::object());
      entry.as_object()->reserve(5);
      // Naming the member creates it as null, and put() fills it only if the application had it,
      // so every entry has the same five keys.
      id.put(entry["appId"]);
      aud.put(entry["aud"]);
      entry["host"].set_string(*domain.text);
      entry["managed"] = is_managed(name);
      name.put(entry["name"]);
    };
    cloudflare_read_pages(host, settings.api_token, access_apps_path(settings), stop,
                          results_into(access, read_app));
  }

  // The catch-all the ingress list may lack names no host, so it would not be listed anyway.
  {
    const json::Value tunnel = cloudflare_send_envelope(host, settings.api_token, "GET",
                                                        tunnel_config_path(settings), stop);
    // This call gives the whole envelope, so the config lies one level down, under `result`. Each
    // step may be missing, and a tunnel without an ingress list just leaves `routes` empty.
    const json::Value* result = tunnel.find("result");
    const json::Value* config = result != nullptr ? result->find("config") : nullptr;
    const json::Value* ingress = config != nullptr ? config->find("ingress") : nullptr;
    if (ingress != nullptr && ingress->is_array()) {
      json::Array& routes = *out["routes"].as_array();
      routes.reserve(ingress->as_array()->size());
      for (const json::Value& rule : *ingress->as_array()) {
        const json::Value* hostname = rule.find("hostname");
        if (!under_suffix(hostname)) continue;
        json::Value& entry = routes.emplace_back(json::Value::object());
        entry.as_object()->reserve(3);
        entry["accessRequired"] = requires_access(rule);
        entry["host"] = *hostname;
        put(entry["service"], rule.find("service"));
      }
    }
  }

  {
    const std::string target = tunnel_target(settings);
    json::Array& dns = *out["dns"].as_array();
    cloudflare_read_pages(
        host, settings.api_token,
        fmt::format("/zones/{}/dns_records?per_page=5000&type=CNAME", settings.zone_id), stop,
        results_into(dns, [&](json::Reader& reader) {
          ReadMember name, content;
          read_members(reader, scratch, [&](std::string_view key) {
            return read_slot(reader, key, {{"name", &name}, {"content", &content}});
          });
          if (!name.text || !name.text->ends_with(suffix)) return;
          json::Value& entry = dns.emplace_back(json::Value::object());
          entry.as_object()->reserve(2);
          entry["host"].set_string(*name.text);
          // Both sides are optional, so a record whose `content` is missing or not a string
          // compares unequal and gives false.
          entry["toTunnel"] = content.text == std::optional<std::string_view>(target);
        }));
  }

  {
    json::Array& bypass = *out["bypass"].as_array();
    // Shared by all elements so its storage is used again; that is why each element has to clear
    // it first.
    std::vector<std::string> paths;  // of the element under way
    cloudflare_read_pages(
        host, settings.api_token, access_apps_path(settings), stop,
        results_into(bypass, [&](json::Reader& reader) {
          ReadMember id, domain, name;
          paths.clear();
          read_members(reader, scratch, [&](std::string_view key) {
            // `destinations` is a list, which a slot can't take apart, so it is read here. The
            // nested read_members uses the same `scratch` as the outer one, so `key` must not be
            // looked at once that has begun.
            if (key == "destinations") {
              // Each destination's `uri` after its first "/", as a path.
              paths.clear();
              // Not a list: nothing has been taken from the reader, and false treats the member
              // like one with an unknown name.
              if (reader.peek_ws() != '[') return false;
              reader.begin_array("a sequence");
              bool first = true;
              while (reader.next_element(first)) {
                ReadMember uri;
                read_members(reader, scratch, [&](std::string_view destination_key) {
                  return read_slot(reader, destination_key, {{"uri", &uri}});
                });
                if (!uri.text) continue;
                // "app.example.com/api/v1" gives "/api/v1". A `uri` without a "/" covers no path
                // of its own and is passed over.
                const size_t at = uri.text->find('/');
                if (at == std::string_view::npos) continue;
                paths.push_back("/" + std::string(uri.text->substr(at + 1)));
              }
              reader.end_array();
              return true;
            }
            return read_slot(reader, key, {{"id", &id}, {"domain", &domain}, {"name", &name}});
          });
          // Unlike the `access` list, which shows every application under the suffix and marks the
          // managed ones, this one holds managed applications only.
          if (!is_managed(name) || !domain.text) return;
          const std::string lower = ascii_lower(*domain.text);
          // A bypass is told by the path in its domain. "App.example.com/healthz" is lowered and
          // cut at the "/", and "app.example.com" must then end in the suffix; a domain without a
          // path is not a bypass.
          const size_t slash = lower.find('/');
          if (slash == std::string::npos ||
              !std::string_view(lower).substr(0, slash).ends_with(suffix)) {
            return;
          }
          json::Value& entry = bypass.emplace_back(json::Value::object());
          entry.as_object()->reserve(4);
          id.put(entry["appId"]);
          entry["host"] = std::string_view(lower).substr(0, slash);
          entry["kind"] = kind_text(bypass_kind(*name.text));
          json::Array& listed = *(entry["paths"] = json::Value::array()).as_array();
          listed.reserve(paths.size());
          for (const std::string& path : paths) listed.emplace_back().set_string(path);
        }));
  }
  return out;
}

// Tries each thing the other calls depend on: the settings, the token, the tunnel, the zone and
// the applications. The first failure ends it and becomes the `error` text of an ordinary answer.
json::Value test_connection(ConnectorHost& host, std::stop_token stop) {
  try {
    // Read inside the try, so that missing settings are reported as a failed test too.
    const CloudflareSettings settings = cloudflare_settings(host, stop);
    cloudflare_send(host, settings.api_token, "GET", "/user/tokens/verify", nullptr, stop);
    cloudflare_get_tunnel_config(host, settings, stop);
    cloudflare_send(host, settings.api_token, "GET", fmt::format("/zones/{}", settings.zone_id),
                    nullptr, stop);
    cloudflare_list_access_apps(host, settings, stop);
    json::Value::Object result;
    result.insert_or_assign("ok", json::Value(true));
    result.insert_or_assign("suffix", json::Value(suffix_without_dot(settings)));
    return json::Value(std::move(result));
  } catch (const inference::InferenceCancelled&) {
    // A cancelled call must not look like a broken connection, so this handler has to stand before
    // the general one.
    throw;
  } catch (const std::exception& e) {
    return failed(chain_text(e));
  }
}

// Asks Cloudflare whether a widget token is good, and reports success only if it was also solved
// on one of our hosts. A refused token is an answer, not an error; exceptions are for missing
// settings, bad arguments and a failed request.
json::Value verify_turnstile(ConnectorHost& host, const CloudflareSettings& settings,
                             const json::Value& args, std::stop_token stop) {
  constexpr std::string_view kSecretKey = "cloudflare_turnstile_secret";
  const std::optional<std::string> secret =
      read_connector_setting(host, kSecretKey, {}, host.host_environment(), stop);
  if (!secret) {
    throw MessageError(
        fmt::format("Cloudflare: `{}` is not set, so Turnstile can't be checked.", kSecretKey));
  }
  const std::optional<std::string> token = text_arg(args, "response");
  if (!token) throw MessageError("provide `response`, the widget's token");
  if (token->size() > kTurnstileTokenLimit) {
    throw MessageError("verify_turnstile: `response` is too long to be a Turnstile token");
  }
  json::Value::Object body;
  if (const std::optional<std::string> ip = text_arg(args, "remoteip")) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The bytes aren't used;
    // inet_pton only tells whether the text is an address.
    unsigned char address[16];
    if (inet_pton(AF_INET, ip->c_str(), address) == 1 ||
        inet_pton(AF_INET6, ip->c_str(), address) == 1) {
      // The address is an optional hint, so a text that isn't one is left out and the check goes
      // on without it.
      body.insert_or_assign("remoteip", json::Value(*ip));
    }
  }
  body.insert_or_assign("response", json::Value(*token));
  body.insert_or_assign("secret", json::Value(*secret));

  ConnectorHttpRequest request;
  request.method = "POST";
  request.url = std::string(kTurnstileVerifyUrl);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::to_string(json::Value(std::move(body)));
  HttpReply reply;
  try {
    reply = host.host_connector_http_client(request, stop);
  } catch (const chat::HostError&) {
    // The client may report a stopped request as a host error, so the stop token decides which of
    // the two the caller sees.
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    throw;
  }
  const json::Value answer = parse_or_null(reply.body);  // not JSON: every member absent
  const json::Value* hostname = answer.find("hostname");
  const std::string named = hostname != nullptr && hostname->is_string()
                                ? ascii_lower(hostname->as_string()->view())
                                : "";
  const json::Value* success = answer.find("success");
  // Cloudflare's `success` alone isn't enough: a token solved on another site's host name would
  // pass it. Since the suffix begins with a dot, "app.example.com" ends in ".example.com" but
  // "badexample.com" doesn't.
  const bool confirmed = success != nullptr && success->as_bool() == std::optional<bool>(true) &&
                         std::string_view(named).ends_with(settings.host_suffix);
  json::Value::Object result;
  result.insert_or_assign("action", member_or_null(answer, "action"));
  result.insert_or_assign("codes", member_or_null(answer, "error-codes"));
  result.insert_or_assign("hostname", json::Value(named));
  result.insert_or_assign("success", json::Value(confirmed));
  return json::Value(std::move(result));
}

}  // namespace norva::connectors::cloudflare
