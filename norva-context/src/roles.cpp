#include "norva-context/src/roles.hpp"

namespace norva::context {

namespace {

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<std::string> normalize_context_role(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (const char c : text) {
    if (!is_ascii_alnum(c)) {
      in_run = false;
      continue;
    }
    if (!in_run && !out.empty()) out += '-';
    in_run = true;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Every character of the result is ASCII, so its length in bytes is its length in
    // characters.
    if (out.size() > kMaxContextRoleLength) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace norva::context
