/*
 * Pins down the text rules for tool calls kept in a ledger: a call is turned into a clipped entry,
 * an entry is read back from its stored JSON, and entries are rendered as lines for the model.
 * Clipping and white-space collapsing are tested on their own first, because new entries and
 * stored ones both depend on them. The limits are tested at their edges, so changing one means
 * changing the expected texts here.
 */
#include "norva-chat-service/src/ledger_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-chat/src/text_rules.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat_service {
namespace {

// The ellipsis counts towards the limit: "abc" at 2 keeps one character and the mark. At 0 a
// non-empty text still gives the mark alone, one character over. Lengths are in characters, so "é"
// counts once, and Unicode spaces are trimmed too.
TEST(LedgerClipText, TrimsBeforeMeasuringUnlikeTheEngineClip) {
  struct Case {
    std::string text;
    size_t n;
    std::string clipped;
  };
  const std::vector<Case> cases = {
      {"  abc  ", 2, "a…"},
      {"  abc  ", 3, "abc"},
      {"", 0, ""},
      {"x", 0, "…"},
      {"\u00a0héllo wörld\u2003", 5, "héll…"},
      {std::string(401, 'r'), 400, std::string(399, 'r') + "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clip_ledger_text(c.text, c.n), c.clipped) << c.text << " / " << c.n;
  }
  // The engine's clip keeps the spaces and cuts the untrimmed text.
  EXPECT_EQ(chat::clip_text("  abc  ", 3), "  …");
}

// Leading and trailing white space vanishes instead of becoming a space, and a no-break space
// counts as white space.
TEST(LedgerCollapseWhitespace, JoinsPiecesWithOneSpace) {
  EXPECT_EQ(collapse_whitespace("a\n\n  b\tc "), "a b c");
  EXPECT_EQ(collapse_whitespace(" \u2003 "), "");
  EXPECT_EQ(collapse_whitespace("één\u00a0twee"), "één twee");
}

TEST(LedgerEntries, NewEntryClipsEachField) {
  const chat::ToolLedgerEntry entry = new_ledger_entry(
      "  lookup member  ", json::parse(R"({"b":[1, 2],"a":"x"})"), "line one\n\n  line two");
  EXPECT_EQ(entry, (chat::ToolLedgerEntry{"lookup member", R"({"a":"x","b":[1,2]})",
                                          "line one line two"}));
  // The limits are 80 for the name, 240 for the input and 400 for the result, each with the
  // ellipsis included. The input's opening quote uses one place, leaving 238 letters.
  const chat::ToolLedgerEntry long_entry = new_ledger_entry(
      std::string(81, 'n'), json::Value(std::string(300, 'i')), std::string(500, 'o'));
  EXPECT_EQ(long_entry.name, std::string(79, 'n') + "…");
  EXPECT_EQ(long_entry.input, "\"" + std::string(238, 'i') + "…");
  EXPECT_EQ(long_entry.result, std::string(399, 'o') + "…");
}

TEST(LedgerEntries, StoredEntriesReadBack) {
  struct Case {
    std::string text;
    std::optional<chat::ToolLedgerEntry> entry;
  };
  // Padding brings the stored text to an exact size, the 2 standing for the closing quote and
  // brace. At 8192 bytes it is still read, with its result clipped to 400; at 8193 it is refused
  // whole.
  const std::string padded = R"({"name":"t","input":"{}","result":")";
  const std::vector<Case> cases = {
      {R"({"name":" a\n b ","input":"{ }","result":"  many\t spaces "})",
       chat::ToolLedgerEntry{"a b", "{ }", "many spaces"}},
      {R"({"name":"   ","input":"","result":"x"})", std::nullopt},
      {R"({"name":"t","input":""})", std::nullopt},
      {"not json", std::nullopt},
      {padded + std::string(8192 - padded.size() - 2, 'x') + "\"}",
       chat::ToolLedgerEntry{"t", "{}", std::string(399, 'x') + "…"}},
      {padded + std::string(8193 - padded.size() - 2, 'x') + "\"}", std::nullopt},
  };
  // A blank name or a missing result makes an entry unreadable, while the input "{ }" is kept as
  // written.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ledger_entry(c.text), c.entry) << c.text.substr(0, 60);
  }
}

// An input of "{}", "null" or nothing says nothing and is left out of the line.
TEST(LedgerEntries, LinesAndText) {
  EXPECT_EQ(ledger_line({"lookup", "{}", ""}), "lookup → (no output)");
  EXPECT_EQ(ledger_line({"lookup", "null", "x"}), "lookup → x");
  EXPECT_EQ(ledger_line({"lookup", "", "x"}), "lookup → x");
  EXPECT_EQ(ledger_line({"lookup", R"({"id":7})", "found"}), R"(lookup {"id":7} → found)");

  std::vector<chat::ToolLedgerEntry> entries;
  // One entry more than the text lists; the thirteenth is dropped without a word about it.
  for (int n = 1; n <= 13; ++n) entries.push_back({"t" + std::to_string(n), "", "ok"});
  const std::string text = ledger_text(entries);
  const size_t first_line = text.find("\n- ");
  ASSERT_NE(first_line, std::string::npos);
  EXPECT_FALSE(text.substr(0, first_line).empty()) << "a heading comes first";
  std::string lines = text.substr(first_line);
  std::string expected;
  for (int n = 1; n <= 12; ++n) expected += "\n- t" + std::to_string(n) + " → ok";
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace norva::chat_service
