#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

#include "norva-json/src/number.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::json {
namespace {

TEST(FormatF64, ShortestRoundTripWithPointKept) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},           {2.0, "2.0"},
      {-0.0, "-0.0"},         {0.0, "0.0"},
      {0.1, "0.1"},           {1.5, "1.5"},
      {123.456, "123.456"},   {1e15, "1000000000000000.0"},
      {1e16, "1e16"},         {1e20, "1e20"},
      {1.25e20, "1.25e20"},   {0.00001, "0.00001"},
      {1e-6, "1e-6"},         {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5e-10, "-2.5e-10"}, {9007199254740993.0, "9007199254740992.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(format_f64(value), text) << value;
  // Whole numbers below 2^53 take the integer digits; 2^53 and above do not.
  const std::pair<double, const char*> whole[] = {
      {25000.0, "25000.0"},
      {-85000.0, "-85000.0"},
      {1e15 + 1, "1000000000000001.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {-9007199254740991.0, "-9007199254740991.0"},
      {-9007199254740992.0, "-9007199254740992.0"},
      {18014398509481984.0, "1.8014398509481984e16"},
      {1200.5, "1200.5"},
  };
  for (auto [value, text] : whole) EXPECT_EQ(format_f64(value), text) << value;
}

TEST(FormatF64, EveryWrittenValueReadsBackTheSame) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = format_f64(v);
    const double back = parse_f64(text);
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    // And it is valid JSON read as a number.
    ASSERT_NO_THROW(parse(text)) << text;
  }
}

TEST(FormatF64, PlainValuesTakeTheFewestFractionDigitsThatReadBack) {
  // Between 1e-5 and 1e15 the text is plain: the fewest fractional digits that read back, which
  // is what to_chars gives in fixed notation (with ".0" after a whole number). Short decimals
  // such as amounts and rates, their neighbours one step away, and values of every digit count.
  std::mt19937_64 rng(7);
  const auto fixed = [](double v) {
    char buf[64];
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  };
  constexpr double kScales[] = {1, 10, 100, 1000, 1e4, 1e6, 1e9, 1e12, 1e15};
  for (int i = 0; i < 20000; ++i) {
    const double scale = kScales[rng() % std::size(kScales)];
    double v = static_cast<double>(rng() % 100000000) / scale;
    if (i % 3 == 1) v = std::nextafter(v, 2 * v + 1);
    if (i % 3 == 2) {
      // Any double of the range.
      v = std::ldexp(static_cast<double>(rng() >> 11), -53) *
          std::pow(10.0, static_cast<int>(rng() % 20) - 5);
    }
    if (rng() % 2) v = -v;
    if (std::fabs(v) < 1e-5 || std::fabs(v) >= 1e15) continue;
    ASSERT_EQ(format_f64(v), (v < 0 ? "-" : "") + fixed(std::fabs(v))) << v;
  }
}

TEST(Writer, CompactScalarsAndContainers) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("u");
  w.u64_value(std::numeric_limits<uint64_t>::max());
  w.key("i");
  w.i64_value(std::numeric_limits<int64_t>::min());
  w.key("f");
  w.f64_value(2.0);
  w.key("nan");
  w.f64_value(std::nan(""));
  w.key("inf");
  w.f64_value(-INFINITY);
  w.key("e");
  w.begin_array();
  w.end_array();
  w.key("o");
  w.begin_object();
  w.end_object();
  w.key("l");
  w.begin_array();
  w.bool_value(false);
  w.null_value();
  w.string_value("x");
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\"u\":18446744073709551615,\"i\":-9223372036854775808,\"f\":2.0,\"nan\":null,"
            "\"inf\":null,\"e\":[],\"o\":{},\"l\":[false,null,\"x\"]}");
}

TEST(Writer, StringEscapes) {
  std::string out;
  Writer(out).string_value("q\"b\\n\n\t\x01\x1f\b\f\r/\xC3\xA9\x7F");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\t\\u0001\\u001f\\b\\f\\r/\xC3\xA9\x7F\"");
}

// Keys are written whole when they need no escape and are short, else escaped byte by byte:
// both give the same text as a string value does.
TEST(Writer, KeysOfEveryShapeAreQuotedLikeStrings) {
  const std::string long_plain(65, 'k');
  const std::string long_escaped = std::string(70, 'k') + "\"";
  const std::string at_limit(64, 'k');
  const std::string_view keys[] = {"",     "a",      "q\"b",   "tab\there", "\x01",      "\xC3\xA9",
                                   "\x7F", "back\\", at_limit, long_plain,  long_escaped};
  for (const std::string_view key : keys) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key(key);
    w.i64_value(1);
    w.key(key);
    w.begin_array();
    w.end_array();
    w.end_object();
    std::string quoted;
    append_json_string(quoted, key);
    EXPECT_EQ(out, "{" + quoted + ":1," + quoted + ":[]}") << key;
  }
}

TEST(Writer, PrettyFormUsesTwoSpaces) {
  const Value v = parse(R"({"b":[1,{"c":null}],"a":{},"d":[]})");
  EXPECT_EQ(to_pretty_string(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"d\": []\n"
            "}");
  EXPECT_EQ(to_pretty_string(Value(7)), "7");
}

TEST(Writer, ValueNumbersComeBackWithTheirText) {
  for (const char* text : {"1e3", "1.50", "-0.0", "18446744073709551616", "0", "-12"}) {
    EXPECT_EQ(to_string(parse(text)), text);
  }
}

// The pieces handed out, joined, are the whole text less the member, whether the value fits
// one window or spans many, with a string longer than a window and escapes across the seams.
TEST(Writer, TextWithoutAMemberComesInPiecesThatJoinToTheWholeText) {
  std::string big = "{\"sha256\":\"x\",\"steps\":[";
  for (int i = 0; i < 4000; ++i) {
    big += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
           ",\"note\":\"caf\\u00e9 \\\"q\\\"\\n\",\"n\":1.50}";
  }
  big += "],\"long\":\"" + std::string(200 * 1024, 'a') + "\\t\"}";
  for (const std::string& text : {std::string("{\"sha256\":1}"), std::string("[1,2]"), big}) {
    const Value v = parse(text);
    std::string joined;
    size_t pieces = 0;
    write_without_member(v, "sha256", [&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
      ++pieces;
    });
    EXPECT_EQ(joined, to_string_without_member(v, "sha256"));
    if (text.size() > 300 * 1024) {
      EXPECT_GE(pieces, 3u);
    }
  }
}

}  // namespace
}  // namespace norva::json

namespace norva::json {
namespace {

TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // a cut three-byte sequence is one subpart
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xC0\xAF", r + r},                  // overlong lead: each byte on its own
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(UnicodeText, TrimmingCountingAndCutting) {
  const std::pair<std::string, std::string> trims[] = {
      {" \t\n a b \r", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8",
       "x"},                               // no-break space, ideographic space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is not white space
      {" \xC2\x85 ", ""},
      {"", ""},
      // Kept whole when both ends are ASCII other than white space, trimmed otherwise.
      {"a", "a"},
      {"a \u00A0b", "a \u00A0b"},
      {"!\x7F", "!\x7F"},
      {"a\x1F", "a\x1F"},
      {"\x1F", "\x1F"},
      {"a\v", "a"},
      {"\fa", "a"},
      {"\u00A0a", "a"},
      {"a\u3000", "a"},
      {"\u00E9", "\u00E9"},
  };
  for (const auto& [in, out] : trims) EXPECT_EQ(trim_unicode(in), out);
  EXPECT_TRUE(is_blank("\xE2\x80\x83 "));
  EXPECT_FALSE(is_blank("."));
  EXPECT_EQ(char_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(first_chars("a\xC3\xA9\xE2\x82\xAC", 2), "a\xC3\xA9");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(FirstUtf8Fault, GivesTheOffsetAndTheLengthOfTheIllFormedPart) {
  const std::pair<std::string, std::optional<Utf8Fault>> cases[] = {
      {"plain \xC3\xA9", std::nullopt},
      {"ab\xFF", Utf8Fault{2, 1}},
      {"a\xE2\x82", Utf8Fault{1, 0}},  // cut short by the end
      {"a\xE2\x82"
       "A",
       Utf8Fault{1, 2}},
      {"a\xE2\x28\xA1", Utf8Fault{1, 1}},
      {"\xF0\x9F\x98\x41", Utf8Fault{0, 3}},
      {"\xED\xA0\x80", Utf8Fault{0, 1}},  // an encoded surrogate
      {"\xC3\xA9\xF0", Utf8Fault{2, 0}},
  };
  for (const auto& [in, fault] : cases) EXPECT_EQ(first_utf8_fault(in), fault) << in;
}

}  // namespace
}  // namespace norva::json
