// libFuzzer target for the URL parser and the host parser: any bytes either parse or are refused
// with a reason. A URL that parses serialises to an href that parses to the same URL and writes
// the same href again; a host that parses writes a text that parses to the same host; the two
// address parsers agree with their serialisations. Seeds: fuzz/corpus/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmake/fuzz_fault.hpp"
#include "norva-url/src/url.hpp"

using namespace norva::url;

namespace {

// The promise broken, the input and what the parser made of it.
[[noreturn]] void fault(std::string_view what, std::string_view input, std::string_view detail) {
  norva::fuzz::fault(what, "input:  " + std::string(input) + "\ndetail: " + std::string(detail));
}

bool same_url(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.opaque_path == b.opaque_path &&
         a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

void check_url(std::string_view input) {
  std::string why;
  const std::optional<Url> url = parse(input, &why);
  if (!url) {
    if (why.empty()) fault("a refusal without a reason", input, "");
    return;
  }
  const std::string href = url->href();
  std::string again_why;
  const std::optional<Url> again = parse(href, &again_why);
  if (!again) fault("the href of a parsed URL does not parse", input, href + " : " + again_why);
  if (!same_url(*url, *again)) fault("the href parses to another URL", input, href);
  if (again->href() != href) fault("the href changes when written again", input, again->href());
  if (url->opaque_path && url->path.size() != 1) fault("an opaque path of many parts", input, href);
}

void check_host(std::string_view input, bool special) {
  std::string why;
  const std::optional<Host> host = parse_host(input, special, &why);
  if (!host) {
    if (why.empty()) fault("a host refused without a reason", input, "");
    return;
  }
  const std::optional<Host> again = parse_host(host->text, special);
  if (!again) fault("the text of a parsed host does not parse", input, host->text);
  if (!(*again == *host)) fault("the text of a host parses to another", input, host->text);
}

void check_addresses(std::string_view input) {
  if (const std::optional<uint32_t> v4 = parse_ipv4(input)) {
    const std::string text = ipv4_text(*v4);
    if (parse_ipv4(text) != v4) fault("an IPv4 text reads otherwise", input, text);
  }
  if (const std::optional<std::array<uint16_t, 8>> v6 = parse_ipv6(input)) {
    const std::string text = ipv6_text(*v6);
    if (parse_ipv6(text) != v6) fault("an IPv6 text reads otherwise", input, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_url(input);
  check_host(input, true);
  check_host(input, false);
  check_addresses(input);
  return 0;
}
