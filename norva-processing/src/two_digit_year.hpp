// The century of a two-digit year, as every date reader of the system reads one: below 69 is
// 20xx, the others 19xx (24 is 2024, 69 is 1969).
#pragma once

#include <cstdint>

namespace norva::processing {

constexpr int64_t full_year_of_two_digits(uint32_t two_digits) noexcept {
  return two_digits < 69 ? 2000 + int64_t{two_digits} : 1900 + int64_t{two_digits};
}

}  // namespace norva::processing
