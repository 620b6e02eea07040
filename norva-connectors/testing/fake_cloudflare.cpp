/*
 * Plays the Cloudflare API and Turnstile on an httplib server, keeping apps, DNS records, rulesets
 * and the tunnel configuration in memory, so that what a connector writes it can read back.
 * `route` points a test host at the server. One handler then records each request, runs the test's
 * hook, tries the prepared failures and last picks an answer by path. A single mutex guards the
 * recorded requests, the hook, the failures and the stored state. Afterwards a test checks the
 * traffic through `lines` and `bodies`.
 */
#include "norva-connectors/testing/fake_cloudflare.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors::testing {

namespace {

// Cut from the front of a target before it is recorded or matched, so the paths below, the keys of
// `fail` and the output of `lines` go without it.
constexpr std::string_view kBase = "/client/v4";
constexpr std::string_view kApps = "/accounts/acct/access/apps";
constexpr std::string_view kRecords = "/zones/zone/dns_records";
constexpr std::string_view kRulesets = "/zones/zone/rulesets/phases/";

// The success shape of the API routes; `result_info` is present only when paging data is passed.
std::string envelope(json::Value result, std::optional<json::Value> info = std::nullopt) {
  json::Value::Object body;
  body.insert_or_assign("errors", json::Value::array());
  body.insert_or_assign("result", std::move(result));
  if (info) body.insert_or_assign("result_info", std::move(*info));
  body.insert_or_assign("success", json::Value(true));
  return json::to_string(json::Value(std::move(body)));
}

// Text that does not parse gives JSON null and no exception, so requests without a body can share
// the handler's parsing step.
json::Value parse_or_null(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return json::Value(nullptr);
  }
}

// Compares whole parts from their start: for the key `page`, `per_page=5&page=2` gives "2", not
// "5". The value comes back as sent, without percent-decoding, and a missing key looks the same as
// an empty value.
std::string query_value(std::string_view query, std::string_view key) {
  const std::string wanted = std::string(key) + "=";
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    if (part.starts_with(wanted)) return std::string(part.substr(wanted.size()));
    // After the last part, end is the query's size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return {};
}

// A missing member and one that is not a string both count as no match: the number 5 does not
// equal "5".
bool text_member_is(const json::Value& value, std::string_view key, std::string_view text) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() && member->as_string()->view() == text;
}

}  // namespace

// The handler captures `this`, so the object must stay at its address for as long as the server
// runs.
FakeCloudflare::FakeCloudflare()
    : server_([this](httplib::Server& s) {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
          std::string target = req.target;
          if (target.starts_with(kBase)) target.erase(0, kBase.size());
          FakeCloudflareRequest seen{req.method, target, req.get_header_value("Authorization"),
                                     req.body};
          // Copied under the lock but called after its release, so the hook may call `lines` or
          // `bodies`, or lock the mutex to change the stored state, without a deadlock. The
          // request is already recorded when the hook runs.
          std::function<void(const FakeCloudflareRequest&)> hook;
          {
            std::lock_guard<std::mutex> guard(mutex);
            requests.push_back(seen);
            hook = on_request;
          }
          if (hook) hook(seen);
          // Held until the handler returns, so concurrent requests change the stored state one
          // after another.
          std::lock_guard<std::mutex> guard(mutex);
          const std::string line = req.method + " " + target;
          // A prepared failure serves once. The first entry whose key begins the request line is
          // answered and removed, and the stored state stays as it was: the key "POST /zones"
          // catches a POST to "/zones/zone/dns_records".
          for (auto it = fail.begin(); it != fail.end(); ++it) {
            if (line.starts_with(it->first)) {
              res.status = it->second.first;
              res.set_content(it->second.second, "application/json");
              fail.erase(it);
              return;
            }
          }
          const size_t mark = target.find('?');
          // Without a "?" mark is npos, and substr then keeps the whole target.
          const std::string path = target.substr(0, mark);
          const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
          const json::Value body = parse_or_null(req.body);
          res.status = 200;
          auto reply = [&](json::Value result) {
            res.set_content(envelope(std::move(result)), "application/json");
          };
          if (path == "/turnstile/v0/siteverify") {
            // Goes out exactly as the test set it, without the API envelope.
            res.set_content(turnstile_answer, "application/json");
          } else if (path == "/accounts/acct/cfd_tunnel/tun/configurations") {
            if (req.method == "PUT") {
              const json::Value* config = body.find("config");
              // A PUT replaces the whole configuration. One without `config` stores null, which a
              // later GET shows as a null member; while nothing is stored, GET leaves the member
              // out.
              tunnel_config = config != nullptr ? *config : json::Value(nullptr);
              reply(json::Value::object());
            } else {
              json::Value::Object result;
              if (tunnel_config) result.insert_or_assign("config", *tunnel_config);
              reply(json::Value(std::move(result)));
            }
          } else if (path == kApps && req.method == "GET") {
            const std::string page_text = query_value(query, "page");
            const size_t page = page_text.empty() ? 1 : std::stoul(page_text);
            json::Array slice;
            // Pages count from 1: with 5 apps and a page_size of 2, page 2 holds indexes 2 and 3,
            // page 3 only index 4, and page 4 is empty.
            for (size_t i = (page - 1) * page_size; i < apps.size() && i < page * page_size; ++i) {
              slice.push_back(apps[i]);
            }
            // Rounds up, so 5 apps at 2 a page give (5 + 1) / 2 = 3 pages; an empty list still
            // counts as one page.
            const size_t pages = apps.empty() ? 1 : (apps.size() + page_size - 1) / page_size;
            json::Value::Object info;
            info.insert_or_assign("page", json::Value(page));
            info.insert_or_assign("total_pages", json::Value(pages));
            res.set_content(envelope(json::Value(std::move(slice)), json::Value(std::move(info))),
                            "application/json");
          } else if (path == kApps && req.method == "POST") {
            json::Value app = body;
            // Apps and DNS records draw on the same counter, so a test that creates both sees gaps
            // in each numbering. An `id` or `aud` in the body is overwritten.
            const int id = next_id_++;
            app.as_object()->insert_or_assign("id", json::Value(fmt::format("app-{}", id)));
            app.as_object()->insert_or_assign("aud", json::Value(fmt::format("aud-{}", id)));
            apps.push_back(app);
            reply(app);
          } else if (path.starts_with(std::string(kApps) + "/")) {
            const std::string id = path.substr(kApps.size() + 1);
            for (auto it = apps.begin(); it != apps.end(); ++it) {
              if (!text_member_is(*it, "id", id)) continue;
              if (req.method == "DELETE") {
                // This makes `it` invalid; the return after the branch leaves the loop before it
                // could be advanced.
                apps.erase(it);
                reply(json::Value::object());
              } else {
                // The body replaces the app as a whole, so members it leaves out are lost. Only
                // `id`, from the path, and `aud`, read from the old entry before it is
                // overwritten, carry over.
                json::Value app = body;
                app.as_object()->insert_or_assign("id", json::Value(id));
                app.as_object()->insert_or_assign("aud", member_or(*it, "aud"));
                *it = app;
                reply(app);
              }
              return;
            }
            res.status = 404;
            res.set_content(R"({"success":false,"errors":[{"message":"no such app"}]})",
                            "application/json");
          } else if (path == kRecords && req.method == "GET") {
            const std::string name = query_value(query, "name");
            const std::string type = query_value(query, "type");
            json::Array found;
            for (const json::Value& record : records) {
              // An absent filter arrives as empty text and lets each record through; when both are
              // given, both must match exactly.
              if (!name.empty() && !text_member_is(record, "name", name)) continue;
              if (!type.empty() && !text_member_is(record, "type", type)) continue;
              found.push_back(record);
            }
            reply(json::Value(std::move(found)));
          } else if (path == kRecords && req.method == "POST") {
            json::Value record = body;
            record.as_object()->insert_or_assign("id",
                                                 json::Value(fmt::format("rec-{}", next_id_++)));
            records.push_back(record);
            reply(record);
          } else if (path.starts_with(std::string(kRecords) + "/") && req.method == "DELETE") {
            const std::string id = path.substr(kRecords.size() + 1);
            for (auto it = records.begin(); it != records.end(); ++it) {
              if (text_member_is(*it, "id", id)) {
                records.erase(it);
                break;
              }
            }
            // Also the answer when no record had the id, unlike the app route, which gives 404.
            reply(json::Value::object());
          } else if (path.starts_with(kRulesets) && path.ends_with("/entrypoint")) {
            // 11 is the length of "/entrypoint", so what remains is the phase between the prefix
            // and that ending.
            const std::string phase =
                path.substr(kRulesets.size(), path.size() - kRulesets.size() - 11);
            if (req.method == "PUT") {
              const json::Value* rules = body.find("rules");
              // Replaces the phase's whole list. A missing or non-array `rules` stores an empty
              // list, after which GET answers 200 with no rules, where a phase without an entry
              // gets 404.
              rulesets[phase] =
                  rules != nullptr && rules->is_array() ? *rules->as_array() : json::Array();
              reply(json::Value::object());
            } else if (auto it = rulesets.find(phase); it != rulesets.end()) {
              reply(json::Value(json::Value::Object{{"rules", json::Value(it->second)}}));
            } else {
              res.status = 404;
              res.set_content(R"({"success":false,"errors":[{"message":"not found"}]})",
                              "application/json");
            }
          } else if (path == "/user/tokens/verify" || path == "/zones/zone") {
            reply(json::Value(json::Value::Object{{"status", json::Value("active")}}));
          } else {
            res.status = 404;
            res.set_content(R"({"success":false,"errors":[{"message":"no route"}]})",
                            "application/json");
          }
        };
        // httplib registers handlers by method, so the one handler is added four times; a PATCH
        // would not reach it.
        s.Get(".*", handle);
        s.Post(".*", handle);
        s.Put(".*", handle);
        s.Delete(".*", handle);
      }) {}

json::Value FakeCloudflare::member_or(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? *member : json::Value(nullptr);
}

// The ids `acct`, `zone` and `tun` are written into the handler's paths too; changed only here,
// requests built from them would end in the "no route" answer.
std::map<std::string, std::string, std::less<>> FakeCloudflare::settings() {
  return {{"cloudflare_host_suffix", "guide.example.org"},
          {"cloudflare_api_token", "tok"},
          {"cloudflare_account_id", "acct"},
          {"cloudflare_zone_id", "zone"},
          {"cloudflare_tunnel_id", "tun"},
          {"cloudflare_access_team", "team"},
          {"cloudflare_turnstile_secret", "sekrit"}};
}

void FakeCloudflare::route(TestConnectorHost& host) const {
  host.use_real_http(chat_host::ExtraCaBundle{});
  host.reroute.emplace_back(std::string(kCloudflareApiBase), server_.url(kBase));
  const std::string_view turnstile = kTurnstileVerifyUrl;
  // Cuts the path off the Turnstile address so that only scheme and host are rerouted, and the
  // handler still sees the path it matches.
  host.reroute.emplace_back(
      std::string(turnstile.substr(
          0, turnstile.size() - std::string_view("/turnstile/v0/siteverify").size())),
      server_.url());
}

// Gives the requests in order of arrival, query strings included. The caller must not hold
// `mutex`, which is locked here.
std::vector<std::string> FakeCloudflare::lines() const {
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<std::string> out;
  for (const FakeCloudflareRequest& request : requests)
    out.push_back(request.method + " " + request.path);
  return out;
}

std::vector<json::Value> FakeCloudflare::bodies(std::string_view line) const {
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<json::Value> out;
  for (const FakeCloudflareRequest& request : requests) {
    // The whole line has to match, query string included, unlike the prefix match of `fail`. A
    // matching request whose body is not JSON adds a null, so the count of matches stays right.
    if (request.method + " " + request.path == line) out.push_back(parse_or_null(request.body));
  }
  return out;
}

}  // namespace norva::connectors::testing
