// Helpers for tests that read records from their examples (header only, included from the
// repository root by the tests of every component that owns records).
//
//   EXPECT_EQ(json::testing::params<CreateFolderParams>(R"({"name":"Loans"})"),
//             R"(ok:{"name":"Loans","parentId":null})");
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "norva-json/src/record.hpp"

namespace norva::json::testing {

// "ok:" and the record written back. A record that reads is written, read again from what was
// written, and must write the same text: every example round-trips.
template <class T>
std::string written(const T& rec) {
  const std::string text = to_json(rec);
  EXPECT_EQ(to_json(parse_params<T>(text)), text) << "round trip of " << text;
  return "ok:" + text;
}

// The record read from call parameters and written back, or the reader's error text.
template <class T>
std::string params(std::string_view text) {
  try {
    return written(parse_params<T>(text));
  } catch (const Error& e) {
    return e.what();
  }
}

// The same for a reply read as text.
template <class T>
std::string reply(std::string_view text) {
  try {
    return written(parse_text<T>(text));
  } catch (const Error& e) {
    return e.what();
  }
}

}  // namespace norva::json::testing
