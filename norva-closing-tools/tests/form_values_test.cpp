// The order form's key codec and value checks.
#include <gtest/gtest.h>

#include "norva-closing-tools/src/form_values.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {
namespace {

// The codec is checked in both directions, since a drawn form's keys have to read back as exactly
// the product keys they came from.
TEST(FormKeys, EncodeAndDecode) {
  // An underscore in an encoded key opens an escape: "__" is a dot, "_u" an underscore, and "_x"
  // with two lower-case hex digits another character, as "_x20" for a space. That keeps
  // "loan.amount" and "loan_amount" apart.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"loan amount", "loan_x20amount"},
      {"loan.amount", "loan__amount"},
      {"loan_amount", "loan_uamount"},
      {"a-b", "a_x2db"},
      {"x~", "x_x7e"},
      {"A9", "A9"},
  };
  for (const auto& [key, encoded] : pairs) {
    EXPECT_EQ(form_field_key(key), encoded) << key;
    EXPECT_EQ(decode_form_key(encoded), key) << encoded;
  }
  // Keys that are empty or not ASCII have no encoded form, and the caller gets nullopt. Decoding
  // is looser at one point: an empty string reads back as an empty key.
  EXPECT_EQ(form_field_key("caf\u00e9"), std::nullopt);
  EXPECT_EQ(form_field_key(""), std::nullopt);
  EXPECT_EQ(decode_form_key("loan__id"), "loan.id");
  EXPECT_EQ(decode_form_key("first_uname"), "first_name");
  EXPECT_EQ(decode_form_key(""), "");
  // Refused: malformed, and escapes the encoder never writes (upper-case hex, letters, digits,
  // "." and "_"), so that no two drawn keys read back as one product key.
  for (std::string_view key : {"a_", "a_x2", "a_xzz", "a_x80", "a_q", "a_X2D", "a_x2D", "a_x41",
                               "a_x30", "a_x2e", "a_x5f"}) {
    // For example, "a_x2e" would read as "a.", which the encoder writes as "a__"; accepting both
    // would give one product key two spellings.
    EXPECT_EQ(decode_form_key(key), std::nullopt) << key;
  }
  // Every ASCII character the encoder writes reads back.
  for (int c = 1; c < 128; ++c) {
    // The leading "k" puts the tested character after a plain one. The encoder's result is
    // dereferenced unchecked, so each code from 1 to 127, control characters included, must have
    // an encoding.
    const std::string key = "k" + std::string(1, static_cast<char>(c));
    EXPECT_EQ(decode_form_key(*form_field_key(key)), key) << c;
  }
}

TEST(FormValues, FlattenTextAndEquality) {
  // Nested objects become dotted paths, so a key already written with a dot and a nested one end
  // in the same form. An array is kept whole as one value, while an empty object and an empty key
  // add nothing.
  const auto flat =
      flatten_values(json::parse(R"({"borrower.first_name":"A","borrower":{"last_name":"B",
                                     "x":{}},"":1,"n":[1]})"));
  std::string paths;
  for (const auto& [path, value] : flat) paths += path + "=" + json::to_string(value) + ";";
  EXPECT_EQ(paths, R"(borrower.first_name="A";borrower.last_name="B";n=[1];)");
  // A value that is not an object flattens to nothing and raises no error.
  EXPECT_TRUE(flatten_values(json::parse("[1]")).empty());
  // Equality looks past the JSON type: a number equals its trimmed text and true equals "true".
  EXPECT_TRUE(values_equal(json::parse("5"), json::parse("5.0")));
  EXPECT_TRUE(values_equal(json::parse("5"), json::parse("\" 5 \"")));
  EXPECT_TRUE(values_equal(json::parse("true"), json::parse("\"true\"")));
  // Null equals nothing, not even another null, so two unset values never count as a match.
  EXPECT_FALSE(values_equal(json::parse("null"), json::parse("null")));
  EXPECT_FALSE(values_equal(json::parse("true"), json::parse("1")));
}

TEST(FormValues, CheckEachKind) {
  const json::Value select = json::parse(
      R"({"type":"select","options":[{"value":1,"label":"One"},{"value":"two","label":"Two"}]})");
  std::string many = R"({"type":"select","options":[)";
  // Thirteen options are one more than the twelve labels a refusal lists, which brings out the
  // ellipsis after L11.
  for (int i = 0; i < 13; ++i)
    many += (i ? "," : "") +
            ("{\"value\":" + std::to_string(i) + ",\"label\":\"L" + std::to_string(i) + "\"}");
  many += "]}";
  struct Case {
    std::string field;
    std::string value;
    std::string expected;  // the normal form's JSON and the display, or the message
  };
  // The normal form and the display can differ: "$1,250" becomes the number 1250 but is shown as
  // typed. A select matches an option's value or label in any case and yields the option's own
  // value, so "one" gives 1. Dates are trimmed and padded, 2024-5-1 to 2024-05-01, and 1899-12-31
  // is refused although it is a real day. Null, arrays and objects get the same refusal with or
  // without a declared type.
  const Case cases[] = {
      {R"({"type":"number"})", R"("$1,250")", R"(1250 | $1,250)"},
      {R"({"type":"number"})", R"("1e3")", R"(1000 | 1e3)"},
      {R"({"type":"number"})", R"("2.5")", R"(2.5 | 2.5)"},
      {R"({"type":"number"})", R"("1000000000000000")", R"(1000000000000000.0 | 1000000000000000)"},
      {R"({"type":"number"})", R"("inf")", R"(F must be a number (got "inf").)"},
      {R"({"type":"number"})", R"("")", R"(F must be a number (got "").)"},
      {R"({"type":"boolean"})", R"(" YES ")", R"(true | Yes)"},
      {R"({"type":"boolean"})", "false", R"(false | No)"},
      {R"({"type":"boolean"})", R"("y")", R"(F is a yes or no question (got "y").)"},
      {json::to_string(select), "1", R"(1 | One)"},
      {json::to_string(select), R"("TWO")", R"("two" | Two)"},
      {json::to_string(select), R"("one")", R"(1 | One)"},
      {many, R"("zz")",
       "F must be one of the form's options (L0, L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11, "
       "\u2026), not \"zz\"."},
      {R"({"type":"date"})", R"(" 2024-5-1 ")", R"("2024-05-01" | 2024-05-01)"},
      {R"({"type":"date"})", R"("1899-12-31")",
       R"(F must be a date as YYYY-MM-DD (got "1899-12-31").)"},
      {R"({"type":"date"})", R"("01/05/2024")",
       R"(F must be a date as YYYY-MM-DD (got "01/05/2024").)"},
      {R"({"type":"time"})", R"("07:05")", R"("07:05" | 07:05)"},
      {R"({"type":"time"})", R"("25:00")", R"(F must be a 24-hour time as HH:MM (got "25:00").)"},
      {R"({"type":"time"})", R"("07.05")", R"(F must be a 24-hour time as HH:MM (got "07.05").)"},
      {R"({"type":"email"})", R"("a@b.co")", R"("a@b.co" | a@b.co)"},
      {R"({"type":"email"})", R"("ab.co")", R"(F must be an email address (got "ab.co").)"},
      {R"({"type":"text"})", "12", R"("12" | 12)"},
      {R"({})", "12", R"("12" | 12)"},
      {R"({})", "null", "F must be a single value."},
      {R"({"type":"select"})", "[]", "F must be a single value."},
      {R"({})", "{}", "F must be a single value."},
  };
  for (const Case& c : cases) {
    // The check returns either a CheckedValue or the refusal text, which opens with the label
    // passed in, here "F".
    const auto checked = check_form_value(json::parse(c.field), "F", json::parse(c.value));
    std::string got;
    if (const auto* value = std::get_if<CheckedValue>(&checked)) {
      got = json::to_string(value->value) + " | " + value->display;
    } else {
      // std::get throws if the variant holds anything but the message, so the test cannot pass
      // over an unexpected result.
      got = std::get<std::string>(checked);
    }
    EXPECT_EQ(got, c.expected) << c.field << " " << c.value;
  }
}

}  // namespace
}  // namespace norva::closing_tools
