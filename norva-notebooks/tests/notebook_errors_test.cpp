/*
 * Checks the errors that the notebook functions build for callers of the kit: their numeric tags,
 * display texts and debug texts are compared with fixed values, so a changed number or wording
 * fails here.
 */
#include "norva-notebooks/src/notebook_errors.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace norva::notebooks {
namespace {

using sdk::debug_sdk_error;

TEST(NotebookKitErrors, CarryTheirTagsTextsAndFields) {
  const sdk::SdkError ambiguous = ambiguous_notebook("loan", {"A", "B"});
  EXPECT_EQ(ambiguous.tag(), 29);
  EXPECT_STREQ(ambiguous.what(), "notebook reference \"loan\" is ambiguous; candidates: A, B");
  EXPECT_EQ(debug_sdk_error(ambiguous),
            "AmbiguousNotebook { query: \"loan\", candidates: [\"A\", \"B\"] }");

  const sdk::SdkError open = notebook_already_open("nb-1");
  EXPECT_EQ(open.tag(), 30);
  EXPECT_STREQ(open.what(), "notebook \"nb-1\" is already open by another process");
  EXPECT_EQ(open.text(), "nb-1");
  EXPECT_EQ(debug_sdk_error(open), "NotebookAlreadyOpen { notebook_id: \"nb-1\" }");

  // The cause is handed over as an exception pointer, and the debug text shows it through its
  // what() text.
  const sdk::SdkError not_writable = notebook_not_writable(
      "nb", "/data/nb.norvanb", std::make_exception_ptr(std::runtime_error("read-only")));
  EXPECT_EQ(not_writable.tag(), 31);
  EXPECT_EQ(debug_sdk_error(not_writable),
            "NotebookNotWritable { notebook_id: \"nb\", path: \"/data/nb.norvanb\", cause: "
            "\"read-only\" }");
}

TEST(NotebookKitErrors, PathsAreShownInDisplayFormWithReplacementCharacters) {
  // The byte E9 followed by a slash is not valid UTF-8, so it appears as EF BF BD, the encoding of
  // U+FFFD. A null cause is accepted.
  auto e = notebook_not_writable("nb", std::string("/tmp/caf\xE9/x.norvanb"), nullptr);
  EXPECT_NE(std::string(e.what()).find("/tmp/caf\xEF\xBF\xBD/x.norvanb is read-only"),
            std::string::npos);
}

}  // namespace
}  // namespace norva::notebooks
