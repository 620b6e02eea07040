// Workbook manifests: every sheet key required, writer extras ignored, one bad sheet refuses all.
#include <gtest/gtest.h>

#include "norva-json/src/error.hpp"
#include "norva-processing/src/sheet_manifest.hpp"

namespace norva::processing {
namespace {

TEST(SheetRecords, ManifestReadsAndRefuses) {
  EXPECT_EQ(read_sheet_manifest(R"({"sheets":[]})"), Manifest{});
  // The first sheet is an object and the second an array in field order: index, name, rows, cols.
  // Both forms must yield the same struct; header and skipped leave no trace in it.
  EXPECT_EQ(read_sheet_manifest(
                R"({"sheets":[{"index":0,"name":"Loans","rows":12,"cols":4,"header":["a"],)"
                R"("skipped":true},[1,"Notes",0,0]]})"),
            (Manifest{{{0, "Loans", 12, 4}, {1, "Notes", 0, 0}}}));

  // Every text is paired with a fragment of the message it must raise, so wording around the
  // fragment may change freely.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"sheets":[{"index":0,"name":"A","rows":1}]})", "missing field `cols`"},
      {R"({"sheets":[{"index":0,"name":"A","rows":-1,"cols":1}]})", "expected u64"},
      {R"({"sheets":[{"index":0,"name":"A","rows":2.5,"cols":1}]})", "expected u64"},
      {R"({"sheets":[{"index":0,"name":"A","rows":1,"cols":1,"cols":2}]})",
       "duplicate field `cols`"},
      {R"({"sheets":[[0,"A",1]]})", "invalid length 3, expected struct SheetMeta with 4 elements"},
      {R"({})", "missing field `sheets`"},
      {R"([])", "invalid length 0, expected struct Manifest with 1 element"},
      {R"({"sheets":[]},)", "trailing characters"},
  };
  for (const auto& [text, error] : refused) {
    // The placeholder stays when nothing is thrown, so a text that is wrongly accepted fails the
    // search below and prints "read".
    std::string got = "read";
    try {
      read_sheet_manifest(text);
    } catch (const json::Error& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(error), std::string::npos) << text << "\n" << got;
  }
}

}  // namespace
}  // namespace norva::processing
