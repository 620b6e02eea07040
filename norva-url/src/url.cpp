// The basic URL parser (no base URL, no state override) and the serialisation.
#include "norva-url/src/url.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-url/src/url_internal.hpp"

namespace norva::url {

namespace {

// Tells whether a byte is escaped in the given part of a URL. From Query on, the sets grow by
// falling through: Path adds to Query, and Userinfo adds to Path. '%' is in none of them, so
// existing escapes are not encoded twice.
bool in_set(unsigned char c, EncodeSet set) noexcept {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
    case EncodeSet::SpecialQuery:
    case EncodeSet::Path:
    case EncodeSet::Userinfo: break;
  }
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;
  // The range from '[' to '^' takes in the backslash and ']' as well.
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Takes an int so that the -1 that c() gives at the end of the input can be passed and is simply
// no letter.
bool is_alpha(int c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Path segments are compared after encoding. That works because percent_encode leaves '%' alone,
// so a written "%2e" arrives here unchanged.
bool single_dot(std::string_view s) noexcept { return s == "." || equals_ascii_ci(s, "%2e"); }
bool double_dot(std::string_view s) noexcept {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// Accepts "C:" and "C|"; the Path state rewrites the second form to the first, which is the one
// shorten_path looks for.
bool windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) noexcept {
  return windows_drive_letter(s) && s[1] == ':';
}

enum class State : uint8_t {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The input without leading and trailing C0 controls and spaces, and without tabs and line
// breaks anywhere.
std::string preprocess(std::string_view input) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char c = input[i];
    // Dropped inside the text as well, so a scheme broken over two lines is read as one word.
    // Inner spaces stay for the states to deal with.
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// A state machine over the cleaned input. run() moves the result out, so an instance serves for
// one run.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::optional<Url> run(std::string* why);

 private:
  // The byte at the pointer plus ahead, or -1 outside the input. Bytes come back unsigned, so none
  // of them can be taken for -1.
  int c(std::ptrdiff_t ahead = 0) const noexcept {
    const std::ptrdiff_t at = pointer_ + ahead;
    return at >= 0 && at < size() ? static_cast<unsigned char>(input_[static_cast<size_t>(at)])
                                  : -1;
  }
  std::ptrdiff_t size() const noexcept { return static_cast<std::ptrdiff_t>(input_.size()); }
  bool remaining_starts_with(char ch) const noexcept { return c(1) == ch; }
  bool fail(std::string* why, std::string_view text) const {
    if (why != nullptr) *why = text;
    return false;
  }
  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        normalized_windows_drive_letter(url_.path[0])) {
      return;
    }
    if (!url_.path.empty()) url_.path.pop_back();
  }
  bool step(std::string* why);

  std::string input_;
  // A state that leaves its character to the next one lowers this by one, and run() raises it
  // again, so the new state sees the same character.
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  // Text gathered by the current state. It has to be cleared before a change of state, except
  // where FileHost hands a drive letter on to Path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool special_ = false;
  Url url_;
};

std::optional<Url> Parser::run(std::string* why) {
  // One step per position, and one more at the end of the input (c() is then -1, the EOF).
  while (true) {
    if (!step(why)) return std::nullopt;
    if (pointer_ >= size()) break;
    ++pointer_;
  }
  return std::move(url_);
}

// Handles one character in the current state and may move the pointer itself. False ends the
// parse, with the reason already stored.
bool Parser::step(std::string* why) {
  const int ch = c();
  switch (state_) {
    case State::SchemeStart:
      if (is_alpha(ch)) {
        buffer_ += lower(static_cast<char>(ch));
        state_ = State::Scheme;
        return true;
      }
      return fail(why, "the URL has no scheme");

    case State::Scheme:
      if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
        buffer_ += lower(static_cast<char>(ch));
        return true;
      }
      if (ch != ':') return fail(why, "the URL has no scheme");
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      // Kept for the later states, where it decides whether a backslash acts as a slash, which
      // host parser runs and how the query is encoded.
      special_ = is_special_scheme(url_.scheme);
      if (url_.scheme == "file") {
        state_ = State::File;
      } else if (special_) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (remaining_starts_with('/')) {
        state_ = State::PathOrAuthority;
        // Passes the slash just seen ahead, so PathOrAuthority looks at the character after it.
        ++pointer_;
      } else {
        url_.opaque_path = true;
        // The OpaquePath state appends to path[0], so the element must exist even if nothing
        // follows the colon.
        url_.path.emplace_back();
        state_ = State::OpaquePath;
      }
      return true;

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (ch == '/' && remaining_starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return true;

    case State::SpecialAuthorityIgnoreSlashes:
      if (ch != '/' && ch != '\\') {
        state_ = State::Authority;
        --pointer_;
      }
      return true;

    case State::PathOrAuthority:
      if (ch == '/') {
        state_ = State::Authority;
      } else {
        // With a single slash, as in "foo:/a", there is no host and the path starts right here.
        state_ = State::Path;
        --pointer_;
      }
      return true;

    case State::Authority:
      if (ch == '@') {
        // An earlier '@' turns out to belong to the userinfo. For "a@b@h" the first '@' stores
        // "a", the second makes the buffer "%40b", and the username becomes "a%40b".
        if (at_sign_seen_) buffer_ = "%40" + buffer_;
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // Only the first colon separates name from password; later ones are encoded as "%3A"
          // with the rest.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          const std::string encoded = percent_encode(std::string_view(&b, 1), EncodeSet::Userinfo);
          (password_token_seen_ ? url_.password : url_.username) += encoded;
        }
        buffer_.clear();
        return true;
      }
      if (ch == -1 || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return fail(why, "the URL has userinfo but no host");
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
        return true;
      }
      buffer_ += static_cast<char>(ch);
      return true;

    case State::Host:
      // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
      // starts the port.
      if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail(why, "the URL has no host");
        std::optional<Host> host = parse_host(buffer_, special_, why);
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
        return true;
      }
      if (ch == -1 || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
        --pointer_;
        if (special_ && buffer_.empty()) return fail(why, "the URL has no host");
        std::optional<Host> host = parse_host(buffer_, special_, why);
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
        return true;
      }
      if (ch == '[') inside_brackets_ = true;
      if (ch == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(ch);
      return true;

    case State::Port:
      if (is_digit(ch)) {
        buffer_ += static_cast<char>(ch);
        return true;
      }
      if (ch == -1 || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
        if (!buffer_.empty()) {
          uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<uint32_t>(d - '0');
            // Checked after each digit, so the sum stays small however many digits there are, and
            // leading zeros do no harm.
            if (port > 65535) return fail(why, "the port is above 65535");
          }
          const std::optional<uint16_t> standard = default_port(url_.scheme);
          if (standard && *standard == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
        return true;
      }
      return fail(why, "the port is not a number");

    case State::File:
      url_.host = Host{};
      if (ch == '/' || ch == '\\') {
        state_ = State::FileSlash;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return true;

    case State::FileSlash:
      if (ch == '/' || ch == '\\') {
        state_ = State::FileHost;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return true;

    case State::FileHost:
      if (ch == -1 || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        --pointer_;
        if (windows_drive_letter(buffer_)) {
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host = Host{};
          state_ = State::PathStart;
        } else {
          std::optional<Host> host = parse_host(buffer_, true, why);
          if (!host) return false;
          if (host->type == HostType::Domain && host->text == "localhost") host = Host{};
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        }
        return true;
      }
      buffer_ += static_cast<char>(ch);
      return true;

    case State::PathStart:
      if (special_) {
        state_ = State::Path;
        if (ch != '/' && ch != '\\') --pointer_;
      } else if (ch == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (ch != -1) {
        state_ = State::Path;
        if (ch != '/') --pointer_;
      }
      return true;

    case State::Path: {
      const bool slash = ch == '/' || (special_ && ch == '\\');
      if (ch == -1 || slash || ch == '?' || ch == '#') {
        if (double_dot(buffer_)) {
          shorten_path();
          // A dot segment that ends the path leaves an empty segment for the final slash:
          // "/a/b/.." becomes "/a/". When a slash follows, the next segment supplies it.
          if (!slash) url_.path.emplace_back();
        } else if (single_dot(buffer_)) {
          if (!slash) url_.path.emplace_back();
        } else {
          // Limited to the first segment of a file path, so a later "C|" keeps its bar.
          if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (ch == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        }
        return true;
      }
      const char b = static_cast<char>(ch);
      buffer_ += percent_encode(std::string_view(&b, 1), EncodeSet::Path);
      return true;
    }

    case State::OpaquePath:
      // Spaces that end an opaque path before its query or fragment are dropped, as those at the
      // end of the input are ("data:x  ?q" is "data:x?q").
      if (ch == '?' || ch == '#') {
        while (!url_.path[0].empty() && url_.path[0].back() == ' ') url_.path[0].pop_back();
      }
      if (ch == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (ch != -1) {
        const char b = static_cast<char>(ch);
        // This set leaves spaces and quotes inside an opaque path as written; controls and
        // non-ASCII bytes are escaped.
        url_.path[0] += percent_encode(std::string_view(&b, 1), EncodeSet::C0Control);
      }
      return true;

    case State::Query:
      // The query is gathered raw and encoded in one go at its end. The state that saw the '?' has
      // already created it, so a bare "?" gives a query that is present but empty, and href()
      // writes the mark back.
      if (ch == '#' || ch == -1) {
        *url_.query +=
            percent_encode(buffer_, special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
        buffer_.clear();
        if (ch == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        }
      } else {
        buffer_ += static_cast<char>(ch);
      }
      return true;

    case State::Fragment:
      if (ch != -1) {
        const char b = static_cast<char>(ch);
        *url_.fragment += percent_encode(std::string_view(&b, 1), EncodeSet::Fragment);
      }
      return true;
  }
  return true;
}

}  // namespace

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "ü" gives "%C3%BC".
// Encoding the result again with the same set changes nothing.
std::string percent_encode(std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(input.size());
  for (unsigned char ch : input) {
    if (in_set(ch, set)) {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const noexcept { return is_special_scheme(scheme); }

// An absent port can mean that the default was written out and dropped, so callers that need a
// number should ask here.
std::optional<uint16_t> Url::port_or_default() const noexcept {
  if (port) return port;
  return default_port(scheme);
}

std::string Url::path_text() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password without a username still needs the '@': it is written as ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host->text;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input, std::string* why) {
  Parser parser(preprocess(input));
  return parser.run(why);
}

}  // namespace norva::url
