/*
 * Reads small JSON texts into the inference records and compares the outcome with one expected
 * string. A table pairs a reader with an input and its result, which is either "ok:" and the
 * record written back or the text of the parse error. Reading thus also tests writing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "norva-sdk/src/inference/records.hpp"

namespace norva::sdk {
namespace {

// "ok:" and the record written back, or the error text. A record that reads is written, read
// again from what was written, and must write the same text: every example round-trips.
template <class T>
std::string written(const T& rec) {
  const std::string text = json::to_json(rec);
  // The second reading goes through parse_params even for records first read with parse_text, so
  // what a record writes must be readable as parameters too.
  EXPECT_EQ(json::to_json(json::parse_params<T>(text)), text) << "round trip of " << text;
  return "ok:" + text;
}
template <class T>
std::string params(std::string_view text) {
  try {
    return written(json::parse_params<T>(text));
  } catch (const json::Error& e) {
    return e.what();
  }
}
// The same as params(), but the first reading goes through parse_text.
template <class T>
std::string reply(std::string_view text) {
  try {
    return written(json::parse_text<T>(text));
  } catch (const json::Error& e) {
    return e.what();
  }
}

// The reader is held in a std::function so that instances for different record types fit in one
// table.
struct Case {
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string expected;
};

TEST(InferenceRecords, ReadTheirExamples) {
  using inference::AzureFoundryOptionsJson;
  using inference::OpenAiCompatibleOptionsJson;
  // A record may come as an object or as an array in field order. An object may leave out an
  // optional field, which is written as null, but an array must have its full length: 3 values of
  // 4 fail even though the last could be null. Columns count to the end of what was read: the 28
  // characters of the text with the misspelt baseUrl give column 28, and the value "bearer" ends
  // at column 68.
  const Case cases[] = {
      {params<inference::SettingKeyParams>, R"(["x"])", R"(ok:{"key":"x"})"},
      {reply<OpenAiCompatibleOptionsJson>, R"({"apiKey":"k","baseURL":"u"})",
       R"(ok:{"apiKey":"k","enabled":null,"baseURL":"u","apiKeyHeader":null})"},
      {reply<OpenAiCompatibleOptionsJson>, R"({"apiKey":"k","baseURL":"u","enabled":null})",
       R"(ok:{"apiKey":"k","enabled":null,"baseURL":"u","apiKeyHeader":null})"},
      {reply<OpenAiCompatibleOptionsJson>, R"({"apiKey":"k","baseUrl":"u"})", "missing field `baseURL` at line 1 column 28"},
      {reply<OpenAiCompatibleOptionsJson>, R"(["k",true,"u"])",
       "invalid length 3, expected struct OpenAiCompatibleOptionsJson with 4 elements at line 1 column 14"},
      {reply<OpenAiCompatibleOptionsJson>, R"(["k",true,"u",null])",
       R"(ok:{"apiKey":"k","enabled":true,"baseURL":"u","apiKeyHeader":null})"},
      {reply<AzureFoundryOptionsJson>, R"({"apiKey":"k","baseURL":"u","apiVersion":"v","apiKeyHeader":"bearer"})",
       "unknown variant `bearer`, expected `api-key` or `authorization` at line 1 column 68"},
      {reply<AzureFoundryOptionsJson>, R"({"apiKey":"k","baseURL":"u","apiVersion":"v","apiKeyHeader":{"api-key":null}})",
       R"(ok:{"apiKey":"k","enabled":null,"baseURL":"u","apiVersion":"v","apiKeyHeader":"api-key"})"},
      {reply<AzureFoundryOptionsJson>, R"({"apiKey":"k","baseURL":"u"})", "missing field `apiVersion` at line 1 column 28"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace norva::sdk
