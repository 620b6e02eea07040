// Which URLs a session may load: the synchronous check over the URL alone, the address ranges, and
// the check with name resolution through the test resolver and a test clock.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "norva-browser/src/policy/url_policy.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-browser/testing/test_network.hpp"

namespace norva::browser {
namespace {

using testing::TestClock;
using testing::TestNameResolver;

// Checks URL decisions in two stages: parse_navigation_url judges the URL text, the request kind
// and the allowed hosts, and the coroutine check_navigation_url also looks at what the name
// resolves to. Tables pair each input with its expected verdict, and a refusal is compared with
// its full text. Most policies here sit on a test network whose resolver counts its calls, and one
// test also moves the clock by hand, so caching can be checked without waiting. The last test asks
// the system resolver instead.
std::shared_ptr<UrlPolicy> policy_of(std::vector<std::string> domains) {
  return new_url_policy(domains, testing::test_network(std::make_shared<TestNameResolver>()));
}

// Main frames, sub-frames and downloads are held to the allowed hosts. A subresource may come from
// another public host, as the other.example cases show.
constexpr RequestKind kMain = RequestKind::MainFrame;
constexpr RequestKind kSub = RequestKind::SubFrame;
constexpr RequestKind kDownload = RequestKind::Download;
constexpr RequestKind kResource = RequestKind::Subresource;

struct DecisionCase {
  const char* url;
  RequestKind kind;
  const char* refusal;  // null: admitted
};

TEST(UrlPolicy, JudgesUrlsByTheirSchemeHostAndKind) {
  // The wildcard covers names below example.com at any depth but not example.com itself, and it
  // needs the dot, so badexample.com does not match. The capitals in the third entry must not
  // matter.
  const auto policy = policy_of({"bank.example", "*.example.com", "Upper.Example"});
  const DecisionCase cases[] = {
      // about:blank, exactly
      {"about:blank", kMain, nullptr},
      {"about:blank", kSub, nullptr},
      {"about:blank", kResource, nullptr},
      {"about:blank", kDownload, "the about: scheme is not allowed"},
      {"ABOUT:BLANK", kMain, "the about: scheme is not allowed"},
      {"about:blank#top", kMain, "the about: scheme is not allowed"},
      // http never, data only as a subresource, blob as a download or subresource
      {"http://bank.example/", kMain, "the http: scheme is not allowed"},
      {"http://bank.example/", kSub, "the http: scheme is not allowed"},
      {"http://bank.example/", kDownload, "the http: scheme is not allowed"},
      {"http://bank.example/", kResource, "the http: scheme is not allowed"},
      {"data:text/plain,hi", kResource, nullptr},
      {"data:text/plain,hi", kMain, "the data: scheme is not allowed"},
      {"data:text/plain,hi", kDownload, "the data: scheme is not allowed"},
      {"blob:https://bank.example/1", kDownload, nullptr},
      {"blob:https://bank.example/1", kResource, nullptr},
      {"blob:https://bank.example/1", kMain, "the blob: scheme is not allowed"},
      {"ftp://bank.example/", kResource, "the ftp: scheme is not allowed"},
      {"https://", kMain, "not a valid URL"},
      {"bank.example", kMain, "not a valid URL"},
      // local names, for every kind
      {"https://localhost/", kMain, "local host names are not allowed"},
      {"https://localhost/", kResource, "local host names are not allowed"},
      {"https://printer.local/", kDownload, "local host names are not allowed"},
      {"https://LOCALHOST./", kSub, "local host names are not allowed"},
      {"https://intranet/", kResource, "local host names are not allowed"},
      {"https://build.internal/", kMain, "local host names are not allowed"},
      {"https://router.home.arpa/", kMain, "local host names are not allowed"},
      // addresses, whatever form the URL writes them in
      {"https://127.1/", kResource, "local and private addresses are not allowed"},
      {"https://0x7f000001/", kResource, "local and private addresses are not allowed"},
      {"https://[::1]/", kMain, "local and private addresses are not allowed"},
      {"https://[::ffff:10.0.0.1]/", kResource, "local and private addresses are not allowed"},
      {"https://10.1.2.3/", kDownload, "local and private addresses are not allowed"},
      {"https://1.2.3.4/", kMain, "navigation must use a host name from DOMAINS"},
      {"https://1.2.3.4/", kDownload, "navigation must use a host name from DOMAINS"},
      {"https://1.2.3.4/", kResource, nullptr},
      // the allowed hosts: wildcard and plain entries, capitals and trailing dots
      {"https://a.example.com/", kMain, nullptr},
      {"https://a.b.example.com/", kSub, nullptr},
      {"https://example.com/", kMain, "example.com is not in this recipe's DOMAINS"},
      {"https://badexample.com/", kMain, "badexample.com is not in this recipe's DOMAINS"},
      {"https://BANK.EXAMPLE./login", kMain, nullptr},
      {"https://upper.example/", kMain, nullptr},
      {"https://other.example/", kDownload, "other.example is not in this recipe's DOMAINS"},
      {"https://other.example/", kResource, nullptr},
  };
  for (const DecisionCase& c : cases) {
    const PolicyDecision decision = parse_navigation_url(*policy, c.url, c.kind);
    if (c.refusal == nullptr) {
      // The kind is printed too, because the same URL appears with several kinds and different
      // verdicts.
      EXPECT_EQ(decision, PolicyDecision::admit()) << c.url << " " << static_cast<int>(c.kind);
    } else {
      // Comparing the reason as well catches a URL that is refused by the wrong rule.
      EXPECT_EQ(decision, PolicyDecision::refuse(c.refusal))
          << c.url << " " << static_cast<int>(c.kind);
    }
  }
}

TEST(UrlPolicy, BlocksTheLocalAndPrivateRangesToTheirBoundaries) {
  const std::pair<const char*, bool> cases[] = {
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.1", false},
      {"0.0.0.0", true},
      {"169.254.169.254", true},
      {"192.0.0.8", true},
      {"192.0.2.1", true},
      {"198.51.100.7", true},
      {"203.0.113.9", true},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"8.8.8.8", false},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::102:304", false},
      {"64:ff9b:1::1", true},
      {"2002:c0a8:0101::", true},
      {"2002:0102:0304::", false},
      {"::7f00:1", false},
      {"::", true},
      {"::1", true},
      {"::ffff:8.8.8.8", false},
      {"ff02::1", true},
      {"fd00::1", true},
      {"fe80::1", true},
      {"fec0::1", true},
      {"2001:db8::1", true},
      {"2606:4700::1111", false},
  };
  for (const auto& [text, blocked] : cases) {
    const auto address = boost::asio::ip::make_address(text);
    EXPECT_EQ(is_blocked_address(address), blocked) << text;
    // For a plain address the two functions must be exact opposites, so no address may be both or
    // neither.
    EXPECT_EQ(is_public_address(address), !blocked) << text;
  }
}

TEST(UrlPolicy, NewPoliciesLowerOnlyAsciiCapitalsAndKeepDuplicates) {
  // The first two entries become equal once lowered, and both stay in the list. "Ü" is outside
  // ASCII and keeps its capital.
  const auto policy = new_url_policy({"Bank.EXAMPLE", "bank.example", "*.Ünï.example"},
                                     testing::test_network(std::make_shared<TestNameResolver>()));
  EXPECT_EQ(policy->allowed_hosts(),
            (std::vector<std::string>{"bank.example", "bank.example", "*.Ünï.example"}));
  // The host asked about is lowered as well, and more than one trailing dot is dropped.
  EXPECT_TRUE(domain_allowed(*policy, "BANK.example.."));
  // An empty list allows no host at all, rather than every host.
  EXPECT_FALSE(domain_allowed(*new_url_policy({}, policy->shared_network()), "bank.example"));
}

TEST(UrlPolicy, ChecksWhatAHostNameResolvesToAndRemembersIt) {
  auto resolver = std::make_shared<TestNameResolver>(TestNameResolver::Names{
      {"bank.example", {"127.0.0.1"}},  // a test name: its loopback server counts as public
      {"mixed.example", {"1.2.3.4", "10.0.0.7"}},
  });
  // The network reads its time from this clock, so a remembered answer ages only when the test
  // advances it.
  auto clock = std::make_shared<TestClock>();
  const std::shared_ptr<const UrlPolicy> policy =
      new_url_policy({"bank.example", "mixed.example", "gone.example"},
                     testing::test_network(resolver, testing::ShortLimits{}.make(), clock));
  EngineRuntime& engine = EngineRuntime::get();
  auto check = [&](const char* url, RequestKind kind = RequestKind::MainFrame) {
    return engine.run(check_navigation_url(policy, url, kind));
  };

  EXPECT_EQ(check("https://bank.example/"), PolicyDecision::admit());
  EXPECT_EQ(check("https://mixed.example/"),
            PolicyDecision::refuse(
                "mixed.example does not resolve, or resolves to a local or private address"));
  // The checks above made lookups of their own, so later counts are taken relative to this one.
  const size_t before = resolver->calls();
  const PolicyDecision gone = PolicyDecision::refuse(
      "gone.example does not resolve, or resolves to a local or private address");
  // Asked in capitals here and in small letters below: the answer is remembered under the lowered
  // name, whatever the path.
  EXPECT_EQ(check("https://GONE.example/a"), gone);
  EXPECT_EQ(resolver->calls(), before + 1);
  clock->advance(std::chrono::seconds(59));
  // The remembered refusal also serves a different request kind.
  EXPECT_EQ(check("https://gone.example/b", RequestKind::Download), gone);
  EXPECT_EQ(resolver->calls(), before + 1);  // refused again without a lookup
  // 59 s and 1 s make 60 s, at which point the refusal is no longer used. The name gets its
  // address before the next check, so that check must look it up again to admit it.
  clock->advance(std::chrono::seconds(1));
  resolver->add("gone.example", {"127.0.0.3"});
  EXPECT_EQ(check("https://gone.example/c"), PolicyDecision::admit());
  // One lookup for the first refusal and one after it expired.
  EXPECT_EQ(resolver->calls(), before + 2);

  // The synchronous refusals come first and resolve nothing; addresses and the data and blob
  // schemes are judged without a lookup.
  const size_t calls = resolver->calls();
  EXPECT_EQ(check("https://elsewhere.example/"),
            PolicyDecision::refuse("elsewhere.example is not in this recipe's DOMAINS"));
  EXPECT_EQ(check("https://1.2.3.4/", RequestKind::Subresource), PolicyDecision::admit());
  EXPECT_EQ(check("data:,x", RequestKind::Subresource), PolicyDecision::admit());
  EXPECT_EQ(check("about:blank"), PolicyDecision::admit());
  // None of the four checks above may have reached the resolver, whether it was refused or
  // admitted.
  EXPECT_EQ(resolver->calls(), calls);
}

// A navigation is judged by the host the browser opens, and a refusal names that host: "ẞ" is
// "ß" to the browser (never "ss"), and a "*" in a host it percent-escapes. Every name here
// resolves to a public address, so only the reading of the host decides.
TEST(UrlPolicy, JudgesANavigationByTheHostTheBrowserOpens) {
  // The literal "*.bank.example" and "a*b.bank.example" resolve here, so a check that took the
  // star as written would admit them through the wildcard entry instead of failing on the lookup.
  auto resolver = std::make_shared<TestNameResolver>(TestNameResolver::Names{
      {"strasse.example", {"1.2.3.4"}},
      {"xn--strae-oqa.example", {"1.2.3.5"}},
      {"xn--zca.example", {"1.2.3.6"}},
      {"a.bank.example", {"1.2.3.7"}},
      {"*.bank.example", {"1.2.3.8"}},
      {"a*b.bank.example", {"1.2.3.9"}},
  });
  // strasse.example is allowed but xn--strae-oqa.example is not, so reading "ẞ" as "ss" would
  // wrongly admit the first cases.
  const std::shared_ptr<const UrlPolicy> policy = new_url_policy(
      {"strasse.example", "xn--zca.example", "*.bank.example"}, testing::test_network(resolver));
  // %E1%BA%9E is "ẞ" in percent-escaped UTF-8 and must end as the same host as the letter itself.
  // A lone "ẞ" becomes xn--zca, which is allowed. As a subresource the unlisted host is admitted,
  // since the list does not bind that kind.
  const DecisionCase cases[] = {
      {"https://straẞe.example/", kMain, "xn--strae-oqa.example is not in this recipe's DOMAINS"},
      {"https://STRAẞE.EXAMPLE/", kSub, "xn--strae-oqa.example is not in this recipe's DOMAINS"},
      {"https://stra%E1%BA%9Ee.example/", kMain,
       "xn--strae-oqa.example is not in this recipe's DOMAINS"},
      {"https://straße.example/", kDownload,
       "xn--strae-oqa.example is not in this recipe's DOMAINS"},
      {"https://straẞe.example/", kResource, nullptr},
      {"https://STRASSE.example/", kMain, nullptr},
      {"https://ẞ.example/", kMain, nullptr},
      {"https://*.bank.example/", kMain, "%2A.bank.example is not in this recipe's DOMAINS"},
      {"https://a%2Ab.bank.example/", kSub, "a%2Ab.bank.example is not in this recipe's DOMAINS"},
      {"https://a.bank.example/", kMain, nullptr},
  };
  EngineRuntime& engine = EngineRuntime::get();
  for (const DecisionCase& c : cases) {
    const PolicyDecision expected =
        c.refusal == nullptr ? PolicyDecision::admit() : PolicyDecision::refuse(c.refusal);
    EXPECT_EQ(parse_navigation_url(*policy, c.url, c.kind), expected) << c.url;
    // Both stages must agree: the names that get as far as a lookup have public addresses, so
    // resolution cannot change the verdict.
    EXPECT_EQ(engine.run(check_navigation_url(policy, c.url, c.kind)), expected) << c.url;
  }
}

TEST(UrlPolicy, TheSystemResolverGivesLocalhostLoopbackAddressesThatStayBlocked) {
  // The one name the production resolver is asked in these tests.
  const std::shared_ptr<NameResolver> resolver = system_name_resolver();
  const std::vector<ResolvedAddress> addresses =
      EngineRuntime::get().run(resolver->resolve("localhost", 443));
  // Stops the test on an empty answer, since the loop below would otherwise pass without checking
  // anything.
  ASSERT_FALSE(addresses.empty());
  for (const ResolvedAddress& address : addresses) {
    EXPECT_TRUE(address.address().is_loopback()) << address.address().to_string();
    // The port given to resolve comes back in each endpoint.
    EXPECT_EQ(address.endpoint().port(), 443);
    // Unlike the test resolver's loopback addresses, those from the system resolver do not count
    // as public, so they stay blocked.
    EXPECT_FALSE(address.counts_as_public());
    EXPECT_TRUE(is_blocked_address(address));
  }
}

}  // namespace
}  // namespace norva::browser
