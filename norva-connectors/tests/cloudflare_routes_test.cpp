// The Cloudflare hosting connector's tunnel routes, DNS records, overview, connection test and
// Turnstile check, against the stateful fake Cloudflare.
#include <gtest/gtest.h>

#include "norva-connectors/tests/cloudflare_fixture.hpp"

namespace norva::connectors {
namespace {

using testing::FakeCloudflare;

// Each test seeds the fake's applications, tunnel config and DNS records, calls an operation
// through the fixture with JSON text, and compares the printed answer and often the request lines.
// The fake keeps its state between calls, so later steps of a test build on what earlier ones
// wrote, and request counts need `fake.requests` cleared first. An entry in `fake.fail` replaces
// the answer to one method and path, with status 200 as well as with errors. Expected JSON lists
// its members alphabetically because it is compared as text.
constexpr std::string_view kHost = "loans.guide.example.org";
constexpr std::string_view kConfigPath = "/accounts/acct/cfd_tunnel/tun/configurations";

// The domain is in mixed case, so the application is found only if host names are matched without
// regard to case. Its `aud` is the tag that has to turn up in kLoansRule.
constexpr std::string_view kLoansApp =
    R"({"id":"a1","aud":"aud-a1","domain":"Loans.Guide.Example.org","name":"loans"})";
constexpr std::string_view kRoute =
    R"({"host":"loans.guide.example.org","service":"http://localhost:8101"})";
// The rule ensure_route writes for kRoute while kLoansApp exists: the tag comes from the
// application, the service from the arguments, and `required` is true unless the caller turns it
// off.
constexpr std::string_view kLoansRule =
    R"({"hostname":"loans.guide.example.org","originRequest":{"access":{"audTag":["aud-a1"],"required":true,"teamName":"team"}},"service":"http://localhost:8101"})";

TEST_F(CloudflareTest, EnsureRouteWritesTheRuleAndTheRecord) {
  add_app(kLoansApp);
  // This config has no `ingress` but does have a member the connector does not manage. The PUT has
  // to carry that member along, and the list is created with a closing catch-all.
  fake.tunnel_config = json::parse(R"({"warp-routing":{"enabled":true}})");
  EXPECT_EQ(text("ensure_route", kRoute),
            R"({"host":"loans.guide.example.org","service":"http://localhost:8101"})");
  EXPECT_EQ(json::to_string(*fake.tunnel_config),
            R"({"ingress":[)" + std::string(kLoansRule) +
                R"(,{"service":"http_status:404"}],"warp-routing":{"enabled":true}})");
  // The order matters: the application is looked up before anything is written, the config is read
  // again after the PUT to confirm the rule, and the DNS record is made last.
  EXPECT_EQ(fake.lines(),
            (std::vector<std::string>{
                "GET /accounts/acct/access/apps?per_page=1000", "GET " + std::string(kConfigPath),
                "PUT " + std::string(kConfigPath), "GET " + std::string(kConfigPath),
                "GET /zones/zone/dns_records?name=loans.guide.example.org",
                "POST /zones/zone/dns_records"}));
  EXPECT_EQ(
      fake.requests.back().body,
      R"({"comment":"managed by Norva","content":"tun.cfargotunnel.com","name":"loans.guide.example.org","proxied":true,"type":"CNAME"})");

  // Run again: the same rule at the same place, the correct record left alone.
  fake.requests.clear();
  // The last request is now the record lookup. No POST follows it, so a second run does not create
  // a second record.
  call("ensure_route", kRoute);
  EXPECT_EQ(fake.lines().back(), "GET /zones/zone/dns_records?name=loans.guide.example.org");
  EXPECT_EQ(fake.records.size(), 1u);
}

TEST_F(CloudflareTest, TheHostsRuleKeepsItsPlace) {
  add_app(kLoansApp);
  // An older rule for the same host, with another service and no Access settings, so a rule left
  // unreplaced would show in the result.
  const std::string rule =
      R"({"hostname":"loans.guide.example.org","service":"http://localhost:1"})";
  // Each pair is the ingress list before and after. In the duplicates case a, host, b, host,
  // catch-all becomes a, new rule, b, catch-all. A last rule with neither hostname nor path counts
  // as the catch-all whatever its service is, so `{"service":"x"}` is kept as it stands.
  const std::pair<std::string, std::string> cases[] = {
      // A last rule with a hostname: the catch-all is added and the new rule goes before it.
      {R"([{"hostname":"x.org","service":"s"}])", R"([{"hostname":"x.org","service":"s"},)" +
                                                      std::string(kLoansRule) +
                                                      R"(,{"service":"http_status:404"}])"},
      // Third of five keeps the third place.
      {R"([{"hostname":"a"},{"hostname":"b"},)" + rule +
           R"(,{"hostname":"d"},{"service":"http_status:404"}])",
       R"([{"hostname":"a"},{"hostname":"b"},)" + std::string(kLoansRule) +
           R"(,{"hostname":"d"},{"service":"http_status:404"}])"},
      // Duplicates collapse at the first.
      {R"([{"hostname":"a"},)" + rule + R"(,{"hostname":"b"},)" + rule + R"(,{"service":"x"}])",
       R"([{"hostname":"a"},)" + std::string(kLoansRule) + R"(,{"hostname":"b"},{"service":"x"}])"},
      // A path-limited last rule is no catch-all.
      {R"([{"path":"/x","service":"y"}])", R"([{"path":"/x","service":"y"},)" +
                                               std::string(kLoansRule) +
                                               R"(,{"service":"http_status:404"}])"},
  };
  for (const auto& [before, after] : cases) {
    // Only the tunnel config is reset on each pass. The application stays, and so does the DNS
    // record made in the first pass.
    fake.tunnel_config = json::parse(R"({"ingress":)" + before + "}");
    call("ensure_route", kRoute);
    EXPECT_EQ(ingress(), after) << before;
  }
}

TEST_F(CloudflareTest, EnsureRouteRefusals) {
  // The service is checked before any request; a good one then meets the missing application.
  const std::string refused =
      "ensure_route: `service` must be a local http address, like http://localhost:8101";
  const std::string no_app =
      "ensure_route: `loans.guide.example.org` has no Access application; create it first";
  const std::pair<std::string, std::string> services[] = {
      {"http://localhost:8101/", no_app},   {" http://127.0.0.1:65535 ", no_app},
      {"https://localhost:8101", refused},  {"http://localhost", refused},
      {"http://localhost:0", refused},      {"http://localhost:65536", refused},
      {"http://localhost:8101/x", refused}, {"http://LOCALHOST:8101", refused},
      {"http://localhost:8101//", refused}, {"http://example.org:80", refused},
  };
  for (const auto& [service, outcome] : services) {
    EXPECT_EQ(failure("ensure_route",
                      R"({"host":"loans.guide.example.org","service":")" + service + R"("})"),
              outcome)
        << service;
  }
  EXPECT_EQ(failure("ensure_route", R"({"host":"loans.guide.example.org"})"),
            "provide `service`, like http://localhost:8101");
  EXPECT_EQ(fake.lines().size(), 2u);  // the two good services' application lookups

  // An application without an `aud` is found but refused, since the rule would have no tag to put
  // in `audTag`. It shares its id and host with kLoansApp, so it is cleared before that one is
  // added.
  add_app(R"({"id":"a1","domain":"loans.guide.example.org"})");
  EXPECT_EQ(failure("ensure_route", kRoute), "the Access application has no audience tag");
  fake.apps.clear();
  add_app(kLoansApp);
  // Turning Access off in the tunnel needs a bypass application for the host. With only the main
  // application present, the call is refused.
  EXPECT_EQ(
      failure(
          "ensure_route",
          R"({"host":"loans.guide.example.org","service":"http://localhost:8101","accessRequired":false})"),
      "ensure_route: `loans.guide.example.org` has no bypass; the tunnel only leaves Access "
      "to the edge for a host with one");
  // The text "false" is no boolean: Access stays required.
  call(
      "ensure_route",
      R"({"host":"loans.guide.example.org","service":"http://localhost:8101","accessRequired":"false"})");
  // This successful call also created the host's DNS record in the fake, which is why the records
  // are cleared before the foreign one is added below.
  EXPECT_EQ(ingress(), "[" + std::string(kLoansRule) + R"(,{"service":"http_status:404"}])");

  // With a bypass, Access is left to the edge: no originRequest.
  add_app(
      R"J({"id":"b1","domain":"loans.guide.example.org/signin","name":"norva: loans (signs its own members in)"})J");
  // The fake now holds two applications for the host: the main one and one on the path `/signin`,
  // named as a members' bypass. That second one is what makes `accessRequired` false acceptable
  // here.
  call(
      "ensure_route",
      R"({"host":"loans.guide.example.org","service":"http://localhost:8101","accessRequired":false})");
  EXPECT_EQ(
      ingress(),
      R"([{"hostname":"loans.guide.example.org","service":"http://localhost:8101"},{"service":"http_status:404"}])");

  // A record pointing elsewhere is refused with its content as JSON; the new rule stays.
  fake.records.clear();
  fake.records.push_back(json::parse(
      R"({"id":"r1","type":"A","name":"loans.guide.example.org","content":"192.0.2.1"})"));
  EXPECT_EQ(
      failure("ensure_route", kRoute),
      R"(ensure_route: `loans.guide.example.org` already has a DNS record pointing at "192.0.2.1"; remove it first)");
  // The tunnel is updated before the DNS step and a refusal there does not undo it: the rule has
  // changed from the form without `originRequest` back to kLoansRule.
  EXPECT_EQ(ingress(), "[" + std::string(kLoansRule) + R"(,{"service":"http_status:404"}])");

  // A tunnel that does not keep the rule.
  fake.on_request = [&](const testing::FakeCloudflareRequest& request) {
    // The override is set only when the PUT arrives, so the first read sees the real config and
    // just the read after the update comes back empty. The foreign A record is still there, yet
    // the tunnel message is the one expected, so this check runs before the DNS step.
    if (request.method == "PUT")
      fake.fail["GET " + std::string(kConfigPath)] = {200, R"({"result":{}})"};
  };
  EXPECT_EQ(failure("ensure_route", kRoute),
            "ensure_route: the tunnel's config does not hold `loans.guide.example.org`'s route "
            "after the update");
}

TEST_F(CloudflareTest, RemoveRoute) {
  // The host's rule is the only one and there is no catch-all. Removing it would leave an empty
  // list, so the expected result has a catch-all added.
  fake.tunnel_config = json::parse(R"({"ingress":[)" + std::string(kLoansRule) + "]}");
  fake.records.push_back(json::parse(
      R"({"id":"r1","type":"CNAME","name":"loans.guide.example.org","content":"tun.cfargotunnel.com"})"));
  // A TXT record of the same name has to survive: only the CNAME that points at the tunnel is
  // deleted.
  fake.records.push_back(json::parse(
      R"({"id":"r2","type":"TXT","name":"loans.guide.example.org","content":"v=spf1"})"));
  EXPECT_EQ(text("remove_route", R"({"host":"Loans.guide.example.org"})"),
            R"({"dnsRemoved":true,"host":"loans.guide.example.org","routeRemoved":true})");
  EXPECT_EQ(ingress(), R"([{"service":"http_status:404"}])");
  ASSERT_EQ(fake.records.size(), 1u);
  EXPECT_EQ(json::to_string(*fake.records[0].find("id")), R"("r2")");
  // Index 4 is the fifth request, so this moves if a request is added or dropped ahead of the
  // delete.
  EXPECT_EQ(fake.lines()[4], "DELETE /zones/zone/dns_records/r1");

  // Nothing left: both false, nothing written.
  fake.requests.clear();
  EXPECT_EQ(text("remove_route", R"({"host":"loans.guide.example.org"})"),
            R"({"dnsRemoved":false,"host":"loans.guide.example.org","routeRemoved":false})");
  EXPECT_EQ(fake.lines().size(), 2u);

  // The record matches the host and the tunnel but has no id to build the DELETE path from. The
  // call fails instead of reporting `dnsRemoved` as false.
  fake.records.push_back(json::parse(
      R"({"type":"CNAME","name":"loans.guide.example.org","content":"tun.cfargotunnel.com"})"));
  EXPECT_EQ(failure("remove_route", R"({"host":"loans.guide.example.org"})"),
            "a DNS record with no id");
}

TEST_F(CloudflareTest, ListTheHostingOverview) {
  // With nothing set up, all four lists are still present and empty, and the suffix is given
  // without its leading dot.
  EXPECT_EQ(text("list", "{}"),
            R"({"access":[],"bypass":[],"dns":[],"routes":[],"suffix":"guide.example.org"})");

  // An application on the whole host goes into `access`. The `norva: ` at the start of its name is
  // what makes `managed` true.
  add_app(R"({"id":"a1","aud":"t1","domain":"loans.guide.example.org","name":"norva: loans"})");
  // Neither this application nor the next is listed: one sits on the bare suffix, which is not a
  // host under it, and the other is in another domain.
  add_app(R"({"id":"a2","domain":"guide.example.org","name":"bare"})");
  add_app(R"({"id":"a3","domain":"other.org","name":"norva: other"})");
  // The paths come from `destinations`: the first gives `/SignIn` with its case kept, `nopath` has
  // no slash and is dropped, and the third gives `/api/v1`. The host itself is listed in lower
  // case.
  add_app(
      R"J({"id":"b1","domain":"Loans.Guide.example.org/SignIn","name":"norva: loans (signs its own members in)","destinations":[{"uri":"Loans.Guide.example.org/SignIn"},{"uri":"nopath"},{"uri":"loans.guide.example.org/api/v1"}]})J");
  add_app(
      R"J({"id":"b2","domain":"x-companions.guide.example.org/*","name":"norva: x (its router signs its own people in)"})J");
  // A path on the domain together with a name that has the prefix but no closing note makes this a
  // staff bypass.
  add_app(R"({"id":"b3","domain":"loans.guide.example.org/staff","name":"norva: loans"})");
  // This one ends up in neither list: its path keeps it out of `access`, and without the `norva: `
  // prefix it is not taken as a bypass.
  add_app(
      R"J({"id":"b4","domain":"loans.guide.example.org/plain","name":"loans (signs its own members in)"})J");
  // Of the four rules, the one in another domain and the catch-all are left out. The rule without
  // a service is listed with null, and a rule without Access settings reports `accessRequired` as
  // false.
  fake.tunnel_config = json::parse(
      R"({"ingress":[{"hostname":"loans.guide.example.org","service":"http://localhost:1","originRequest":{"access":{"required":true}}},{"hostname":"a.other.org","service":"x"},{"hostname":"b.guide.example.org"},{"service":"http_status:404"}]})");
  // A CNAME to the tunnel gives `toTunnel` true and one to anywhere else gives false. The CNAME in
  // the other domain and the A record are absent from the expected list.
  fake.records.push_back(json::parse(
      R"({"type":"CNAME","name":"loans.guide.example.org","content":"tun.cfargotunnel.com"})"));
  fake.records.push_back(
      json::parse(R"({"type":"CNAME","name":"b.guide.example.org","content":"elsewhere.net"})"));
  fake.records.push_back(
      json::parse(R"({"type":"CNAME","name":"www.other.org","content":"tun.cfargotunnel.com"})"));
  fake.records.push_back(
      json::parse(R"({"type":"A","name":"c.guide.example.org","content":"192.0.2.1"})"));
  EXPECT_EQ(
      text("list", "{}"),
      R"({"access":[{"appId":"a1","aud":"t1","host":"loans.guide.example.org","managed":true,"name":"norva: loans"}],)"
      R"("bypass":[{"appId":"b1","host":"loans.guide.example.org","kind":"members","paths":["/SignIn","/api/v1"]},)"
      R"({"appId":"b2","host":"x-companions.guide.example.org","kind":"router","paths":[]},)"
      R"({"appId":"b3","host":"loans.guide.example.org","kind":"staff","paths":[]}],)"
      R"("dns":[{"host":"loans.guide.example.org","toTunnel":true},{"host":"b.guide.example.org","toTunnel":false}],)"
      R"("routes":[{"accessRequired":true,"host":"loans.guide.example.org","service":"http://localhost:1"},)"
      R"({"accessRequired":false,"host":"b.guide.example.org","service":null}],"suffix":"guide.example.org"})");
  EXPECT_EQ(fake.lines()[2], "GET /zones/zone/dns_records?per_page=5000&type=CNAME");
}

// The long listings read their answers member by member; they list what the parsed answer
// holds, and an answer that does not parse lists nothing.
TEST_F(CloudflareTest, ListReadsEachAnswerAsParsed) {
  const std::pair<std::string, std::string> records[] = {
      // A member given twice counts by its last value, the `result` array too; an element that
      // is not an object, or whose name is not a text, lists nothing.
      {R"({"result":[{"name":"a.guide.example.org"}],"success":true,"result":[{"name":"x.other.org","content":"tun.cfargotunnel.com","name":"b.guide.example.org"},7,{"name":null},{"name":["c.guide.example.org"]}]})",
       R"([{"host":"b.guide.example.org","toTunnel":true}])"},
      {R"({"result":[{"name":"c\u002Eguide.example.org","content":"tun.cfargotunnel\u002ecom"}]})",
       R"([{"host":"c.guide.example.org","toTunnel":true}])"},
      {R"({"result":[{"name":"f.guide.example.org"}],"result":{}})", "[]"},
      {"<html>bad gateway</html>", "[]"},
      {R"({"result":[{"name":"e.guide.example.org"},)", "[]"},
      {R"({"result":[{"name":"e.guide.example.org","ttl":1e400,"tags":[null,-0.5,{"a":false}]}]})",
       R"([{"host":"e.guide.example.org","toTunnel":false}])"},
      {R"({"result":[{"name":"e.guide.example.org"}]} x)", "[]"},
      // Bytes that are not UTF-8, even in a member the listing has no use for.
      {"{\"result\":[{\"name\":\"d.guide.example.org\",\"comment\":\"\xff\"}]}", "[]"},
  };
  for (const auto& [body, dns] : records) {
    // The key leaves out the query string and still applies to the listing's request, which
    // carries `per_page` and `type`.
    fake.fail["GET /zones/zone/dns_records"] = {200, body};
    const json::Value listed = call("list", "{}");
    EXPECT_EQ(json::to_string(*listed.find("dns")), dns) << body;
  }

  // Both readings of the applications get this answer.
  fake.on_request = [this](const testing::FakeCloudflareRequest& request) {
    // The answer is set afresh on each applications request. The hook takes `fake.mutex` itself,
    // so the fake must not be holding that mutex when it calls the hook.
    if (!request.path.starts_with("/accounts/acct/access/apps")) return;
    std::lock_guard<std::mutex> guard(fake.mutex);
    fake.fail["GET /accounts/acct/access/apps"] = {
        200,
        R"J({"result":[{"id":5,"domain":"a.guide.example.org","domain":"A.guide.example.org","name":"norva: a","aud":{"x":[1]}},)J"
        R"J({"id":"b1","domain":"a.guide.example.org/p","name":"norva: a (signs its own members in)",)J"
        R"J("destinations":[{"uri":"a.guide.example.org/one"}],)J"
        R"J("destinations":[{"uri":"x/two","uri":"a.guide.example.org/t\u0077o"},"a/b",{"uri":7},{"uri":"three"}]}]})J"};
  };
  const json::Value listed = call("list", "{}");
  // The second `domain` wins, and its capital A is kept, unlike in the bypass list. The numeric id
  // and the object in `aud` are passed on unchanged.
  EXPECT_EQ(
      json::to_string(*listed.find("access")),
      R"([{"appId":5,"aud":{"x":[1]},"host":"A.guide.example.org","managed":true,"name":"norva: a"}])");
  EXPECT_EQ(json::to_string(*listed.find("bypass")),
            R"([{"appId":"b1","host":"a.guide.example.org","kind":"members","paths":["/two"]}])");

  fake.on_request = nullptr;
  // Unlike an answer that does not parse, one that says `success` is false fails the whole list.
  // Here `success` comes after `result`, so the verdict has to be held back until the document has
  // been read.
  fake.fail["GET /zones/zone/dns_records"] = {
      200, R"({"result":[],"success":false,"errors":[{"message":"zone locked"}],"success":false})"};
  EXPECT_EQ(failure("list", "{}"),
            "Cloudflare GET /zones/zone/dns_records?per_page=5000&type=CNAME answered 200: zone "
            "locked");
}

TEST_F(CloudflareTest, ListingsFollowThePages) {
  // The host's application sits on the second page: ensure_access replaces it, not doubles it.
  fake.page_size = 2;
  // With two applications to a page, these two fill the first page and the wanted one falls on the
  // second.
  add_app(R"({"id":"x1","domain":"a.guide.example.org"})");
  add_app(R"({"id":"x2","domain":"b.guide.example.org"})");
  add_app(kLoansApp);
  EXPECT_EQ(text("ensure_access", R"({"host":"loans.guide.example.org","emails":["a@b.org"]})"),
            R"({"appId":"a1","aud":"aud-a1","host":"loans.guide.example.org"})");
  // The first request names no page and the next adds `&page=2`. The match found there leads to a
  // PUT on its id, and the count of three below confirms that no application was added.
  EXPECT_EQ(fake.lines(),
            (std::vector<std::string>{"GET /accounts/acct/access/apps?per_page=1000",
                                      "GET /accounts/acct/access/apps?per_page=1000&page=2",
                                      "PUT /accounts/acct/access/apps/a1"}));
  EXPECT_EQ(fake.apps.size(), 3u);
}

TEST_F(CloudflareTest, TestConnection) {
  EXPECT_EQ(text("test_connection", "{}"), R"({"ok":true,"suffix":"guide.example.org"})");
  // Four reads in this order cover the token, the tunnel, the zone and the applications. Nothing
  // is written.
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{
                              "GET /user/tokens/verify", "GET " + std::string(kConfigPath),
                              "GET /zones/zone", "GET /accounts/acct/access/apps?per_page=1000"}));
  // A failure comes back as a value with `ok` false and the message in `error`. `text` does not
  // catch exceptions, so a thrown error would fail the test.
  fake.fail["GET /user/tokens/verify"] = {
      401, R"({"success":false,"errors":[{"message":"Invalid API Token"}]})"};
  EXPECT_EQ(
      text("test_connection", "{}"),
      R"({"error":"Cloudflare GET /user/tokens/verify answered 401: Invalid API Token","ok":false})");
  // A missing setting is reported in the same way, so a caller can show the reason without
  // handling an exception.
  host.settings.erase("cloudflare_api_token");
  EXPECT_EQ(
      text("test_connection", "{}"),
      R"({"error":"Cloudflare is not set up: `cloudflare_api_token` is missing in Connected Systems.","ok":false})");
}

TEST_F(CloudflareTest, VerifyTurnstile) {
  fake.turnstile_answer =
      R"({"success":true,"hostname":"Sign.GUIDE.example.org","error-codes":[],"action":"login"})";
  // The longest accepted token. The argument is 2050 characters with its two spaces, so trimming
  // has to come before the length check.
  const std::string token(2048, 't');
  EXPECT_EQ(
      text("verify_turnstile", R"({"response":" )" + token + R"( ","remoteip":" 192.0.2.7 "})"),
      R"({"action":"login","codes":[],"hostname":"sign.guide.example.org","success":true})");
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].url, "https://challenges.cloudflare.com/turnstile/v0/siteverify");
  // The header list is compared whole, so the API token must not be sent to this address. The
  // Turnstile secret travels in the body.
  EXPECT_EQ(
      host.requests[0].headers,
      (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
  EXPECT_EQ(host.requests[0].body,
            R"({"remoteip":"192.0.2.7","response":")" + token + R"(","secret":"sekrit"})");

  // One more character makes 2049 and is refused. This call and the blank one after it send
  // nothing, so the request count stays at 1.
  EXPECT_EQ(failure("verify_turnstile", R"({"response":")" + token + R"(x"})"),
            "verify_turnstile: `response` is too long to be a Turnstile token");
  EXPECT_EQ(failure("verify_turnstile", R"({"response":" "})"),
            "provide `response`, the widget's token");
  EXPECT_EQ(host.requests.size(), 1u);

  // `remoteip` is optional help for the check: a host name or an address with a port is dropped
  // without an error, while a plain IPv6 address is passed on.
  const std::pair<std::string, std::string> addresses[] = {
      {"host.example.org", R"({"response":"t","secret":"sekrit"})"},
      {"192.0.2.7:443", R"({"response":"t","secret":"sekrit"})"},
      {"2001:db8::1", R"({"remoteip":"2001:db8::1","response":"t","secret":"sekrit"})"},
  };
  for (const auto& [address, body] : addresses) {
    call("verify_turnstile", R"({"response":"t","remoteip":")" + address + R"("})");
    EXPECT_EQ(host.requests.back().body, body) << address;
  }

  // The connector reports success only if the reply does and the hostname lies under the suffix.
  // Another domain fails, and so does the bare suffix `guide.example.org`. A reply that is not
  // JSON gives an empty hostname and false, not an exception.
  const std::pair<std::string, std::string> answers[] = {
      {R"({"success":true,"hostname":"evil.example.net"})",
       R"({"action":null,"codes":null,"hostname":"evil.example.net","success":false})"},
      {R"({"success":true,"hostname":"guide.example.org"})",
       R"({"action":null,"codes":null,"hostname":"guide.example.org","success":false})"},
      {R"({"success":false,"hostname":"a.guide.example.org","error-codes":["timeout-or-duplicate"]})",
       R"({"action":null,"codes":["timeout-or-duplicate"],"hostname":"a.guide.example.org","success":false})"},
      {"<html>bad gateway</html>", R"({"action":null,"codes":null,"hostname":"","success":false})"},
  };
  for (const auto& [reply, result] : answers) {
    fake.turnstile_answer = reply;
    EXPECT_EQ(text("verify_turnstile", R"({"response":"t"})"), result) << reply;
  }
  // The missing secret is reported with a message of its own, not with the `is not set up` wording
  // used for a missing API token.
  host.settings.erase("cloudflare_turnstile_secret");
  EXPECT_EQ(failure("verify_turnstile", R"({"response":"t"})"),
            "Cloudflare: `cloudflare_turnstile_secret` is not set, so Turnstile can't be checked.");
}

}  // namespace
}  // namespace norva::connectors
