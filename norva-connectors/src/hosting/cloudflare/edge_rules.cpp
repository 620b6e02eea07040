// The zone's edge rules: a rate limit in front of the sign-in paths and the redirect of a bare
// address to its home page, each kept by its own `ref` in its phase's entry-point ruleset.
//
// Every path is checked against the edge-path form (letters, digits, "-", ".", "/", "_") before
// it is put between the quotes of a rules-language expression, so no argument can end a string
// early or add to an expression.
#include <fmt/format.h>

#include <algorithm>

#include "norva-connectors/src/hosting/cloudflare/client.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors::cloudflare {

namespace {

constexpr std::string_view kRateLimitPhase = "http_ratelimit";
constexpr std::string_view kRedirectPhase = "http_request_dynamic_redirect";
// The refs are how a later run finds the rules it wrote. With a changed ref, the old rule would be
// kept as a foreign one and a second added beside it.
constexpr std::string_view kSignInRef = "norva_guide_sign_in";
constexpr std::string_view kHomeRef = "norva_guide_home";
constexpr std::string_view kChallenge = "managed_challenge";
constexpr size_t kMostPaths = 20;
constexpr size_t kLongestPath = 200;
constexpr size_t kLongestExpression = 4096;
// The message in read_plan spells this list out by hand, so the two must change together. The
// default period of EdgeRulePlan has to be one of these too, or a plan without `period` would be
// refused.
constexpr uint64_t kPeriods[] = {10, 60, 120, 300, 600, 3600};

struct EdgeRulePlan {
  std::vector<std::string> paths;
  std::optional<std::string> home;
  uint64_t requests = 5;
  uint64_t period = 10;
};

// Adds the quotes and escapes nothing, so the text must hold no quote or backslash. Plan paths
// meet this through is_edge_path.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The text as a debug string without its quotes: backslash, both quotes and control characters
// escaped.
std::string debug_text(std::string_view text) {
  const std::string quoted_text = json::debug_quoted(text);
  std::string out;
  // Drops the outer quotes and escapes the single quote, which is added here: /it's becomes
  // /it\'s.
  for (char c : std::string_view(quoted_text).substr(1, quoted_text.size() - 2)) {
    if (c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// "/" alone passes, as the rule on a trailing slash starts at two characters; "/signin/" and
// "/a//b" fail. Both callers refuse "/" themselves, each with its own reason. Only ASCII passes,
// so for an accepted path the byte count is the character count.
bool is_edge_path(std::string_view path) noexcept {
  if (path.empty() || path.size() > kLongestPath || !path.starts_with('/') ||
      path.find("//") != std::string_view::npos || (path.size() > 1 && path.ends_with('/'))) {
    return false;
  }
  for (char c : path) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

void check_edge_rule_path(std::string_view argument, std::string_view path) {
  if (is_edge_path(path)) return;
  throw MessageError(fmt::format(
      "ensure_edge_rules: `{}` has `{}`, which is not a path the edge rules take: it starts with "
      "/, does not end with one or hold //, is at most {} characters, and holds only letters, "
      "digits, /, -, _ and .",
      argument, debug_text(path), kLongestPath));
}

// An absent value, one that is not a number, and a number as_u64 gives no value for all fall back
// silently. A 0 is returned as it is and left to the range check in read_plan.
uint64_t unsigned_or(const json::Value& args, std::string_view key, uint64_t fallback) {
  const json::Value* value = args.find(key);
  if (value == nullptr || !value->is_number()) return fallback;
  return value->as_u64().value_or(fallback);
}

std::string sign_in_paths_expression(const std::vector<std::string>& paths) {
  std::string terms;
  for (const std::string& path : paths) {
    if (!terms.empty()) terms += " or ";
    terms += "http.request.uri.path wildcard " + in_quotes(path);
    terms += " or http.request.uri.path wildcard " + in_quotes(path + "/*");
  }
  return "(" + terms + ")";
}

std::string home_redirect_expression(const CloudflareSettings& settings) {
  const std::string& s = settings.host_suffix;
  std::string reserved;
  for (std::string_view label : {"portal", "www", "api", "admin"}) {
    if (!reserved.empty()) reserved += ' ';
    reserved += in_quotes(std::string(label) + s);
  }
  return "(http.host wildcard " + in_quotes("*" + s) + " and not http.host in {" + reserved +
         "} and not http.host wildcard " + in_quotes("*-companions" + s) +
         " and http.request.uri.path eq " + in_quotes("/") + ")";
}

// Checks the whole plan without a request to the host, so a bad argument is refused before
// anything is read or written.
EdgeRulePlan read_plan(const json::Value& args) {
  EdgeRulePlan plan;
  plan.requests = unsigned_or(args, "requests", plan.requests);
  plan.period = unsigned_or(args, "period", plan.period);
  const bool known_period =
      std::find(std::begin(kPeriods), std::end(kPeriods), plan.period) != std::end(kPeriods);
  if (plan.requests < 1 || plan.requests > 1000 || !known_period) {
    throw MessageError(
        "ensure_edge_rules: `requests` is 1 to 1000, and `period` one of 10, 60, 120, 300, 600 "
        "or 3600 seconds");
  }
  const json::Value* paths = args.find("paths");
  const std::string must_name =
      R"(ensure_edge_rules: the plan must name the sign-in paths to rate-limit in `paths`, like ["/signin"])";
  const std::string must_be_list = "ensure_edge_rules: `paths` must be a list of paths";
  if (paths == nullptr || paths->is_null()) throw MessageError(must_name);
  if (!paths->is_array()) throw MessageError(must_be_list);
  if (paths->as_array()->empty()) throw MessageError(must_name);
  if (paths->as_array()->size() > kMostPaths) {
    throw MessageError(
        fmt::format("ensure_edge_rules: `paths` names at most {} paths", kMostPaths));
  }
  for (const json::Value& item : *paths->as_array()) {
    if (!item.is_string()) throw MessageError(must_be_list);
    const std::string_view path = item.as_string()->view();
    check_edge_rule_path("paths", path);
    // This needs its own check because is_edge_path accepts "/".
    if (path == "/") {
      throw MessageError(
          "ensure_edge_rules: `paths` cannot name `/`, which would cover only the bare address");
    }
    // The comparison is exact, so "/signin" and "/SignIn" count as two paths.
    if (std::find(plan.paths.begin(), plan.paths.end(), path) != plan.paths.end()) {
      throw MessageError(fmt::format("ensure_edge_rules: `paths` names `{}` twice", path));
    }
    plan.paths.emplace_back(path);
  }
  // The count and length limits alone do not keep the expression short enough. Each path appears
  // twice and costs 72 characters plus twice its length, so 20 paths of 200 characters would come
  // to 9518 with the joining words and brackets. At 20 paths the average length can be about 64.
  if (sign_in_paths_expression(plan.paths).size() > kLongestExpression) {
    throw MessageError(
        "ensure_edge_rules: `paths` is too long for one rule: name fewer or shorter paths");
  }
  const json::Value* home = args.find("home");
  // A null `home` counts as an absent one. Either leaves plan.home empty, which makes
  // ensure_edge_rules remove an existing redirect rather than leave it alone.
  if (home != nullptr && !home->is_null()) {
    if (!home->is_string()) throw MessageError("ensure_edge_rules: `home` must be a path");
    check_edge_rule_path("home", home->as_string()->view());
    if (home->as_string()->view() == "/") {
      throw MessageError(
          "ensure_edge_rules: `home` cannot be `/`, the bare address it redirects from");
    }
    plan.home = home->as_string()->str();
  }
  return plan;
}

std::string ruleset_path(const CloudflareSettings& settings, std::string_view phase) {
  return fmt::format("/zones/{}/rulesets/phases/{}/entrypoint", settings.zone_id, phase);
}

json::Array get_ruleset_rules(ConnectorHost& host, const CloudflareSettings& settings,
                              std::string_view phase, const std::stop_token& stop) {
  json::Value result(nullptr);
  try {
    result = cloudflare_send(host, settings.api_token, "GET", ruleset_path(settings, phase),
                             nullptr, stop);
  } catch (const ConnectorError& e) {
    // A 404 means the phase has no entry-point ruleset yet, so it reads as an empty list. Every
    // other failure must go on to the caller: taken for an empty list, it would make the following
    // PUT wipe the zone's other rules of this phase.
    if (e.kind() == ConnectorErrorKind::Http && e.status() == 404) return {};
    throw;
  }
  json::Value* rules = result.find("rules");
  if (rules != nullptr && rules->is_array()) return std::move(*rules->as_array());
  return {};
}

bool has_ref(const json::Value& rule, std::string_view ref) {
  const json::Value* value = rule.find("ref");
  return value != nullptr && value->is_string() && value->as_string()->view() == ref;
}

// Strips members that Cloudflare's answer carries but that are not sent back. The `id` stays, so
// an untouched rule remains the same rule after the PUT. A value that is not an object passes
// unchanged.
json::Value ruleset_rule_copy(json::Value rule) {
  if (json::Value::Object* members = rule.as_object()) {
    for (std::string_view key : {"version", "last_updated", "categories"}) members->erase(key);
  }
  return rule;
}

// Puts the rule where the first one with its ref stood, or at the end when there is none, and
// drops further ones with that ref: [A, ours, B, ours] becomes [A, new, B]. The others keep their
// order, which counts in a ruleset. The rule must be an object.
json::Array upsert_rule_by_ref(json::Array rules, json::Value rule, std::string_view ref) {
  json::Array out;
  bool placed = false;
  for (json::Value& existing : rules) {
    if (!has_ref(existing, ref)) {
      out.push_back(ruleset_rule_copy(std::move(existing)));
      continue;
    }
    // The new rule has been moved from by now, so a duplicate must be skipped before the lines
    // below touch it.
    if (placed) continue;
    // Taking over the old id makes this an update of the existing rule instead of a new one.
    if (const json::Value* id = existing.find("id")) rule.as_object()->insert_or_assign("id", *id);
    out.push_back(std::move(rule));
    placed = true;
  }
  if (!placed) out.push_back(std::move(rule));
  return out;
}

// The PUT replaces the phase's whole list, so the caller must pass the rules it wants to keep
// along with its own.
void put_rules(ConnectorHost& host, const CloudflareSettings& settings, std::string_view phase,
               json::Array rules, const std::stop_token& stop) {
  const json::Value body(json::Value::Object{{"rules", json::Value(std::move(rules))}});
  cloudflare_send(host, settings.api_token, "PUT", ruleset_path(settings, phase), &body, stop);
}

// Reads, changes and writes back the whole list. A change made elsewhere between the GET and the
// PUT is overwritten; within this process the lock held by the connector's run prevents that.
void put_ruleset(ConnectorHost& host, const CloudflareSettings& settings, std::string_view phase,
                 json::Value rule, std::string_view ref, const std::stop_token& stop) {
  put_rules(
      host, settings, phase,
      upsert_rule_by_ref(get_ruleset_rules(host, settings, phase, stop), std::move(rule), ref),
      stop);
}

// Requests are counted per client address within each Cloudflare data centre, so a client that
// reaches two of them has a separate count in each. The timeout of 0 sets no further penalty time
// after the limit is passed.
json::Value rate_limit_rule(const EdgeRulePlan& plan) {
  json::Value::Object ratelimit;
  ratelimit.insert_or_assign("characteristics", json::Value(json::Array{json::Value("cf.colo.id"),
                                                                        json::Value("ip.src")}));
  ratelimit.insert_or_assign("mitigation_timeout", json::Value(0));
  ratelimit.insert_or_assign("period", json::Value(plan.period));
  ratelimit.insert_or_assign("requests_per_period", json::Value(plan.requests));
  json::Value::Object rule;
  rule.insert_or_assign("action", json::Value(kChallenge));
  rule.insert_or_assign("description", json::Value("norva: sign-in, per IP"));
  rule.insert_or_assign("enabled", json::Value(true));
  rule.insert_or_assign("expression", json::Value(sign_in_paths_expression(plan.paths)));
  rule.insert_or_assign("ratelimit", json::Value(std::move(ratelimit)));
  rule.insert_or_assign("ref", json::Value(kSignInRef));
  return json::Value(std::move(rule));
}

json::Value redirect_rule(const CloudflareSettings& settings, std::string_view home) {
  json::Value::Object target;
  target.insert_or_assign("expression", json::Value("concat(" + in_quotes("https://") +
                                                    ", http.host, " + in_quotes(home) + ")"));
  json::Value::Object from;
  from.insert_or_assign("preserve_query_string", json::Value(true));
  from.insert_or_assign("status_code", json::Value(302));
  from.insert_or_assign("target_url", json::Value(std::move(target)));
  json::Value::Object rule;
  rule.insert_or_assign("action", json::Value("redirect"));
  rule.insert_or_assign(
      "action_parameters",
      json::Value(json::Value::Object{{"from_value", json::Value(std::move(from))}}));
  rule.insert_or_assign("description", json::Value("norva: a bare address goes to its home page"));
  rule.insert_or_assign("enabled", json::Value(true));
  rule.insert_or_assign("expression", json::Value(home_redirect_expression(settings)));
  rule.insert_or_assign("ref", json::Value(kHomeRef));
  return json::Value(std::move(rule));
}

}  // namespace

json::Value ensure_edge_rules(ConnectorHost& host, const json::Value& args, std::stop_token stop) {
  const EdgeRulePlan plan = read_plan(args);
  const CloudflareSettings settings = cloudflare_settings(host, stop);
  // The two phases are written one after the other with no rollback. If the redirect step fails,
  // the rate limit stays in place; running the operation again replaces it by its ref and adds no
  // second one.
  put_ruleset(host, settings, kRateLimitPhase, rate_limit_rule(plan), kSignInRef, stop);
  bool removed = false;
  if (plan.home) {
    put_ruleset(host, settings, kRedirectPhase, redirect_rule(settings, *plan.home), kHomeRef,
                stop);
  } else {
    // Without a home, the redirect of an earlier run is taken out and the phase's other rules are
    // kept in order.
    json::Array rules = get_ruleset_rules(host, settings, kRedirectPhase, stop);
    json::Array kept;
    for (json::Value& rule : rules) {
      if (has_ref(rule, kHomeRef)) {
        removed = true;
      } else {
        kept.push_back(ruleset_rule_copy(std::move(rule)));
      }
    }
    // With nothing to remove, the phase is only read and no PUT is sent.
    if (removed) put_rules(host, settings, kRedirectPhase, std::move(kept), stop);
  }
  json::Array paths;
  for (const std::string& path : plan.paths) paths.push_back(json::Value(path));
  json::Value::Object home;
  // `removed` is true only when the plan had no home and a redirect rule was found; replacing a
  // rule leaves it false.
  home.insert_or_assign("removed", json::Value(removed));
  home.insert_or_assign("rule", json::Value(kHomeRef));
  home.insert_or_assign("target", plan.home ? json::Value(*plan.home) : json::Value(nullptr));
  json::Value::Object result;
  result.insert_or_assign("action", json::Value(kChallenge));
  result.insert_or_assign("home", json::Value(std::move(home)));
  result.insert_or_assign("paths", json::Value(std::move(paths)));
  result.insert_or_assign("period", json::Value(plan.period));
  result.insert_or_assign("requests", json::Value(plan.requests));
  result.insert_or_assign("rule", json::Value(kSignInRef));
  return json::Value(std::move(result));
}

}  // namespace norva::connectors::cloudflare
