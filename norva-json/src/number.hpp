// Number texts shared by the reader, the writer and the error descriptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::json {

// Room format_f64 needs: sign, 17 digits, point, exponent, and padding zeros of the plain form.
inline constexpr size_t kF64TextMax = 40;

// Prints a finite double with the fewest digits that still parse back to exactly that double:
// plain notation with at least one fractional digit (2.0, 0.001, 1000000000000000.0) while the
// value has at most 16 integer digits and no more than 5 leading zeros after the point,
// exponent notation otherwise (1e20, 1.5e-7). -0.0 keeps its sign. Returns the length.
size_t format_f64(double value, char* out);
std::string format_f64(double value);

// Reads a JSON number text as the nearest double. A value beyond the double range gives an
// infinity (callers decide whether that is an error); one too small gives a (signed) zero.
double parse_f64(std::string_view text) noexcept;

}  // namespace norva::json
