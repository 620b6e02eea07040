// The Cloudflare hosting connector's Access applications, bypasses and edge rules, against the
// stateful fake Cloudflare.
#include <gtest/gtest.h>

#include "norva-connectors/tests/cloudflare_fixture.hpp"

namespace norva::connectors {
namespace {

using testing::FakeCloudflare;

// The collection that is listed and posted to; one application is addressed by adding "/" and its
// id, as the PUT and DELETE lines below show.
constexpr std::string_view kApps = "/accounts/acct/access/apps";

class CloudflareAccessTest : public CloudflareTest {};

// Compares whole request texts, so a changed member, default or member order in the body fails
// here. It then covers the refused arguments and the replacement of an application that exists
// already.
TEST_F(CloudflareAccessTest, EnsureAccessBodies) {
  const std::string post = "POST " + std::string(kApps) + " ";
  // Emails and domains are sent in lower case and emails lose their outer spaces, while a name is
  // trimmed but keeps its capitals. Without a name the host follows "norva: ". A null list counts
  // as not given, which is allowed as long as the other list names someone.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"host":"loans.guide.example.org","emails":["  Ann@Example.ORG "]})",
       post +
           R"({"app_launcher_visible":false,"domain":"loans.guide.example.org","name":"norva: loans.guide.example.org","policies":[{"decision":"allow","include":[{"email":{"email":"ann@example.org"}}],"name":"allowed people"}],"session_duration":"24h","type":"self_hosted"})"},
      {R"({"host":"loans.guide.example.org","emails":null,"domains":["CU.example"],"name":"  Loans desk "})",
       post +
           R"({"app_launcher_visible":false,"domain":"loans.guide.example.org","name":"norva: Loans desk","policies":[{"decision":"allow","include":[{"email_domain":{"domain":"cu.example"}}],"name":"allowed people"}],"session_duration":"24h","type":"self_hosted"})"},
  };
  for (const auto& [args, sent] : cases) {
    // Without this the second case would find the first one's application for the same host and
    // send a PUT to it instead of a POST.
    fake.apps.clear();
    call("ensure_access", args);
    EXPECT_EQ(last_body(), sent) << args;
  }
  // The third creation in this test, hence app-3: the fake goes on counting although its list was
  // cleared. Emails and domains may be given together.
  EXPECT_EQ(text("ensure_access",
                 R"({"host":"new.guide.example.org","emails":["a@b.c"],"domains":["d.e"]})"),
            R"({"appId":"app-3","aud":"aud-3","host":"new.guide.example.org"})");

  // Refused before any request.
  fake.requests.clear();
  const std::string none =
      "ensure_access: name at least one person in `emails` or one domain in `domains`";
  // A missing, empty or null list names nobody and gives the first message. A list of the wrong
  // form gives the other one: a bare string, a blank entry or a number refuses the whole call,
  // even beside a valid entry.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"host":"loans.guide.example.org"})", none},
      {R"({"host":"loans.guide.example.org","emails":[],"domains":null})", none},
      {R"({"host":"loans.guide.example.org","emails":"ann@example.org"})",
       "`emails` must be a list of strings"},
      {R"({"host":"loans.guide.example.org","emails":["a@b.c","  "]})",
       "`emails` must be a list of strings"},
      {R"({"host":"loans.guide.example.org","emails":["a@b.c"],"domains":[3]})",
       "`domains` must be a list of strings"},
  };
  for (const auto& [args, outcome] : refusals) {
    EXPECT_EQ(failure("ensure_access", args), outcome) << args;
  }
  // Not even the list of applications was read, so the arguments are checked first.
  EXPECT_TRUE(fake.lines().empty());

  // An application of another name whose domain is the host in capitals is replaced.
  fake.apps.clear();
  add_app(R"({"id":"old","aud":"t-old","domain":"LOANS.guide.example.org","name":"by hand"})");
  // The answer carries the id and aud of the existing application, as it is updated in place.
  EXPECT_EQ(text("ensure_access", R"({"host":"loans.guide.example.org","emails":["a@b.c"]})"),
            R"({"appId":"old","aud":"t-old","host":"loans.guide.example.org"})");
  EXPECT_EQ(fake.lines().back(), "PUT /accounts/acct/access/apps/old");
  // Still one application, and its hand-given name has been overwritten.
  ASSERT_EQ(fake.apps.size(), 1u);
  EXPECT_EQ(json::to_string(*fake.apps[0].find("name")), R"("norva: loans.guide.example.org")");
}

// Follows one host through three states: still routed, free to remove, and left with only a
// bypass.
TEST_F(CloudflareAccessTest, RemoveAccess) {
  // Four applications: two bypasses of the host, marked by the ending of their names, the host's
  // own, and one of another host that must survive each step below.
  add_app(
      R"J({"id":"m","domain":"loans.guide.example.org/signin","name":"norva: loans (signs its own members in)"})J");
  add_app(R"({"id":"other","domain":"b.guide.example.org"})");
  add_app(R"({"id":"a","domain":"loans.guide.example.org","name":"norva: loans"})");
  add_app(
      R"J({"id":"r","domain":"loans.guide.example.org/*","name":"norva: loans (its router signs its own people in)"})J");
  // An ingress entry for the host is what makes it count as routed.
  fake.tunnel_config = json::parse(
      R"({"ingress":[{"hostname":"loans.guide.example.org","service":"http://localhost:1"}]})");
  EXPECT_EQ(failure("remove_access", R"({"host":"loans.guide.example.org"})"),
            "remove_access: `loans.guide.example.org` is still routed; remove the route first");
  // The refusal comes before the first deletion, so the bypasses are still there too.
  EXPECT_EQ(fake.apps.size(), 4u);

  // With no tunnel configuration the host has no route, and the same call goes through.
  fake.tunnel_config.reset();
  EXPECT_EQ(
      text("remove_access", R"({"host":"loans.guide.example.org"})"),
      R"({"bypassRemoved":["members","router"],"host":"loans.guide.example.org","removed":true})");
  EXPECT_EQ(fake.apps.size(), 1u);
  const std::vector<std::string> lines = fake.lines();
  // The bypasses go first, then the list is read afresh, and the host's own application goes last.
  // Only the last four lines are compared, so the reads that come before them may change without
  // failing this test.
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 4, lines.end()),
      (std::vector<std::string>{
          "DELETE /accounts/acct/access/apps/m", "DELETE /accounts/acct/access/apps/r",
          "GET /accounts/acct/access/apps?per_page=1000", "DELETE /accounts/acct/access/apps/a"}));

  // A leftover bypass without its application.
  add_app(R"({"id":"s","domain":"loans.guide.example.org/admin","name":"norva: loans"})");
  // The leftover has a path in its domain but no ending in its name, and is reported as a staff
  // bypass. `removed` speaks only of the host's own application, so it is false although something
  // was deleted.
  EXPECT_EQ(text("remove_access", R"({"host":"loans.guide.example.org"})"),
            R"({"bypassRemoved":["staff"],"host":"loans.guide.example.org","removed":false})");
  EXPECT_EQ(fake.apps.size(), 1u);
}

// Each bypass is an application of its own beside the host's, and there is one for each kind. The
// steps build on each other: the ids and the count of applications depend on the calls before.
TEST_F(CloudflareAccessTest, EnsureBypass) {
  // A bypass needs the host's own application to be there first; without it the call is refused,
  // as BypassRefusals shows.
  add_app(R"({"id":"a","domain":"loans.guide.example.org","name":"norva: loans"})");
  // " /api " is trimmed before use. The id is app-1 because the application added by hand brought
  // its own id and did not use up a number.
  EXPECT_EQ(
      text("ensure_bypass",
           R"({"host":"loans.guide.example.org","kind":"members","paths":["/signin"," /api "]})"),
      R"({"appId":"app-1","host":"loans.guide.example.org","kind":"members","paths":["/signin","/api"]})");
  // The first path also becomes the application's domain, while each path gets a destination. No
  // countries were given, so the policy lets in US alone.
  EXPECT_EQ(
      last_body(),
      "POST " + std::string(kApps) +
          R"J( {"app_launcher_visible":false,"destinations":[{"type":"public","uri":"loans.guide.example.org/signin"},{"type":"public","uri":"loans.guide.example.org/api"}],"domain":"loans.guide.example.org/signin","name":"norva: loans.guide.example.org (signs its own members in)","policies":[{"decision":"bypass","include":[{"geo":{"country_code":"US"}}],"name":"its own sign-in, from US"}],"session_duration":"24h","type":"self_hosted"})J");

  // The same kind again replaces it; another kind adds a second bypass.
  call(
      "ensure_bypass",
      R"({"host":"loans.guide.example.org","kind":"members","paths":["/join"],"countries":[" ca","us "]})");
  // The bypass is found by its host and kind, not by its path: /signin has become /join, yet the
  // id stays app-1.
  EXPECT_EQ(fake.lines().back(), "PUT /accounts/acct/access/apps/app-1");
  // " ca" and "us " are trimmed and put in capitals, and keep their order both in the policy's
  // name and in its include list.
  EXPECT_NE(last_body().find(R"("name":"its own sign-in, from CA, US")"), std::string::npos);
  EXPECT_NE(last_body().find(R"([{"geo":{"country_code":"CA"}},{"geo":{"country_code":"US"}}])"),
            std::string::npos);
  // Without a kind the bypass is for staff, and an empty country list means US, as if it were not
  // given.
  call("ensure_bypass",
       R"({"host":"loans.guide.example.org","paths":["/admin"],"name":"Desk","countries":[]})");
  EXPECT_EQ(fake.lines().back(), "POST /accounts/acct/access/apps");
  EXPECT_NE(last_body().find(R"J("name":"norva: Desk (signs its own staff in)")J"),
            std::string::npos);
  EXPECT_NE(last_body().find(R"("name":"its own sign-in, from US")"), std::string::npos);
  // The host's own application, the members bypass and the staff bypass.
  EXPECT_EQ(fake.apps.size(), 3u);

  add_app(R"({"id":"c","domain":"desk-companions.guide.example.org","name":"norva: desk"})");
  EXPECT_EQ(
      text("ensure_bypass", R"({"host":"desk-companions.guide.example.org","kind":"router"})"),
      R"({"appId":"app-3","host":"desk-companions.guide.example.org","kind":"router","paths":["/*"]})");
  EXPECT_NE(
      last_body().find(
          R"J("name":"norva: desk-companions.guide.example.org (its router signs its own people in)")J"),
      std::string::npos);
}

// Each case breaks one rule of the arguments for a host that does have its application, so the
// refusal comes from the arguments and not from a missing application.
TEST_F(CloudflareAccessTest, BypassRefusals) {
  add_app(R"({"id":"a","domain":"loans.guide.example.org","name":"norva: loans"})");
  const std::string form = " is not a path this connector opens: lowercase, like /admin";
  const std::string router_only =
      "ensure_bypass: a router bypass is only for a companions router, "
      "`<ns>-companions.guide.example.org`";
  // One entry more than the 16 the message allows.
  const std::string seventeen = [] {
    std::string list;
    for (int i = 0; i < 17; ++i) list += std::string(list.empty() ? "" : ",") + "\"/p\"";
    return "[" + list + "]";
  }();
  // The members that follow `host` in the call, each with its refusal. The path of 64 letters has
  // 65 characters with its slash and is too long. A country is put in capitals before it is
  // checked, so "usa" is reported as `USA`; but the types of the whole list come first, so
  // ["usa",1] is refused as a list. For a router even an empty `paths` counts as given, and that
  // is checked before the host's form, since this host would fail there too.
  const std::pair<std::string, std::string> cases[] = {
      {R"("paths":["/Admin"])", "`/Admin`" + form},
      {R"("paths":["/"])", "`/`" + form},
      {R"("paths":["/admin/"])", "`/admin/`" + form},
      {R"("paths":["/a//b"])", "`/a//b`" + form},
      {R"("paths":["/a/../b"])", "`/a/../b`" + form},
      {R"("paths":["admin"])", "`admin`" + form},
      {R"("paths":["/)" + std::string(64, 'a') + R"("])", "`/" + std::string(64, 'a') + "`" + form},
      {R"("paths":)" + seventeen, "`paths` must name 1 to 16 paths"},
      {R"("paths":[])", "`paths` must name 1 to 16 paths"},
      {R"("paths":["/a",3])", "`paths` must be a list of strings"},
      {R"("paths":"/a")", R"(provide `paths`, the paths to open past Access, like ["/admin"])"},
      {R"("kind":"members")", R"(provide `paths`, the paths to open past Access, like ["/admin"])"},
      {R"("paths":["/a"],"countries":["usa"])", "`USA` is not a two-letter country code"},
      {R"("paths":["/a"],"countries":["usa",1])", "`countries` must be a list of strings"},
      {R"("paths":["/a"],"countries":["u1"])", "`U1` is not a two-letter country code"},
      {R"("paths":["/a"],"countries":"US")", "`countries` must be a list of strings"},
      {R"("kind":"router","paths":[])",
       "ensure_bypass: a router bypass opens the whole host; name no `paths`"},
      {R"("kind":"router")", router_only},
  };
  for (const auto& [members, outcome] : cases) {
    EXPECT_EQ(failure("ensure_bypass", R"({"host":"loans.guide.example.org",)" + members + "}"),
              outcome)
        << members;
  }
  // A first label of only "-companions" is no host name at all.
  EXPECT_EQ(failure("ensure_bypass", R"({"host":"-companions.guide.example.org","kind":"router"})"),
            "`-companions.guide.example.org` is not a host name under `guide.example.org`");
  // This one is a host name, so it passes the check above, but it has two labels before the zone
  // where a companions router has one.
  EXPECT_EQ(
      failure("ensure_bypass", R"({"host":"a.b-companions.guide.example.org","kind":"router"})"),
      router_only);
  // The application lookup comes before the countries are read.
  EXPECT_EQ(
      failure("ensure_bypass", R"({"host":"x.guide.example.org","paths":["/a"],"countries":"US"})"),
      "ensure_bypass: `x.guide.example.org` has no Access application; create it first");
  // No refused call has added a bypass; only the application from the start is left.
  EXPECT_EQ(fake.apps.size(), 1u);
}

// The host's last bypass may not go while its route leaves Access to the edge, since nothing would
// then stand before the route. The test covers that refusal, a removal that another bypass makes
// possible, and a call that finds nothing to remove.
TEST_F(CloudflareAccessTest, RemoveBypassKeepsAnOpenRouteCovered) {
  add_app(
      R"J({"id":"m","domain":"loans.guide.example.org/signin","name":"norva: loans (signs its own members in)"})J");
  // This entry has no `originRequest.access.required`, which is what leaves Access to the edge;
  // the last step below sets it.
  fake.tunnel_config = json::parse(
      R"({"ingress":[{"hostname":"loans.guide.example.org","service":"http://localhost:1"}]})");
  EXPECT_EQ(failure("remove_bypass", R"({"host":"loans.guide.example.org","kind":"members"})"),
            "remove_bypass: `loans.guide.example.org`'s route leaves Access to the edge; require "
            "it on the route first");
  EXPECT_EQ(fake.apps.size(), 1u);

  // With a bypass of another kind the route is not read.
  add_app(R"({"id":"s","domain":"loans.guide.example.org/admin","name":"norva: loans"})");
  // Drops the lines of the refused call, so that the exact list below holds this call's requests
  // only.
  fake.requests.clear();
  EXPECT_EQ(text("remove_bypass", R"({"host":"loans.guide.example.org","kind":"members"})"),
            R"({"host":"loans.guide.example.org","kind":"members","removed":true})");
  // Two reads of the list and one deletion, with no request for the tunnel configuration: the
  // staff bypass still covers the host, so the route does not matter.
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{"GET /accounts/acct/access/apps?per_page=1000",
                                                    "GET /accounts/acct/access/apps?per_page=1000",
                                                    "DELETE /accounts/acct/access/apps/m"}));

  fake.apps.clear();
  fake.tunnel_config = json::parse(
      R"({"ingress":[{"hostname":"loans.guide.example.org","originRequest":{"access":{"required":true}}}]})");
  // With no bypass left and Access required on the route, the call succeeds and removes nothing.
  // The answer has no `kind` because the call named none.
  EXPECT_EQ(text("remove_bypass", R"({"host":"loans.guide.example.org"})"),
            R"({"host":"loans.guide.example.org","removed":false})");
}

// The rules of a phase are read and written as one list. A PUT replaces all of them, so the
// connector has to send back the rules of other owners along with its own.
constexpr std::string_view kRateLimit = "/zones/zone/rulesets/phases/http_ratelimit/entrypoint";
constexpr std::string_view kRedirect =
    "/zones/zone/rulesets/phases/http_request_dynamic_redirect/entrypoint";

// Runs the call against phases that are empty, that hold other owners' rules, and that have
// nothing to remove, and last with a home page. Each step starts from the rules the one before
// left, so their order matters.
TEST_F(CloudflareAccessTest, EdgeRulesWriteTheirOwnRules) {
  // `requests` is given as text, not as a number, so it is passed over and the default of 5 in 10
  // seconds is used.
  EXPECT_EQ(
      text("ensure_edge_rules", R"({"paths":["/signin"],"requests":"10"})"),
      R"({"action":"managed_challenge","home":{"removed":false,"rule":"norva_guide_home","target":null},"paths":["/signin"],"period":10,"requests":5,"rule":"norva_guide_sign_in"})");
  // Each path gives two patterns, itself and everything below it, so /signin and /signin/reset are
  // counted but /signin-help is not.
  EXPECT_EQ(
      json::to_string(json::Value(fake.rulesets.at("http_ratelimit"))),
      R"J([{"action":"managed_challenge","description":"norva: sign-in, per IP","enabled":true,"expression":"(http.request.uri.path wildcard \"/signin\" or http.request.uri.path wildcard \"/signin/*\")","ratelimit":{"characteristics":["cf.colo.id","ip.src"],"mitigation_timeout":0,"period":10,"requests_per_period":5},"ref":"norva_guide_sign_in"}])J");
  // The redirect phase is read but not written, as there is no home page to set and no old rule to
  // take out.
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{"GET " + std::string(kRateLimit),
                                                    "PUT " + std::string(kRateLimit),
                                                    "GET " + std::string(kRedirect)}));

  // Other owners' rules keep their order without the members Cloudflare reports; the rule of
  // the same ref is replaced in place with its id, and a second of that ref is dropped.
  fake.rulesets["http_ratelimit"] =
      *json::parse(
           R"([{"id":"f1","ref":"theirs","version":"3","last_updated":"x","categories":[],"nested":{"version":1}},{"id":"mine","ref":"norva_guide_sign_in","version":"1"},"odd",{"id":"dup","ref":"norva_guide_sign_in"},{"id":"f2"}])")
           .as_array();
  // No home page is given in the next call, so the rule with the connector's own ref has to go
  // while its neighbour stays.
  fake.rulesets["http_request_dynamic_redirect"] =
      *json::parse(R"([{"id":"h","ref":"norva_guide_home"},{"id":"k","ref":"keep","version":"2"}])")
           .as_array();
  // 1000 requests and 3600 seconds are the highest values the plan takes, so this also checks that
  // both limits are included.
  EXPECT_EQ(
      text("ensure_edge_rules", R"({"paths":["/signin","/Login"],"requests":1000,"period":3600})"),
      R"({"action":"managed_challenge","home":{"removed":true,"rule":"norva_guide_home","target":null},"paths":["/signin","/Login"],"period":3600,"requests":1000,"rule":"norva_guide_sign_in"})");
  const json::Array& rules = fake.rulesets.at("http_ratelimit");
  // Five rules went in and four are left: the second one with the connector's ref is gone.
  ASSERT_EQ(rules.size(), 4u);
  // `version`, `last_updated` and `categories` are taken off the rule itself, but the `version`
  // inside `nested` stays, so only the outermost members are cut.
  EXPECT_EQ(json::to_string(rules[0]), R"({"id":"f1","nested":{"version":1},"ref":"theirs"})");
  EXPECT_EQ(json::to_string(*rules[1].find("id")), R"("mine")");
  // /Login keeps its capital here, whereas ensure_bypass refuses capitals in a path.
  EXPECT_EQ(
      json::to_string(*rules[1].find("expression")),
      R"J("(http.request.uri.path wildcard \"/signin\" or http.request.uri.path wildcard \"/signin/*\" or http.request.uri.path wildcard \"/Login\" or http.request.uri.path wildcard \"/Login/*\")")J");
  // An entry that is not an object is sent back as it was.
  EXPECT_EQ(json::to_string(rules[2]), R"("odd")");
  EXPECT_EQ(json::to_string(rules[3]), R"({"id":"f2"})");
  // The kept rule loses its `version` in this phase too.
  EXPECT_EQ(json::to_string(json::Value(fake.rulesets.at("http_request_dynamic_redirect"))),
            R"([{"id":"k","ref":"keep"}])");

  // Nothing to remove: no PUT of the redirect phase.
  fake.requests.clear();
  call("ensure_edge_rules", R"({"paths":["/signin"]})");
  // The call above has already removed the home rule, so the phase is read and left alone.
  EXPECT_EQ(fake.lines().back(), "GET " + std::string(kRedirect));

  // A home page: the redirect rule is written.
  EXPECT_EQ(
      json::to_string(
          *call("ensure_edge_rules", R"({"paths":["/signin"],"home":"/start"})").find("home")),
      R"({"removed":false,"rule":"norva_guide_home","target":"/start"})");
  const json::Array& redirect = fake.rulesets.at("http_request_dynamic_redirect");
  // The kept rule comes first and the new one is added after it, as there was no rule with its ref
  // to replace.
  ASSERT_EQ(redirect.size(), 2u);
  // Only the path "/" is redirected, on hosts under the zone except four named ones and the
  // companions routers. The query is kept: "/?a=1" on the loans host goes to "/start?a=1" on the
  // same host. The status is 302, a temporary redirect, so a later change of home page is not held
  // back by a permanent one kept in browsers.
  EXPECT_EQ(
      json::to_string(redirect[1]),
      R"J({"action":"redirect","action_parameters":{"from_value":{"preserve_query_string":true,"status_code":302,"target_url":{"expression":"concat(\"https://\", http.host, \"/start\")"}}},"description":"norva: a bare address goes to its home page","enabled":true,"expression":"(http.host wildcard \"*.guide.example.org\" and not http.host in {\"portal.guide.example.org\" \"www.guide.example.org\" \"api.guide.example.org\" \"admin.guide.example.org\"} and not http.host wildcard \"*-companions.guide.example.org\" and http.request.uri.path eq \"/\")","ref":"norva_guide_home"})J");
}

// Each plan runs without any settings. A refusal that speaks of the plan therefore also shows that
// the plan is checked before the settings are read.
TEST_F(CloudflareAccessTest, EdgeRulePlansAreCheckedBeforeAnyRequest) {
  const std::string range =
      "ensure_edge_rules: `requests` is 1 to 1000, and `period` one of 10, 60, 120, 300, 600 or "
      "3600 seconds";
  const std::string form_tail =
      ", which is not a path the edge rules take: it starts with /, does not end with one or hold "
      "//, is at most 200 characters, and holds only letters, digits, /, -, _ and .";
  const std::string must_name =
      R"(ensure_edge_rules: the plan must name the sign-in paths to rate-limit in `paths`, like ["/signin"])";
  // The number makes the paths differ and the letter p fills them up to `length`: paths_of(2, 3)
  // gives ["/0p","/1p"]. `length` must leave room for the slash and the digits, or the cut numbers
  // would repeat and the check for a path named twice would answer instead.
  const auto paths_of = [](int count, size_t length) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      std::string path = "/" + std::to_string(i);
      path.resize(length, 'p');
      list += std::string(list.empty() ? "" : ",") + "\"" + path + "\"";
    }
    return "[" + list + "]";
  };
  // -1 and 1.5 pass because such numbers count as not given and the defaults apply, while 0 is
  // read and is out of range. Twenty paths of 200 characters keep to both single limits, but each
  // path stands twice in the expression, so they alone take 8000 characters and the rule is too
  // long. Refused paths are shown escaped: a quote, a backslash, a tab and a line break appear as
  // \', \\, \t and \n.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"paths":["/a"],"requests":0})", range},
      {R"({"paths":["/a"],"requests":1001})", range},
      {R"({"paths":["/a"],"period":30})", range},
      {R"({"paths":["/a"],"requests":-1,"period":1.5})", "(no failure)"},
      {R"({})", must_name},
      {R"({"paths":null})", must_name},
      {R"({"paths":[]})", must_name},
      {R"({"paths":"/a"})", "ensure_edge_rules: `paths` must be a list of paths"},
      {R"({"paths":["/a",7]})", "ensure_edge_rules: `paths` must be a list of paths"},
      {R"({"paths":)" + paths_of(21, 3) + "}", "ensure_edge_rules: `paths` names at most 20 paths"},
      {R"({"paths":["/"]})",
       "ensure_edge_rules: `paths` cannot name `/`, which would cover only the bare address"},
      {R"({"paths":["/a","/a"]})", "ensure_edge_rules: `paths` names `/a` twice"},
      {R"({"paths":["/a/"]})", "ensure_edge_rules: `paths` has `/a/`" + form_tail},
      {R"({"paths":["/a\"b"]})", R"(ensure_edge_rules: `paths` has `/a\"b`)" + form_tail},
      {R"({"paths":["/a'\\\t\n"]})", R"(ensure_edge_rules: `paths` has `/a\'\\\t\n`)" + form_tail},
      {R"({"paths":)" + paths_of(20, 200) + "}",
       "ensure_edge_rules: `paths` is too long for one rule: name fewer or shorter paths"},
      {R"({"paths":["/a"],"home":"/"})",
       "ensure_edge_rules: `home` cannot be `/`, the bare address it redirects from"},
      {R"({"paths":["/a"],"home":"/start/"})",
       "ensure_edge_rules: `home` has `/start/`" + form_tail},
      {R"({"paths":["/a"],"home":"/my start"})",
       "ensure_edge_rules: `home` has `/my start`" + form_tail},
      {R"({"paths":["/a"],"home":5})", "ensure_edge_rules: `home` must be a path"},
  };
  for (const auto& [args, outcome] : cases) {
    host.settings.clear();  // a plan that passes then fails on the settings
    std::string seen = failure("ensure_edge_rules", args);
    // Only the failure on the missing settings is taken as a plan that passed; any other
    // unexpected failure keeps its text and shows up in the comparison.
    if (seen.starts_with("Cloudflare is not set up")) seen = "(no failure)";
    EXPECT_EQ(seen, outcome) << args;
  }
  // Covers all the cases at once, including the plan that passed, which stopped at the settings.
  EXPECT_TRUE(fake.lines().empty());
}

}  // namespace
}  // namespace norva::connectors
