/*
 * Pins which addresses `check_companion_address` reduces to a bare origin and which it refuses,
 * with one table whose rows hold either the origin or the error text. The `error: ` prefix keeps a
 * refusal from being mistaken for an origin.
 */
#include <gtest/gtest.h>

#include <string>

#include "norva-companions/src/origin.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::companions {
namespace {

// The origin, or the text of the companion error.
std::string outcome(std::string_view address) {
  try {
    return check_companion_address(address);
  } catch (const sdk::SdkError& e) {
    // An exception of another type is not caught here and fails the test.
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Companion);
    return std::string("error: ") + e.what();
  }
}

TEST(CompanionOrigin, ReadsTheAddressAsABrowserDoes) {
  const std::string https = std::string("error: ") + std::string(kHttpsRequired);
  const std::string not_web = std::string("error: ") + std::string(kNotAWebAddress);
  struct Case {
    std::string_view address;
    std::string expected;
  };
  const Case cases[] = {
      {"https://Example.COM:443/a?b#c", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"https://example.com:99999/", not_web},
      {"  https://example.com\t", "https://example.com"},
      {"https://exa\nmple.com/", "https://example.com"},
      {"https:\\\\example.com\\x", "https://example.com"},
      {"https:///example.com", "https://example.com"},
      {"https://user:pa@ss@example.com/", "https://example.com"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://exa<mple.com", not_web},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://[0:0::1]:8080", "https://[::1]:8080"},
      {"http://localhost:8080/p", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://LOCALHOST/", "http://localhost"},
      {"http://127.0.0.2", https},
      {"http://localhost.", https},
      {"http://example.com", https},
      {"ftp://x", https},
      {"mailto:a@b", https},
      {"not a url", not_web},
      {"", not_web},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.address), c.expected) << c.address;
}

}  // namespace
}  // namespace norva::companions
