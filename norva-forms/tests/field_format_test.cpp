// One answer against the field it is meant for, by type, and the small value readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "norva-forms/src/field_format.hpp"
#include "norva-forms/src/validate.hpp"

namespace norva::forms {
namespace {

const FormSchema& answers_form() {
  // Built once and shared. The limits differ on purpose of the cases: `count` must be positive and
  // whole, `rate` has a fractional max, and the max of `big` is beyond any 64-bit integer.
  static const FormSchema form = validate_form_schema(R"({
    "format": 1, "key": "values", "version": 1, "binding": {"tool": "t"},
    "roles": {"postedRate": "rate"},
    "fields": [
      {"key": "name", "label": "Name", "type": "text"},
      {"key": "amount", "label": "Amount", "type": "money", "max": 1000},
      {"key": "count", "label": "Count", "type": "number", "positive": true, "whole": true},
      {"key": "rate", "label": "Rate", "type": "percent", "max": 2.5},
      {"key": "big", "label": "Big", "type": "number", "max": 1e20},
      {"key": "home", "label": "Home", "type": "select", "choices": ["own", "rent"]},
      {"key": "born", "label": "Born", "type": "date"},
      {"key": "mail", "label": "Mail", "type": "email"},
      {"key": "at", "label": "At", "type": "time"},
      {"key": "agree", "label": "Agree", "type": "boolean"},
      {"key": "ssn", "label": "SSN", "type": "tax-id"}
    ]})");
  return form;
}

TEST(ValidateFieldFormat, EachTypeWithItsMessage) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;  // "" when the value passes
  };
  // Texts with a NUL are built with an explicit length, or the constructor would stop at the NUL.
  // That check is reported before the type's own, so "5\0" is not called a bad number. Negative
  // zero passes `amount`, being not below zero, but fails `count`, which has to be above zero.
  // 1e400 overflows a double and gets the same message as a text that is no number. A max is
  // printed without an exponent, so 1e20 shows all 21 digits.
  const Case cases[] = {
      {"zzz", "x", "Unsupported field: zzz"},
      {"name", "", "name: enter a value up to 500 characters"},
      {"name", std::string(500, 'n'), ""},
      {"name", std::string(501, 'n'), "name: enter a value up to 500 characters"},
      {"name", std::string("Ac\0me", 5), "name: the value holds a NUL character"},
      {"amount", std::string("5\0", 2), "amount: the value holds a NUL character"},
      {"ssn",
       [] {
         std::string s;
         // Each é takes two bytes in UTF-8, so this text is 1000 bytes long and still passes: the
         // limit of 500 counts characters.
         for (int i = 0; i < 500; ++i) s += "é";
         return s;
       }(),
       ""},
      {"amount", "1,000", "amount: enter a non-negative number without currency symbols"},
      {"amount", "$5", "amount: enter a non-negative number without currency symbols"},
      {"amount", " 5", "amount: enter a non-negative number without currency symbols"},
      {"amount", "-1", "amount: enter a non-negative number without currency symbols"},
      {"amount", "inf", "amount: enter a non-negative number without currency symbols"},
      {"amount", "NaN", "amount: enter a non-negative number without currency symbols"},
      {"amount", "1e400", "amount: enter a non-negative number without currency symbols"},
      {"amount", "12.34", ""},
      {"amount", "-0", ""},
      {"amount", "1000", ""},
      {"amount", "1000.01", "amount: must be at most 1000"},
      {"count", "-0", "count: must be greater than zero"},
      {"count", "0", "count: must be greater than zero"},
      {"count", "1.5", "count: enter a whole number"},
      {"count", "3", ""},
      {"rate", "2.6", "rate: must be at most 2.5"},
      {"big", "1e21", "big: must be at most 100000000000000000000"},
      {"home", "Own", "home: use one of own, rent"},
      {"home", "own ", "home: use one of own, rent"},
      {"home", "rent", ""},
      {"born", "1899-12-31", "born: use a valid YYYY-MM-DD date"},
      {"born", "1900-01-01", ""},
      {"born", " 2024-02-29 ", ""},
      {"born", "2023-02-29", "born: use a valid YYYY-MM-DD date"},
      {"born", "2023-02-30", "born: use a valid YYYY-MM-DD date"},
      {"born", "2023/01/05", "born: use a valid YYYY-MM-DD date"},
      {"born", "2023-01-05T00:00", "born: use a valid YYYY-MM-DD date"},
      {"mail", "a@b.c", ""},
      {"mail", "@b.c", "mail: use an email address"},
      {"mail", "a.b@c", "mail: use an email address"},
      {"at", "23:59", ""},
      {"at", "24:00", "at: use a 24-hour HH:MM time"},
      {"at", "12:60", "at: use a 24-hour HH:MM time"},
      {"at", "noon", "at: use a 24-hour HH:MM time"},
      {"agree", " YES ", ""},
      {"agree", "false", ""},
      {"agree", "y", "agree: use true or false"},
      {"ssn", "123-45-6789", ""},
  };
  for (const Case& c : cases) {
    // A passing value gives std::nullopt, which becomes the empty text of the table.
    EXPECT_EQ(validate_field_format(answers_form(), c.key, c.value).value_or(""), c.error)
        << c.key << " = " << c.value;
  }
  // A select without choices refuses everything; a type this build does not know is yes/no.
  FormField field;
  // Set up by hand because validate_form_schema refuses a select without choices, so such a field
  // cannot come from a document.
  field.key = "k";
  field.type = FieldType::Select;
  EXPECT_EQ(check_field_value(field, "a"), "k: use one of ");
  field.type = FieldType::Unknown;
  EXPECT_EQ(check_field_value(field, "maybe"), "k: use true or false");
  EXPECT_EQ(check_field_value(field, "No"), std::nullopt);
}

TEST(FieldValueReaders, EmailNumbersAndRoles) {
  // What counts is some text before the @ and a dot somewhere after it: "a@.c" and "a@b." pass,
  // while "a.b@c" has its dot on the wrong side. Outer spaces are ignored.
  for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"a@b.c", true},
           {" a@b.c ", true},
           {"a@.c", true},
           {"a@b.", true},
           {"@b.c", false},
           {"ab.c", false},
           {"a.b@c", false},
           {"a@", false},
           {"", false},
       }) {
    EXPECT_EQ(looks_like_email(text), ok) << text;
  }
  // 18 digits are read and 19 are not, so the result cannot overflow: the 19-digit case would fit
  // a uint64_t and is refused all the same. A sign or a leading zero is refused too.
  for (const auto& [text, number] : std::vector<std::pair<std::string, std::optional<uint64_t>>>{
           {"42", 42},
           {"0", 0},
           {"123456789012345678", 123456789012345678u},
           {"1234567890123456789", std::nullopt},
           {"042", std::nullopt},
           {"+42", std::nullopt},
           {"-1", std::nullopt},
           {"", std::nullopt},
           {"4 2", std::nullopt},
       }) {
    EXPECT_EQ(parse_u64_text(text), number) << text;
  }
  // Decimals read as strtod reads them, bit for bit, with a sign of their own; other texts
  // are refused. Short decimals, those of 15 and 16 digits, and the forms at either edge.
  const auto strtod_of = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it has to round to the even
  // neighbour 9007199254740992 as strtod does.
  std::vector<std::string> decimals = {"0",
                                       "25000",
                                       "1200.5",
                                       "0.1",
                                       "00012.50",
                                       "1.",
                                       ".5",
                                       "123456789012345",
                                       "1234567890123456",
                                       "1234567890.12345",
                                       "0.000000000000001",
                                       "9007199254740993",
                                       "1e3",
                                       "2.5E-3",
                                       "-7.25",
                                       "+3",
                                       "-0",
                                       "0.30000000000000004"};
  // The fixed seed gives the same 2000 texts on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string text = std::to_string(rng() % 10000000000000000ull);
    // The position is below the length, so the point can come first, as in ".1234", but not last;
    // the list above covers that form with "1.".
    text.insert(rng() % text.size(), ".");
    decimals.push_back(text);
  }
  for (const std::string& text : decimals) {
    const std::optional<double> read = read_decimal(text);
    ASSERT_TRUE(read) << text;
    const double expected = strtod_of(text);
    // Compares the bytes because == treats 0 and -0 as equal and would hide a lost sign.
    EXPECT_EQ(std::memcmp(&*read, &expected, sizeof expected), 0) << text;
  }
  // Stricter than strtod, which skips leading spaces, reads 0x10 as hexadecimal and stops at the
  // first character it cannot use; here the whole text has to be a decimal.
  for (const char* text :
       {"", ".", "-", "1.2.3", "--1", "+-1", "1,5", " 1", "1 ", "0x10", "12345678901234.5x"}) {
    EXPECT_EQ(read_decimal(text), std::nullopt) << text;
  }
  const double rates[] = {6.250, 7.125};
  EXPECT_TRUE(matches_allowed_number(rates, 6.25));
  EXPECT_TRUE(matches_allowed_number(rates, 7.1250000000));
  EXPECT_FALSE(matches_allowed_number(rates, 7.1251));
  // An empty list allows no number, not every number.
  EXPECT_FALSE(matches_allowed_number({}, 0));
  EXPECT_EQ(parse_yes_no(" TRUE "), true);
  EXPECT_EQ(parse_yes_no("No"), false);
  // An unreadable answer is std::nullopt, kept apart from false so that it is not taken for a no.
  EXPECT_EQ(parse_yes_no(""), std::nullopt);
  EXPECT_EQ(parse_yes_no("y"), std::nullopt);
  using std::chrono::year, std::chrono::month, std::chrono::day;
  EXPECT_EQ(parse_iso_date(" 2024-02-29 "), year(2024) / month(2) / day(29));
  // Month and day may have one digit, and 1900 is the first year accepted.
  EXPECT_EQ(parse_iso_date("1900-1-1"), year(1900) / month(1) / day(1));
  for (const char* text : {"1899-12-31", "2023-02-29", "2024-13-01", "2024-05-01T00:00", "",
                           "05/01/2024", "2024-05-"}) {
    EXPECT_EQ(parse_iso_date(text), std::nullopt) << text;
  }
  // Role names match by exact case, and the result is the key of the field that has the role.
  EXPECT_EQ(field_for_role(answers_form(), "postedRate"), "rate");
  EXPECT_EQ(field_for_role(answers_form(), "PostedRate"), std::nullopt);
}

}  // namespace
}  // namespace norva::forms
