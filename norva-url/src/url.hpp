// URLs as the WHATWG URL Standard parses them: the basic URL parser without a base URL, the host
// parser (domains through UTS #46, the IPv4 number forms, bracketed IPv6, opaque hosts) and the
// serialisation. Browsers read addresses this way, so a check that reads them the same way sees
// the host the browser will connect to ("https://127.1/" is 127.0.0.1, "https://0x7f000001/"
// too, "https://BÜCHER.example./" is "xn--bcher-kva.example.").
//
// Plain values; every function is pure and may be called from any thread. Nothing throws:
// a refusal is an empty result, with its reason where the caller asks for one (the reasons
// are this library's own words, such as "the host holds a forbidden code point").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::url {

enum class HostType : uint8_t {
  Domain,  // an ASCII domain name ("xn--bcher-kva.example")
  Ipv4,
  Ipv6,
  Opaque,  // the host of a URL whose scheme is not special, percent-encoded as written
  Empty,   // the empty host of a file URL
};

struct Host {
  HostType type = HostType::Empty;
  // The host as the URL serialises it: the domain, the dotted IPv4 address, the IPv6 address in
  // brackets in its shortest form ("[::ffff:a00:1]"), the opaque host, or nothing.
  std::string text;
  uint32_t ipv4 = 0;                  // for Ipv4
  std::array<uint16_t, 8> ipv6 = {};  // for Ipv6, most significant piece first

  bool operator==(const Host&) const = default;
};

struct Url {
  std::string scheme;    // in small letters, without the ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;
  std::optional<uint16_t> port;  // none when absent, and when it is the scheme's default
  // A URL of a scheme that is not special and has no "//" after the ":" ("data:...", "blob:...",
  // "about:blank") has one opaque path; any other has a list of path segments.
  bool opaque_path = false;
  std::vector<std::string> path;        // the segments (one element, the whole path, when opaque)
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // http, https, ws, wss, ftp and file.
  bool special() const noexcept;
  // The port, or the scheme's default port (443 for https), or none.
  std::optional<uint16_t> port_or_default() const noexcept;
  // The path as the URL writes it ("/a/b", or the opaque path).
  std::string path_text() const;
  // The serialisation ("href"), fragment included.
  std::string href() const;
};

// The default port of a special scheme (80, 443, 21); none for file and other schemes.
std::optional<uint16_t> default_port(std::string_view scheme) noexcept;

// Parses `input` as an absolute URL. Leading and trailing C0 controls and spaces, and every tab
// and line break, are removed first, as the standard says. Nothing when it does not parse;
// `why`, when given, then holds the reason.
std::optional<Url> parse(std::string_view input, std::string* why = nullptr);

// The host parser on its own: `input` as it stands between "//" (and any userinfo) and the port.
// `special` is whether the URL's scheme is special (a host of another scheme is opaque).
std::optional<Host> parse_host(std::string_view input, bool special, std::string* why = nullptr);

// The IPv4 parser on a domain that ends in a number ("127.1", "0x7f000001", "0300.0250.1.1"):
// one to four parts, each decimal, octal (a leading 0) or hexadecimal (0x); every part but the
// last below 256, the last below 256^(5 - parts). Nothing for anything else.
std::optional<uint32_t> parse_ipv4(std::string_view input);

// The IPv6 parser on the text inside the brackets ("::1", "::ffff:10.0.0.1").
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

// The serialisations of the two address kinds ("10.0.0.1"; "::ffff:a00:1" without brackets).
std::string ipv4_text(uint32_t address);
std::string ipv6_text(const std::array<uint16_t, 8>& address);

}  // namespace norva::url
