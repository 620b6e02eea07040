// The text helpers every tool family shares, and the preview card, lines and instruction line of
// the tools that write to outside systems: exact texts, character counts and boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-chat/tests/turn_fixture.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {
namespace {

using testing::chars;

using testing::jv;

// Compares whole strings, so a change of one character, separator or limit is caught. Helpers such
// as names, which gives "n1" up to "n" plus the count, build inputs just at and just past a limit.
// The later tests follow a message about to be sent: its text is split into lines, the lines fill
// a card whose footnote tells how much is shown, and the stashed call waits under its chat and
// kind until it is dropped. That last step is the one that needs state kept between calls, through
// a scripted host.
std::vector<std::string> names(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= n; ++i) out.push_back("n" + std::to_string(i));
  return out;
}

TEST(ToolText, ArgTextTrimsStringsAndSpellsNumbers) {
  const json::Value input =
      jv(R"({"padded":" 42 ","blank":" \t ","seven":7,"neg":-3,"frac":1.50,"yes":true,"nil":null,)"
         R"("list":["a"],"wide":"\u3000x\u3000"})");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"padded", "42"}, {"blank", std::nullopt},   {"seven", "7"},        {"neg", "-3"},
      {"frac", "1.5"},  {"yes", std::nullopt},     {"nil", std::nullopt}, {"list", std::nullopt},
      {"wide", "x"},    {"missing", std::nullopt},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(arg_text(input, key), want) << key;
  // An array that contains the key as an element still has no such member.
  EXPECT_EQ(arg_text(jv(R"(["padded"])"), "padded"), std::nullopt);
}

TEST(ToolText, EscapeHtmlEscapesTheAmpersandFirst) {
  EXPECT_EQ(escape_html(R"(a<b & "c" 'd')"), "a&lt;b &amp; &quot;c&quot; 'd'");
  // Text that is already escaped is escaped again, so the helper must run exactly once on each
  // piece of text. Escaping the ampersand after the other characters would do the same damage to
  // plain input: "<" would end as "&amp;lt;".
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
}

TEST(ToolText, FormatMoney) {
  // The minus sign follows the amount, not the rounded digits: -0.001 prints as "-$0.00", while
  // negative zero, which is not below zero, has no sign. Commas group the whole part by threes, so
  // -1234567.891 is first rounded to two decimals and then reads "-$1,234,567.89". Infinities and
  // NaN still get the dollar sign and the ".00".
  const std::pair<double, std::string> cases[] = {
      {1234.5, "$1,234.50"},
      {-42, "-$42.00"},
      {0, "$0.00"},
      {-0.0, "$0.00"},
      {-0.001, "-$0.00"},
      {999, "$999.00"},
      {1000, "$1,000.00"},
      {-1234567.891, "-$1,234,567.89"},
      // Rounded from the exact binary value: 2.675 is stored as 2.67499999...
      {2.675, "$2.67"},
      {123456789012.0, "$123,456,789,012.00"},
      {INFINITY, "$inf.00"},
      {-INFINITY, "-$inf.00"},
      {std::nan(""), "$NaN.00"},
  };
  for (const auto& [amount, want] : cases) EXPECT_EQ(format_money(amount), want) << amount;
}

TEST(ToolText, ClipListShowsTwentyNames) {
  EXPECT_EQ(clip_list({}), "");
  EXPECT_EQ(clip_list(names(1)), "n1");
  // Serves as the prefix of the longer lists below, which shows that the first twenty names stay
  // the same and only the count is added: 45 names leave 45 - 20 = 25.
  const std::string twenty = clip_list(names(20));
  EXPECT_TRUE(twenty.ends_with(", n19, n20")) << twenty;
  EXPECT_EQ(twenty.find("more"), std::string::npos);
  EXPECT_EQ(clip_list(names(21)), twenty + ", … and 1 more");
  EXPECT_EQ(clip_list(names(45)), twenty + ", … and 25 more");
}

TEST(ToolText, CharacterFilters) {
  struct Case {
    std::string text;
    // The digits column keeps ASCII 0 to 9 only, so the Arabic-Indic three in the phone number is
    // dropped. In these rows no_invisible loses everything that no_control loses and the unseen
    // format characters besides; no_control leaves those in place.
    std::string digits, no_control, no_invisible;
  };
  const Case cases[] = {
      {"a\tb\nc\r", "", "abc", "abc"},
      // U+0085 (a C1 control) and U+00A0 (a visible no-break space).
      {"x\u0085y\u00a0z", "", "xy\u00a0z", "xy\u00a0z"},
      {"(555) 010-0199 ext ٣", "5550100199", "(555) 010-0199 ext ٣", "(555) 010-0199 ext ٣"},
      // Interlinear annotations: U+FFF8 is kept, U+FFF9 to U+FFFB go.
      {"a\uFFF8b\uFFF9c\uFFFBd", "", "a\uFFF8b\uFFF9c\uFFFBd", "a\uFFF8bcd"},
      // Zero-width space and joiner, right-to-left override, byte order mark, soft hyphen.
      {"in\u200Bvo\u200Dice\u202E.pdf\uFEFF\u00AD", "", "in\u200Bvo\u200Dice\u202E.pdf\uFEFF\u00AD",
       "invoice.pdf"},
      // Hangul fillers, the Braille blank, a variation selector; a tag character and the last
      // supplementary variation selector go, the character after them stays.
      {"\u115F\u3164\uFFA0\u2800\uFE0F\U000E0041\U000E01EF\U000E01F0", "",
       "\u115F\u3164\uFFA0\u2800\uFE0F\U000E0041\U000E01EF\U000E01F0", "\U000E01F0"},
      {"2024 ta\u00ADx", "2024", "2024 ta\u00ADx", "2024 tax"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digits_only(c.text), c.digits) << c.text;
    EXPECT_EQ(strip_control_chars(c.text), c.no_control) << c.text;
    EXPECT_EQ(strip_invisible_chars(c.text), c.no_invisible) << c.text;
  }
}

TEST(ToolText, ClipLabelCountsCharactersAfterRemovingControls) {
  // Characters are counted, not bytes: 80 times "é" takes 160 bytes in UTF-8 and is still left
  // whole. The ellipsis comes on top of the 80, so a clipped label has 81 characters.
  const std::pair<std::string, std::string> cases[] = {
      {chars(80), chars(80)},
      {chars(81), chars(80) + "…"},
      {chars(80, "é"), chars(80, "é")},
      {chars(81, "é"), chars(80, "é") + "…"},
      // The line break does not count: 80 characters are left.
      {chars(40) + "\n" + chars(40), chars(80)},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clip_label(text), want) << text;
}

TEST(ToolText, PageLines) {
  std::string hundred_twenty;
  for (int i = 1; i <= 120; ++i) hundred_twenty += "line " + std::to_string(i) + "\n";
  std::string first_fifty;
  for (int i = 1; i <= 50; ++i) first_fifty += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
  struct Case {
    std::string text;
    uint64_t offset;
    std::optional<uint64_t> limit;
    size_t cap;
    // The page text and the note that follows it. The note is empty when the whole text is
    // returned, and then the text keeps its final line feed.
    TextPage want;
  };
  // The cap counts characters and the feeds between lines: "abc\ndef" is 3 + 1 + 3 = 7, so a cap
  // of 7 admits two lines and a cap of 6 only one. A first line wider than the cap is cut inside,
  // and the note gives what is lost: 70000 - 60000 = 10000, or 5 - 3 = 2 for the accented line.
  const Case cases[] = {
      {"a\nb\n", 1, std::nullopt, 1000, {"a\nb\n", ""}},
      {"a\nb\n", 2, std::nullopt, 1000, {"b", "\n\n[lines 2–2 of 2; end of content]"}},
      {"a\nb\n",
       3,
       std::nullopt,
       1000,
       {"", "[offset 3 is past the end — the content is 2 line(s)]"}},
      {"", 1, std::nullopt, 1000, {"", ""}},
      {"", 2, std::nullopt, 1000, {"", "[offset 2 is past the end — the content is 0 line(s)]"}},
      // A carriage return stays part of its line; no final line feed.
      {"a\r\nb", 0, std::nullopt, 1000, {"a\r\nb", ""}},
      {hundred_twenty,
       1,
       50,
       100000,
       {first_fifty, "\n\n[lines 1–50 of 120; continue with offset=51]"}},
      {hundred_twenty, 120, 50, 100000, {"line 120", "\n\n[lines 120–120 of 120; end of content]"}},
      // A page of exactly the cap is allowed (the line feed counts); one more character caps it.
      {"abc\ndef\nghi",
       1,
       std::nullopt,
       7,
       {"abc\ndef", "\n\n[lines 1–2 of 3 (7-character cap); continue with offset=3]"}},
      {"abc\ndef\nghi",
       1,
       std::nullopt,
       6,
       {"abc", "\n\n[lines 1–1 of 3 (6-character cap); continue with offset=2]"}},
      // A line wider than the cap is cut; later lines stay reachable.
      {chars(70000),
       1,
       std::nullopt,
       60000,
       {chars(60000),
        "\n\n[lines 1–1 of 1 (60000-character cap); line 1 is wider than the cap — 10000 more "
        "characters on it are not reachable by offset]"}},
      {"ééééé\nb",
       1,
       std::nullopt,
       3,
       {"ééé",
        "\n\n[lines 1–1 of 2 (3-character cap); line 1 is wider than the cap — 2 more characters "
        "on it are not reachable by offset; continue with offset=2]"}},
  };
  for (const Case& c : cases) {
    // Only the first 40 bytes are printed, since one of the texts is 70000 characters long.
    EXPECT_EQ(page_lines(c.text, c.offset, c.limit, c.cap), c.want)
        << c.text.substr(0, 40) << " @" << c.offset;
  }
}

TEST(ToolText, CardPageGolden) {
  const std::string body = card_section("Contact", {card_row("Phone", "555-0100")});
  // Title and subtitle are escaped by card_page, the title in both places where it appears. The
  // body goes in as finished HTML, so its text has to be escaped before it gets here.
  EXPECT_EQ(
      card_page("Member <Ann>", "Since 2019 & \"gold\"", body),
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Member &lt;Ann&gt;</title></head>"
      "<body style=\"margin:0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;"
      "background:#f5f5f5;padding:16px;color:#1a1c1f;\"><div style=\"max-width:680px;margin:0 "
      "auto;border:1px solid #e5e5e5;border-radius:14px;overflow:hidden;background:#fff;\"><div "
      "style=\"background:linear-gradient(135deg,#1e3a5f,#2563eb);color:#fff;padding:16px "
      "18px;\"><div style=\"font-size:18px;font-weight:700;\">Member &lt;Ann&gt;</div><div "
      "style=\"font-size:12px;opacity:.75;margin-top:2px;\">Since 2019 &amp; "
      "&quot;gold&quot;</div></div><div style=\"padding:12px 16px 4px;\"><div "
      "style=\"font-size:11px;font-weight:700;letter-spacing:.06em;text-transform:uppercase;color:"
      "#8e8e93;\">Contact</div><div style=\"display:flex;justify-content:space-between;gap:16px;"
      "padding:7px 0;border-top:1px solid #f0f0f0;font-size:13px;\"><span "
      "style=\"color:#8e8e93;\">Phone</span><span "
      "style=\"color:#1a1c1f;font-weight:500;text-align:right;\">555-0100</span></div></div>"
      "</div></body></html>");
  // A section without rows vanishes entirely and leaves no bare heading on the card.
  EXPECT_EQ(card_section("Anything", {}), "");
}

TEST(ToolText, PrettyJsonIndentsByTwo) {
  // Members come out in key order, not input order. The number keeps its spelling 1.50, unlike in
  // arg_text, and an empty array stays on one line.
  EXPECT_EQ(to_pretty_json(jv(R"({"b":[1,{"c":null}],"a":"x","e":[],"d":1.50})")),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n"
            "  \"d\": 1.50,\n  \"e\": []\n}");
}

TEST(ToolText, SearchWords) {
  using Words = std::vector<std::string>;
  // Words are runs of ASCII letters and digits, so an accented letter ends a word: "naïve" gives
  // "na" and "ve". Stop words must match a whole word, so "loans" goes but "loaned" stays.
  // Repeated words are kept.
  const std::pair<std::string, Words> cases[] = {
      {"please find loan number 12-345 for our account", {"find", "12", "345"}},
      {"loaned any loans", {"loaned", "any"}},
      {"café", {"caf"}},
      {"naïve", {"na", "ve"}},
      {"a b 7 a", {"b", "7"}},
      {"x  x", {"x", "x"}},
      {"", {}},
      {" -/ ", {}},
      // Only lower-case stop words match; the caller lowers ASCII capitals first.
      {"The", {"The"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(search_words(text), want) << text;
}

TEST(ToolText, RuleText) {
  // A bare string is taken as it is, untrimmed. In an object the first candidate member holding a
  // string wins, even an empty one: text 7 is passed over for rule, but text "" hides "other".
  // Member names are case-sensitive.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(" keep spaces ")", " keep spaces "},
      {R"("")", ""},
      {R"({"text":7,"rule":"DTI under 43%"})", "DTI under 43%"},
      {R"({"text":"","rule":"other"})", ""},
      {R"({"description":"last","rule":null})", "last"},
      {R"({"Text":"capital"})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"12", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(rule_text(jv(value)), want) << value;
}

// ---- the preview card and lines ----------------------------------------------------------------

TEST(PreviewLines, WordsFillLinesOfAHundredAndTen) {
  using Lines = std::vector<std::string>;
  const std::string w60 = chars(60, "a");
  // The limit counts characters and the joining space: 54 + 1 + 55 = 110 just fits on one line,
  // while 60 + 1 + 60 = 121 needs two. A run of blanks between words shrinks to one space. A word
  // over 110 is cut into pieces, so 115 letters leave a rest of 5.
  const std::pair<std::string, Lines> cases[] = {
      {chars(250, "é"), {chars(110, "é"), chars(110, "é"), chars(30, "é")}},
      {w60 + " " + w60, {w60, w60}},
      {chars(54, "a") + " \t " + chars(55, "b"), {chars(54, "a") + " " + chars(55, "b")}},
      // Every source line starts a new line; blank lines and a carriage return are dropped.
      {"Hello\r\n\n   \nthere", {"Hello", "there"}},
      {" \n\t\u3000\n", {}},
      {"", {}},
      // A long word after a short one: the short line is closed, the pieces follow.
      {"hi " + chars(115, "z"), {"hi", chars(110, "z"), "zzzzz"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_preview_lines(text), want) << text;
}

TEST(PreviewCard, TenLinesAreShownAndMoreAreCounted) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 11; ++i) lines.push_back("line " + std::to_string(i));
  const std::vector<std::pair<std::string, std::string>> fields = {{"Order", "#88"}};

  // Leaves out the last of the eleven lines, so both cards come from the same data on either side
  // of the limit.
  const ChatWidget ten = preview_reply("Message", "To the closer", fields, "Message",
                                       {lines.begin(), lines.end() - 1});
  EXPECT_EQ(ten.primitive, "record-card");
  EXPECT_EQ(*ten.data.find("footnote")->as_string(), "Not sent yet.");
  EXPECT_EQ(ten.data.find("list")->find("rows")->as_array()->size(), 10u);

  const ChatWidget eleven = preview_reply("Message", "To the closer", fields, "Message", lines);
  // Comparing the serialized card fixes its whole layout: each line sits in detail, with label and
  // value present but empty, and the eleventh line shows only in the footnote's count.
  EXPECT_EQ(
      json::to_string(eleven.data),
      R"({"fields":[{"label":"Order","value":"#88"}],)"
      R"("footnote":"Not sent yet. This shows 10 of 11 lines; read the rest in the reply )"
      R"(before saying yes.","list":{"heading":"Message","rows":[)"
      R"({"detail":"line 1","label":"","value":""},{"detail":"line 2","label":"","value":""},)"
      R"({"detail":"line 3","label":"","value":""},{"detail":"line 4","label":"","value":""},)"
      R"({"detail":"line 5","label":"","value":""},{"detail":"line 6","label":"","value":""},)"
      R"({"detail":"line 7","label":"","value":""},{"detail":"line 8","label":"","value":""},)"
      R"({"detail":"line 9","label":"","value":""},)"
      R"({"detail":"line 10","label":"","value":""}]},)"
      R"("subtitle":"To the closer","title":"Message"})");
  // The card passes the record-card check as it is.
  EXPECT_TRUE(widget_json(eleven));

  const ChatWidget none = preview_reply("Message", "", {}, "Message", {});
  EXPECT_EQ(*none.data.find("footnote")->as_string(), "Not sent yet.");
  // Without lines the list member is missing altogether, not present with empty rows.
  EXPECT_EQ(none.data.find("list"), nullptr);
}

TEST(PreviewCard, InstructionsNameTheConfirmingTool) {
  const std::string line = preview_instructions("memberclose_send_message");
  EXPECT_NE(line.find("memberclose_send_message"), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(PreviewCard, DroppingAPreviewLeavesOtherKindsAndChats) {
  testing::ScriptedChatHost host;
  // Builds a fresh context on each call, so a stashed preview cannot be living in the context
  // object. The host is shared by pointer and has to outlive them all.
  auto context = [&](std::string chat) {
    ChatContext c;
    c.notebook_id = std::move(chat);
    c.host = &host;
    return c;
  };
  for (const char* chat : {"chat-a", "chat-b"}) {
    for (const char* kind : {"memberclose", "sync1"}) {
      // std::get throws if the result holds another alternative than bool, so a stash that reports
      // something else ends the test here.
      ASSERT_EQ(std::get<bool>(stash_preview_call(context(chat), kind, "send", jv("{}"))), true);
    }
  }
  EXPECT_TRUE(drop_pending_preview(context("chat-a"), "memberclose"));
  // The second drop finds nothing, which proves that the first one removed the entry and did not
  // merely report it. The drops after it show that the other three stashed previews were
  // untouched.
  EXPECT_FALSE(drop_pending_preview(context("chat-a"), "memberclose"));
  EXPECT_TRUE(drop_pending_preview(context("chat-a"), "sync1"));
  EXPECT_TRUE(drop_pending_preview(context("chat-b"), "memberclose"));
  EXPECT_TRUE(drop_pending_preview(context("chat-b"), "sync1"));
  EXPECT_FALSE(drop_pending_preview(context("chat-b"), "loan_mod"));
}

}  // namespace
}  // namespace norva::chat
