// Key values, row preparation and the decoding of stored sources.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norva-context-data/src/facade.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::context_data {
namespace {

// Key texts are joined with "|" in the order of the key list, not of the row's members. A null, a
// missing column and a row that is no object each give empty text, so two keys still yield "|". A
// "|" inside a value stays as it is.
TEST(RowKeyValue, JoinsTheKeyColumnsAsTheirText) {
  struct Case {
    std::string row;
    std::vector<std::string> keys;
    std::string key_value;
  };
  // Numbers keep their written form (12.50 stays 12.50), while nested arrays lose their spaces and
  // nested objects have their members sorted.
  const Case cases[] = {
      {R"({"a":"x","b":2})", {"a", "b"}, "x|2"},
      {R"({"a":null})", {"a", "b"}, "|"},
      {R"([1,2])", {"a", "b"}, "|"},
      {R"({"a":"x"})", {}, ""},
      {R"({"a":"x|y"})", {"a"}, "x|y"},
      {R"({"a":12.50,"b":true,"c":[1, 2],"d":{"z":1,"y":false}})",
       {"a", "b", "c", "d"},
       R"(12.50|true|[1,2]|{"y":false,"z":1})"},
      {R"({"b":"second","a":"first"})", {"b", "a"}, "second|first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_key_value(json::parse(c.row), c.keys), c.key_value) << c.row;
  }
  const std::vector<json::Value> rows = {json::parse(R"({"b": 1.50, "a": "x"})")};
  const std::vector<context::PreparedRow> prepared =
      rows_with_keys(rows, std::vector<std::string>{"a"});
  EXPECT_EQ(prepared, (std::vector<context::PreparedRow>{{"x", R"({"a":"x","b":1.50})"}}));
}

// Description, column map and import steps stay unset here, and the test below expects each to
// decode as empty.
context::SourceRecord stored() {
  context::SourceRecord r;
  r.id = "s";
  r.name = "n";
  r.source_type = "csv";
  r.file_name = "f.csv";
  r.key_columns = R"(["a"])";
  r.column_names = R"(["a","b"])";
  r.imported_at = r.updated_at = "t";
  return r;
}

TEST(SourceFromRecord, DecodesTheStoredTexts) {
  context::SourceRecord r = stored();
  r.import_steps = R"({"op":"trim"})";  // not an array: no steps
  const ContextSource s = source_from_record(r);
  EXPECT_EQ(s.description, "");
  EXPECT_TRUE(s.column_map.empty());
  EXPECT_TRUE(s.import_steps.empty());
  EXPECT_EQ(s.column_names, (std::vector<std::string>{"a", "b"}));

  r.import_steps = R"([{"op":"trim","columns":[]}])";
  r.column_map = R"({"b":"B"})";
  EXPECT_EQ(source_from_record(r).import_steps.size(), 1u);
  EXPECT_EQ(source_from_record(r).column_map.at("b"), "B");

  // Text that does not parse fails the whole decoding, whereas the import steps above, valid JSON
  // of the wrong shape, merely count as none.
  r.key_columns = "not json";
  try {
    source_from_record(r);
    FAIL();
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Json);
    EXPECT_TRUE(std::string(e.what()).starts_with("JSON error: ")) << e.what();
  }
}

}  // namespace
}  // namespace norva::context_data
