/*
 * Builds the text of request addresses by percent-encoding bytes, joining query items and trimming
 * base addresses. Both public encoders share percent_encode and differ in whether "." and "@" stay
 * as they are.
 */
#include "norva-inference/src/url_text.hpp"

namespace norva::inference {

namespace {

// Every byte but ASCII letters, digits, "-", "_", "~", "." (when `dots`) and "@" (when `at`) as
// "%XX" in upper-case hex.
std::string percent_encode(std::string_view text, bool dots, bool at) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The unsigned value keeps the table indexes below in 0 to 15 for bytes above 0x7F: C3 becomes
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '~' || (c == '.' && dots) || (c == '@' && at);
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  // Dots are encoded when they are the whole segment: ".." gives "%2E%2E", while "a.b" stays
  // unchanged.
  return percent_encode(text, text != "." && text != "..", true);
}

std::string encode_query_value(std::string_view text) { return percent_encode(text, true, false); }

std::string query_string(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out;
  for (const auto& [key, value] : items) {
    out += out.empty() ? '?' : '&';
    // Keys are written as given, so they must already be fit for a query. An empty list gives an
    // empty string, without "?".
    out += key;
    out += '=';
    out += encode_query_value(value);
  }
  return out;
}

std::string_view strip_trailing_slashes(std::string_view text) noexcept {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace norva::inference
