// Pieces of outside-request addresses: path segments and base addresses.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::inference {

// One path segment: every byte but ASCII letters, digits, "-", ".", "_", "~" and "@" as "%XX"
// (upper-case hex), and a segment that is "." or ".." with its dots encoded too ("%2E"), so that
// no text can change the path's shape.
std::string encode_path_segment(std::string_view text);

// A query value: every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
std::string encode_query_value(std::string_view text);
// "?" (or "&" after the first) joins each key, "=" and its encoded value, in order.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& items);

// The text without every "/" at its end (one or many); nothing else changes.
std::string_view strip_trailing_slashes(std::string_view text) noexcept;

}  // namespace norva::inference
