#include "norva-inference/src/money_text.hpp"

#include <cmath>
#include <cstdint>

namespace norva::inference {

std::string money_text(double amount) {
  const double cents = std::round(amount * 100.0);
  // 2^63 as a double; the range of int64 is [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(cents) || cents < -kLimit || cents >= kLimit) return {};
  const int64_t signed_cents = static_cast<int64_t>(cents);
  // Negated in unsigned arithmetic, so the smallest int64 has a magnitude too.
  const uint64_t magnitude = signed_cents < 0 ? 0 - static_cast<uint64_t>(signed_cents)
                                              : static_cast<uint64_t>(signed_cents);
  const std::string digits = std::to_string(magnitude / 100);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 6);
  if (signed_cents < 0) out += '-';
  out += '$';
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  const uint64_t rest = magnitude % 100;
  out += '.';
  out += static_cast<char>('0' + rest / 10);
  out += static_cast<char>('0' + rest % 10);
  return out;
}

}  // namespace norva::inference
