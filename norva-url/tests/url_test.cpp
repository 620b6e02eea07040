// The parser against what node's URL (which follows the WHATWG URL Standard) gives for the same
// inputs: the expected texts below were taken from `new URL(input).href` and `.hostname`, except
// where the revision of the standard that the suite's tables follow (url_table_test.cpp) reads
// an input otherwise: "^" in a path is percent-encoded, and spaces that end an opaque path before
// its query or fragment are dropped.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "norva-url/src/url.hpp"

namespace norva::url {
namespace {

struct HrefCase {
  const char* input;
  const char* href;  // null: the input does not parse
  const char* host;  // the hostname as node gives it (IPv6 with brackets)
};

// Each case parsed: the href and host of those that parse, and a refusal with a reason (`refusal`
// when given) for those whose href is null.
void expect_cases(std::span<const HrefCase> cases, const char* refusal = nullptr) {
  for (const HrefCase& c : cases) {
    std::string why;
    const std::optional<Url> url = parse(c.input, &why);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      if (refusal != nullptr) {
        EXPECT_EQ(why, refusal) << c.input;
      } else {
        EXPECT_FALSE(why.empty()) << c.input;
      }
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << why;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->host ? url->host->text : std::string(), c.host) << c.input;
  }
}

TEST(UrlParse, MatchesTheReferenceOnHostForms) {
  const HrefCase cases[] = {
      // IPv4 number forms: octal, hexadecimal, short forms, one number
      {"https://0300.0250.1.1/", "https://192.168.1.1/", "192.168.1.1"},
      {"https://0xC0.0xa8.0x1.0x1/", "https://192.168.1.1/", "192.168.1.1"},
      {"https://0x7f000001/", "https://127.0.0.1/", "127.0.0.1"},
      {"https://127.1/", "https://127.0.0.1/", "127.0.0.1"},
      {"https://2130706433/", "https://127.0.0.1/", "127.0.0.1"},
      {"https://1.16777215/", "https://1.255.255.255/", "1.255.255.255"},
      {"https://0x/", "https://0.0.0.0/", "0.0.0.0"},
      {"https://%30x7f.1/", "https://127.0.0.1/", "127.0.0.1"},
      // five parts, an overflowing part, a bad last part
      {"https://1.2.3.4.5/", nullptr, nullptr},
      {"https://256.1.1.1/", nullptr, nullptr},
      {"https://4294967296/", nullptr, nullptr},
      {"https://99999999999999999999/", nullptr, nullptr},
      {"https://1.2.3.0x100/", nullptr, nullptr},
      {"https://1.16777216/", nullptr, nullptr},
      {"https://1.2.3.09/", nullptr, nullptr},
      {"https://a.b.1/", nullptr, nullptr},
      {"https://a.b.0x/", nullptr, nullptr},
      {"https://foo.0x7f.1/", nullptr, nullptr},
      // international names
      {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"https://faß.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de"},
      {"https://ΣΟΦΟΣ.gr/", "https://xn--0xaakcn.gr/", "xn--0xaakcn.gr"},
      {"https://ａｂｃ.example/", "https://abc.example/", "abc.example"},
      {"https://ex\u00adample.com/", "https://example.com/", "example.com"},
      {"https://💩.la/", "https://xn--ls8h.la/", "xn--ls8h.la"},
      {"https://xn--ls8h.la/", "https://xn--ls8h.la/", "xn--ls8h.la"},
      {"https://xn--a.example/", nullptr, nullptr},
      // Punycode that decodes to ASCII alone is refused, not read as the decoded name
      {"https://xn--bcher-./b", nullptr, nullptr},
      {"https://xn--/", nullptr, nullptr},
      {"https://\u200d.example/", nullptr, nullptr},
      {"https://-x-.example/", "https://-x-.example/", "-x-.example"},
      {"https://_x.example/", "https://_x.example/", "_x.example"},
      {"https://a..b/", "https://a..b/", "a..b"},
      {"https://EXAMPLE.COM./", "https://example.com./", "example.com."},
      // percent-encoded hosts
      {"https://%62%61nk.example/", "https://bank.example/", "bank.example"},
      {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"https://bank%25.example/", nullptr, nullptr},
      {"https://ex%00ample/", nullptr, nullptr},
      // forbidden code points
      {"https://ba nk.example/", nullptr, nullptr},
      {"https://bank<.example/", nullptr, nullptr},
      // userinfo
      {"https://user:pa:ss@bank.example/", "https://user:pa%3Ass@bank.example/", "bank.example"},
      {"https://u s:p@a/", "https://u%20s:p@a/", "a"},
      {"https://@bank.example/", "https://bank.example/", "bank.example"},
      {"https://user@/", nullptr, nullptr},
      // ports: the default left out, leading zeros, out of range
      {"https://bank.example:443/", "https://bank.example/", "bank.example"},
      {"https://bank.example:0443/a", "https://bank.example/a", "bank.example"},
      {"http://bank.example:80/", "http://bank.example/", "bank.example"},
      {"http://a:08/", "http://a:8/", "a"},
      {"https://bank.example:65535/", "https://bank.example:65535/", "bank.example"},
      {"https://bank.example:65536/", nullptr, nullptr},
      {"https://bank.example:/x", "https://bank.example/x", "bank.example"},
      {"wss://a:443/", "wss://a/", "a"},
      // IPv6, with an IPv4 tail
      {"https://[::ffff:10.0.0.1]/", "https://[::ffff:a00:1]/", "[::ffff:a00:1]"},
      {"https://[0:0:0:0:0:ffff:a00:1]/", "https://[::ffff:a00:1]/", "[::ffff:a00:1]"},
      {"https://[::1]:8443/", "https://[::1]:8443/", "[::1]"},
      {"https://[::1.2.3.4]/", "https://[::102:304]/", "[::102:304]"},
      {"https://[::]/", "https://[::]/", "[::]"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/", "[1:0:0:2::3]"},
      {"https://[::1/", nullptr, nullptr},
      {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"https://[1::2::3]/", nullptr, nullptr},
      {"https://[::ffff:1.2.3]/", nullptr, nullptr},
      {"https://[::01.2.3.4]/", nullptr, nullptr},
      // the rest of a URL: blanks, capitals, dot segments, query and fragment encoding
      {"  https://bank.example/  ", "https://bank.example/", "bank.example"},
      {"https://a\tb.example/", "https://ab.example/", "ab.example"},
      {"HTTPS://Bank.Example/Path/../x?q=1#f", "https://bank.example/x?q=1#f", "bank.example"},
      {"https://bank.example/a/./b/../c", "https://bank.example/a/c", "bank.example"},
      {"https://a/%2e%2E/b", "https://a/b", "a"},
      {"https://a/b/%2e", "https://a/b/", "a"},
      {"https://bank.example?x", "https://bank.example/?x", "bank.example"},
      {"https://bank.example#x", "https://bank.example/#x", "bank.example"},
      {"https://bank.example/^{}`", "https://bank.example/%5E%7B%7D%60", "bank.example"},
      {"https://bank.example/?q='\"<>", "https://bank.example/?q=%27%22%3C%3E", "bank.example"},
      {"https://a?b c#d e`", "https://a/?b%20c#d%20e%60", "a"},
      {"https://a/é?é#é", "https://a/%C3%A9?%C3%A9#%C3%A9", "a"},
      {"https://example.com\\path", "https://example.com/path", "example.com"},
      {"https:bank.example/", "https://bank.example/", "bank.example"},
      {"https:/\\bank.example/", "https://bank.example/", "bank.example"},
      {"https://:443", nullptr, nullptr},
      // schemes that are not special
      {"data:text/plain,hi", "data:text/plain,hi", ""},
      {"blob:https://bank.example/uuid", "blob:https://bank.example/uuid", ""},
      {"about:blank", "about:blank", ""},
      {"ABOUT:BLANK", "about:BLANK", ""},
      {"about:blank#x", "about:blank#x", ""},
      {"blob:x\u0001y", "blob:x%01y", ""},
      {"data:text/plain,hi  ?x#y", "data:text/plain,hi?x#y", ""},
      {"data:a  b  #y", "data:a  b#y", ""},
      {"foo://a%20b/x", "foo://a%20b/x", "a%20b"},
      {"foo://[::1]:5/", "foo://[::1]:5/", "[::1]"},
      {"foo:///x", "foo:///x", ""},
      {"foo://a b/", nullptr, nullptr},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", ""},
      {"file:///etc/passwd", "file:///etc/passwd", ""},
      {"file://localhost/etc", "file:///etc", ""},
      {"file://c:/x", "file:///c:/x", ""},
      {"file:///c:/../x", "file:///c:/x", ""},
      // no scheme
      {"bank.example/x", nullptr, nullptr},
      {"1https://a/", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  expect_cases(cases);
}

// Domains with right-to-left code points: each label satisfies the bidi rule or is an LDH label,
// and no label that begins with a digit follows a right-to-left one.
TEST(UrlParse, HoldsRightToLeftDomainsToTheBidiRule) {
  const HrefCase cases[] = {
      {"https://1.\u064a/x", "https://1.xn--mhb/x", "1.xn--mhb"},
      {"https://a.1.\u05d0/", "https://a.1.xn--4db/", "a.1.xn--4db"},
      {"https://\u064a.com/", "https://xn--mhb.com/", "xn--mhb.com"},
      {"https://\u064a./", "https://xn--mhb./", "xn--mhb."},
      {"https://www.\u0646\u0627\u0645\u0647\u200c\u0627\u06cc.com/",
       "https://www.xn--mgba3gch31f060k.com/", "www.xn--mgba3gch31f060k.com"},
      {"https://\u05d0\u0308.example/", "https://xn--ssa73l.example/", "xn--ssa73l.example"},
      // a digit label after a right-to-left label, in its Unicode and its Punycode form
      {"https://\u064a.1x/", nullptr, nullptr},
      {"https://xn--mhb.1x/", nullptr, nullptr},
      {"https://\u064a.1x.example/", nullptr, nullptr},
      // labels that break the rule and are not LDH labels
      {"https://\u064aa/", nullptr, nullptr},
      {"https://xn--a-yoc/", nullptr, nullptr},
      {"https://a-.\u064a/", nullptr, nullptr},
      {"https://\u0661\u0662\u0663/", nullptr, nullptr},
      {"https://1\u064a/", nullptr, nullptr},
      {"https://\u05d0\u0661\u0031/", nullptr, nullptr},
  };
  expect_cases(cases,
               "the international name is refused: a right-to-left label that breaks "
               "the bidi rule");
}

// Where the IDNA tables of Debian 12's ICU and the newer ones of the browser could read a name
// apart: the capital sharp s, whose mapping changed, and the deviation characters (ß, ς and the
// joiners), kept by both. The hosts are Chromium's own (`new URL(input).hostname` in Debian's
// chromium 156); a single code point between two letters was compared this way for every code
// point, and the capital sharp s was the only international one both accept and read apart.
TEST(UrlParse, ReadsInternationalNamesAsTheBrowserDoes) {
  const HrefCase cases[] = {
      {"https://straẞe.example/", "https://xn--strae-oqa.example/", "xn--strae-oqa.example"},
      {"https://STRAẞE.example/", "https://xn--strae-oqa.example/", "xn--strae-oqa.example"},
      {"https://stra%E1%BA%9Ee.example/", "https://xn--strae-oqa.example/",
       "xn--strae-oqa.example"},
      {"https://ẞ.example/", "https://xn--zca.example/", "xn--zca.example"},
      {"https://ẞß.example/", "https://xn--zcaa.example/", "xn--zcaa.example"},
      {"https://a.ẞ.example/", "https://a.xn--zca.example/", "a.xn--zca.example"},
      {"https://straße.example/", "https://xn--strae-oqa.example/", "xn--strae-oqa.example"},
      {"https://STRASSE.example/", "https://strasse.example/", "strasse.example"},
      {"https://σς.example/", "https://xn--3xab.example/", "xn--3xab.example"},
      {"https://ΣΑΣ.example/", "https://xn--mxa9ab.example/", "xn--mxa9ab.example"},
      {"https://क्\u200dष.example/", "https://xn--11b2ezcw70k.example/", "xn--11b2ezcw70k.example"},
      {"https://क्\u200cष.example/", "https://xn--11b2ezcs70k.example/", "xn--11b2ezcs70k.example"},
      {"https://a\u200db.example/", nullptr, nullptr},
      {"https://a\u200cb.example/", nullptr, nullptr},
  };
  expect_cases(cases);
}

TEST(UrlParse, GivesTheHostKindPortAndAddress) {
  const std::optional<Url> v4 = parse("https://127.1:8443/a?b#c");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host->type, HostType::Ipv4);
  EXPECT_EQ(v4->host->ipv4, 0x7F000001u);
  EXPECT_EQ(v4->port, 8443);
  EXPECT_EQ(v4->path_text(), "/a");
  EXPECT_EQ(v4->query, "b");
  EXPECT_EQ(v4->fragment, "c");

  const std::optional<Url> v6 = parse("https://[64:ff9b::7f00:1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host->type, HostType::Ipv6);
  EXPECT_EQ(v6->host->ipv6, (std::array<uint16_t, 8>{0x64, 0xff9b, 0, 0, 0, 0, 0x7f00, 1}));
  EXPECT_EQ(v6->port_or_default(), 443);

  const std::optional<Url> domain = parse("https://Bank.Example.:444/");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->host->type, HostType::Domain);
  EXPECT_EQ(domain->host->text, "bank.example.");
  EXPECT_EQ(domain->port_or_default(), 444);

  const std::optional<Url> data = parse("data:text/html,<b>");
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->host);
  EXPECT_TRUE(data->opaque_path);
  EXPECT_EQ(data->scheme, "data");
  EXPECT_FALSE(data->port_or_default());
}

}  // namespace
}  // namespace norva::url
