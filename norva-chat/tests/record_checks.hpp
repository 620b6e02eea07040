// Test support shared by the record tests: long texts, and the refusals of a record reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"

namespace norva::chat::testing {

// `n` copies of `piece`.
inline std::string chars(size_t n, std::string_view piece = "x") {
  std::string out;
  out.reserve(n * piece.size());
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The message of the json::Error that `read(text)` throws, or "read".
template <class Read>
std::string error_of(Read read, std::string_view text) {
  try {
    read(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "read";
}

// Reads each text of `cases` as a T and expects it refused with a message holding the paired
// part.
template <class T>
void expect_refused(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [text, error] : cases) {
    std::string got = "read";
    try {
      json::parse_text<T>(text);
    } catch (const json::Error& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(error), std::string::npos) << text << "\n" << got;
  }
}

}  // namespace norva::chat::testing
