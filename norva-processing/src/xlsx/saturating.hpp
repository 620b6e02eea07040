// Saturating arithmetic on unsigned 64-bit counts: the reader's sums and products stop at the
// largest value instead of wrapping, so an estimate can only err towards a refusal.
#pragma once

#include <cstdint>
#include <limits>

namespace norva::processing::xlsx {

constexpr uint64_t sat_add(uint64_t a, uint64_t b) noexcept {
  uint64_t r = a + b;
  return r < a ? std::numeric_limits<uint64_t>::max() : r;
}

constexpr uint64_t sat_mul(uint64_t a, uint64_t b) noexcept {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

}  // namespace norva::processing::xlsx
