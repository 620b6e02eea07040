/*
 * Pins the JSON readers to exact results: an input goes in, and either the value turned back into
 * text or the whole error message, position included, must come out. Small adapter functions give
 * the typed readers one common shape, so one table can hold successes and failures side by side.
 * The helper that runs a reader folds both kinds of result into one string, and a parameterised
 * suite applies it to the rows as byte input. The tests after the table cover what a row cannot
 * express: unchecked text input, a source without positions, the separate parts of an error, and
 * comparison of values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::json {
namespace {

using ReadFn = std::function<std::string(Reader&)>;

// Reads `input` as one document with `read` and returns "ok:<what read gave>" or the error text.
std::string outcome(std::string_view input, const ReadFn& read, Input form = Input::Bytes) {
  // Only the library's own Error becomes a result here; an exception of another type escapes and
  // fails the test, so a row cannot mistake it for an expected message.
  try {
    // The prefix keeps a value apart from an error text that reads the same. The whole input
    // counts as one document, so "{} x" fails at column 4 although the object before it was read
    // in full.
    return "ok:" + read_document(input, form, read);
  } catch (const Error& e) {
    return e.what();
  }
}

// Reads into a free-form value and writes that back, so these rows check the writer as well: a
// number must come out with the digits it came in with, such as 1.50.
const ReadFn kValue = [](Reader& r) { return to_string(r.read_value()); };
const ReadFn kString = [](Reader& r) { return r.read_string(); };
const ReadFn kU32 = [](Reader& r) { return std::to_string(deserialize_json_u32(r)); };
const ReadFn kU64 = [](Reader& r) { return std::to_string(deserialize_json_u64(r)); };
// Differs from the reader above in the type name it reports: -5 must give "expected usize" here,
// where kU64 says u64.
const ReadFn kUsize = [](Reader& r) { return std::to_string(deserialize_json_u64_b(r)); };
const ReadFn kU8 = [](Reader& r) { return std::to_string(deserialize_json_u8(r)); };
const ReadFn kI64 = [](Reader& r) { return std::to_string(deserialize_json_i64(r)); };
const ReadFn kBool = [](Reader& r) {
  return std::string(deserialize_json_bool(r) ? "true" : "false");
};
// Null gets a visible marker, so it cannot be confused with an empty string that was really in the
// input.
const ReadFn kOptString = [](Reader& r) {
  auto v = read<std::optional<std::string>>(r);
  return v ? *v : std::string("<none>");
};
// The separator follows each element, so ["a", "b"] gives "a;b;" and an empty list gives nothing
// after "ok:".
const ReadFn kVecString = [](Reader& r) {
  std::string out;
  for (auto& s : deserialize_vec_string(r)) out += s + ";";
  return out;
};
// Pairs come out in the order the map iterates, which lets one row check both sorting and
// duplicates: b=1, a=2, b=3 must give "a=2;b=3;".
const ReadFn kStringMap = [](Reader& r) {
  std::string out;
  for (auto& [k, v] : deserialize_string_map(r)) out += k + "=" + v + ";";
  return out;
};
// A skipped value leaves nothing to show, so success is the bare "ok:" and these rows are mostly
// about which faults skipping still reports.
const ReadFn kSkip = [](Reader& r) {
  r.skip_value();
  return std::string();
};

// One row of the table. The reader is held by pointer and not owned, so it must point to something
// that lives as long as the table, such as the constants above. An input written as a plain
// literal ends at its first zero byte; a row that needs such a byte has to build the string with
// an explicit length.
struct Case {
  const char* name;
  std::string input;
  const ReadFn* read;
  std::string expected;
};

// Names a case in messages (the default printer would dump its bytes, padding included).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReaderCases : public ::testing::TestWithParam<Case> {};

// Runs once for each row. The failure message repeats the input because the generated test name
// has lost its punctuation.
TEST_P(ReaderCases, GivesTheRuleText) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(c.input, *c.read), c.expected) << c.name << ": " << c.input;
}

// Builds inputs around the depth limit: nested(2, "x") gives "[[x]]". Free-form reading takes 127
// levels and fails on the 128th opening bracket, hence column 128, while skipping must manage 1000
// levels.
std::string nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

const Case kCases[] = {
    // The document: whitespace, end of input, what may follow.
    {"empty", "", &kValue, "EOF while parsing a value at line 1 column 0"},
    {"only whitespace", " \t\r\n ", &kValue, "EOF while parsing a value at line 2 column 1"},
    {"trailing letter", "{} x", &kValue, "trailing characters at line 1 column 4"},
    {"trailing whitespace", "{} \t\r\n", &kValue, "ok:{}"},
    {"form feed is not whitespace", "\f1", &kValue, "expected value at line 1 column 1"},
    {"byte-order mark", "\xEF\xBB\xBF{}", &kValue, "expected value at line 1 column 1"},
    {"line counting", "{\n  \"a\": x}", &kValue, "expected value at line 2 column 8"},
    // Containers.
    {"trailing comma in array", "[1,]", &kValue, "trailing comma at line 1 column 4"},
    {"trailing comma in object", "{\"a\":1,}", &kValue, "trailing comma at line 1 column 8"},
    {"missing comma in array", "[1 2]", &kValue, "expected `,` or `]` at line 1 column 4"},
    {"missing comma in object", "{\"a\":1 \"b\":2}", &kValue,
     "expected `,` or `}` at line 1 column 8"},
    {"missing colon", "{\"a\" 1}", &kValue, "expected `:` at line 1 column 6"},
    {"number key", "{1:2}", &kValue, "key must be a string at line 1 column 2"},
    {"comma first in object", "{,}", &kValue, "key must be a string at line 1 column 2"},
    {"comma first in array", "[,1]", &kValue, "expected value at line 1 column 2"},
    {"open array", "[", &kValue, "EOF while parsing a list at line 1 column 1"},
    {"open object", "{", &kValue, "EOF while parsing an object at line 1 column 1"},
    {"key then end", "{\"a\"", &kValue, "EOF while parsing an object at line 1 column 4"},
    {"comma then end", "[1,", &kValue, "EOF while parsing a value at line 1 column 3"},
    {"value then end", "[1", &kValue, "EOF while parsing a list at line 1 column 2"},
    {"127 levels", nested(127), &kValue, "ok:" + nested(127)},
    {"128 levels", nested(128), &kValue, "recursion limit exceeded at line 1 column 128"},
    {"object levels count too", std::string(127, '[') + "{}" + std::string(127, ']'), &kValue,
     "recursion limit exceeded at line 1 column 128"},
    // Literals and stray bytes.
    {"misspelt null", "nul1", &kValue, "expected ident at line 1 column 4"},
    {"misspelt true", "trxe", &kValue, "expected ident at line 1 column 3"},
    {"cut false", "fals", &kValue, "EOF while parsing a value at line 1 column 4"},
    {"leading plus", "+1", &kValue, "expected value at line 1 column 1"},
    {"leading point", ".5", &kValue, "expected value at line 1 column 1"},
    {"single quote", "'a'", &kValue, "expected value at line 1 column 1"},
    // Numbers.
    {"leading zero", "01", &kValue, "invalid number at line 1 column 2"},
    {"minus letter", "-a", &kValue, "invalid number at line 1 column 2"},
    {"minus alone", "-", &kValue, "EOF while parsing a value at line 1 column 1"},
    {"point then end", "1.", &kValue, "EOF while parsing a value at line 1 column 2"},
    {"point then letter", "1.x", &kValue, "invalid number at line 1 column 3"},
    {"exponent then end", "1e", &kValue, "EOF while parsing a value at line 1 column 2"},
    {"exponent then letter", "1e+x", &kValue, "invalid number at line 1 column 4"},
    {"numbers keep their text", "[1.50,3e0,-0.0,1E+2,18446744073709551616]", &kValue,
     "ok:[1.50,3e0,-0.0,1E+2,18446744073709551616]"},
    {"integers held as integers", "[18446744073709551615,-9223372036854775808,0]", &kValue,
     "ok:[18446744073709551615,-9223372036854775808,0]"},
    // Minus zero is no integer (as for the integer readers): its text stays.
    {"minus zero kept as written", "[-0,-0e0]", &kValue, "ok:[-0,-0e0]"},
    {"huge exponent kept as text", "1e400", &kValue, "ok:1e400"},
    // Strings.
    {"raw tab", "\"a\tb\"", &kValue,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"escaped tab", "\"a\\tb\"", &kString, "ok:a\tb"},
    // The string reader meets the same faults, and plain ASCII, as the free-form reader.
    {"plain string", "\"plain text\"", &kString, "ok:plain text"},
    {"raw tab in a string", "\"a\tb\"", &kString,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"open plain string", "\"abc", &kString, "EOF while parsing a string at line 1 column 4"},
    {"open string", "\"abc", &kValue, "EOF while parsing a string at line 1 column 4"},
    {"bad escape", "\"\\x\"", &kValue, "invalid escape at line 1 column 3"},
    {"bad hex digit", "\"\\u12G4\"", &kValue, "invalid escape at line 1 column 7"},
    {"short hex", "\"\\u12", &kValue, "EOF while parsing a string at line 1 column 5"},
    {"escapes decode", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"", &kString,
     "ok:\"\\/\b\f\n\r\t\xC3\xA9"},
    {"surrogate pair", "\"\\ud83d\\ude00\"", &kString, "ok:\xF0\x9F\x98\x80"},
    {"lone trailing surrogate", "\"\\ude00\"", &kValue,
     "lone leading surrogate in hex escape at line 1 column 7"},
    {"leading surrogate then quote", "\"\\ud83d\"", &kValue,
     "unexpected end of hex escape at line 1 column 8"},
    {"leading surrogate then other escape", "\"\\ud83d\\n\"", &kValue,
     "unexpected end of hex escape at line 1 column 9"},
    {"leading surrogate then non-surrogate", "\"\\ud83d\\u0041\"", &kValue,
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"invalid UTF-8", "[\"\xFF\"]", &kValue, "invalid unicode code point at line 1 column 4"},
    {"overlong UTF-8", "\"\xC0\xAF\"", &kString, "invalid unicode code point at line 1 column 4"},
    {"encoded surrogate", "\"\xED\xA0\x80\"", &kString,
     "invalid unicode code point at line 1 column 5"},
    {"invalid UTF-8 in a key", "{\"\xFF\":1}", &kValue,
     "invalid unicode code point at line 1 column 4"},
    // Sequences followed by more text, checked a word at a time: a cut three-byte sequence, a
    // lead without its continuation, an overlong form and an encoded surrogate among good ones.
    {"cut three-byte sequence in text", "\"\xE3\x81\x82\xE3\x81x and more\"", &kString,
     "invalid unicode code point at line 1 column 17"},
    {"two-byte lead in text", "\"\xC3\xA9\xC3( more text\"", &kString,
     "invalid unicode code point at line 1 column 16"},
    {"overlong three-byte form in text", "\"\xE0\x80\x80 more text\"", &kString,
     "invalid unicode code point at line 1 column 15"},
    {"surrogate in text", "\"ok \xE6\x97\xA5\xED\xB0\x80 more\"", &kString,
     "invalid unicode code point at line 1 column 16"},
    {"good sequences in text", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 ok\"", &kString,
     "ok:\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 ok"},
    // Integer readers.
    {"u32 max", "4294967295", &kU32, "ok:4294967295"},
    {"u32 over", "4294967296", &kU32,
     "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
    {"u32 fraction", "1.0", &kU32,
     "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
    {"u32 negative", "-1", &kU32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
    {"u32 minus zero", "-0", &kU32,
     "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
    {"u32 quoted", "\"7\"", &kU32, "invalid type: string \"7\", expected u32 at line 1 column 3"},
    {"u32 out of range", "1e400", &kU32, "number out of range at line 1 column 5"},
    {"u32 null", "null", &kU32, "invalid type: null, expected u32 at line 1 column 4"},
    {"u64 beyond 64 bits", "18446744073709551616", &kU64,
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
    {"u64 exponent", "1e20", &kU64,
     "invalid type: floating point `1e20`, expected u64 at line 1 column 4"},
    {"usize name", "-5", &kUsize, "invalid value: integer `-5`, expected usize at line 1 column 2"},
    {"u8 over", "256", &kU8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
    {"i64 min", "-9223372036854775808", &kI64, "ok:-9223372036854775808"},
    {"i64 over", "9223372036854775808", &kI64,
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
    // Descriptions of what was found.
    {"string given integer", "5", &kString,
     "invalid type: integer `5`, expected a string at line 1 column 1"},
    {"string given float", "1.5", &kString,
     "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
    {"string given null", "null", &kString,
     "invalid type: null, expected a string at line 1 column 4"},
    {"string given bool", " true", &kString,
     "invalid type: boolean `true`, expected a string at line 1 column 5"},
    {"string given array", "[1]", &kString,
     "invalid type: sequence, expected a string at line 1 column 0"},
    {"string given object", " {}", &kString,
     "invalid type: map, expected a string at line 1 column 1"},
    {"bool given string with escapes", "\"a\\u0001\\\"\"", &kBool,
     "invalid type: string \"a\\u{1}\\\"\", expected a boolean at line 1 column 11"},
    // Optional values, sequences and maps.
    {"optional null", "null", &kOptString, "ok:<none>"},
    {"optional text", "\"x\"", &kOptString, "ok:x"},
    {"optional given number", "5", &kOptString,
     "invalid type: integer `5`, expected a string at line 1 column 1"},
    {"optional misspelt null", "nil", &kOptString, "expected ident at line 1 column 2"},
    {"sequence", "[\"a\", \"b\"]", &kVecString, "ok:a;b;"},
    {"sequence given null", "null", &kVecString,
     "invalid type: null, expected a sequence at line 1 column 4"},
    {"sequence element", "[\"a\",1]", &kVecString,
     "invalid type: integer `1`, expected a string at line 1 column 6"},
    {"map keeps last duplicate in key order", "{\"b\":\"1\",\"a\":\"2\",\"b\":\"3\"}", &kStringMap,
     "ok:a=2;b=3;"},
    {"map given sequence", "[]", &kStringMap,
     "invalid type: sequence, expected a map at line 1 column 0"},
    // Skipped values: any depth, same syntax texts, strings not checked.
    {"skip deep", nested(1000, "{\"a\":[1,{\"b\":null}]}"), &kSkip, "ok:"},
    {"skip trailing comma", "[1,[2,],3]", &kSkip, "trailing comma at line 1 column 7"},
    {"skip trailing comma in object", "{\"a\":{\"b\":1,}}", &kSkip,
     "trailing comma at line 1 column 13"},
    {"skip missing colon", "{\"a\" 1}", &kSkip, "expected `:` at line 1 column 6"},
    {"skip bad number", "[01]", &kSkip, "invalid number at line 1 column 3"},
    {"skip open", "[[1]", &kSkip, "EOF while parsing a list at line 1 column 4"},
    {"skip unchecked strings", "[\"\xFF\",\"\\ude00\"]", &kSkip, "ok:"},
    {"skip still checks control bytes", "[\"\x01\"]", &kSkip,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
};

// The last argument makes each test name from the row's name, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Rules, ReaderCases, ::testing::ValuesIn(kCases), [](const auto& info) {
  // GoogleTest accepts letters, digits and underscores in these names, so "trailing comma in
  // array" becomes "trailing_comma_in_array". Names must also be unique after the change: two rows
  // that differ only in punctuation would collide.
  std::string n;
  // The character is cast to unsigned char because isalnum is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char c : std::string(info.param.name))
    n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

// The same byte is read under both input forms, so the form alone decides whether the encoding is
// checked.
TEST(Reader, TextInputDoesNotCheckUtf8) {
  // The bad byte passes through unchanged, so whoever chooses Input::Text must already know that
  // the text is valid UTF-8.
  EXPECT_EQ(outcome("\"\xFF\"", kString, Input::Text), "ok:\xFF");
  // The quote is column 1 and the bad byte column 2; the error stands at the closing quote, column
  // 3.
  EXPECT_EQ(outcome("\"\xFF\"", kString, Input::Bytes),
            "invalid unicode code point at line 1 column 3");
}

// A reader over an already parsed value has no place in a text to point at, so its messages must
// end without "at line".
TEST(Reader, ParsedValueSourceHasNoPositionAndNamesNumbersAlone) {
  // Builds the reader directly, since the source is chosen in its constructor and outcome has no
  // way to pass one.
  auto read = [](std::string_view text, const ReadFn& fn) {
    Reader r(text, Input::Text, Source::ParsedValue);
    try {
      return fn(r);
    } catch (const Error& e) {
      // Checked apart from the text, so a position that is set but left out of the message is
      // caught too.
      EXPECT_FALSE(e.position().has_value());
      // The explicit string matches the type returned by the try branch; a lambda with a deduced
      // return type needs both to agree.
      return std::string(e.what());
    }
  };
  // With a text source the same input is described as "floating point `1.5`"; here a number given
  // for a string is just "number", whether it is an integer or not.
  EXPECT_EQ(read("1.5", kString), "invalid type: number, expected a string");
  EXPECT_EQ(read("5", kString), "invalid type: number, expected a string");
  // A number of the wrong range or form for an integer field is still named with its value.
  EXPECT_EQ(read("-1", kU32), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read("1.5", kU32), "invalid type: floating point `1.5`, expected u32");
}

// Callers may want the reason without the position, so the parts are compared separately and not
// through what().
TEST(Reader, ErrorCarriesMessageAndPositionApart) {
  try {
    parse("{}\n x");
    // Reached only if parse accepts the input; without it the test would pass with no error
    // thrown.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), "trailing characters");
    EXPECT_EQ(e.position(), (Position{2, 2}));
    EXPECT_EQ(e.kind(), ErrorKind::Read);
  }
}

// Objects are sorted by key, a later duplicate replaces the earlier one, and numbers keep their
// spelling.
TEST(Value, ObjectsKeepKeyOrderLastDuplicateAndNumberText) {
  // The first "b" with 1.50 is dropped for 3e0, and "a" moves to the front although it came
  // second.
  const Value v = parse("{\"b\":1.50,\"a\":2,\"b\":3e0}");
  EXPECT_EQ(to_string(v), "{\"a\":2,\"b\":3e0}");
  EXPECT_EQ(v.find("a")->as_u64(), 2u);
  // Conversion happens on request: the member still writes as 3e0 while as_f64 gives 3.0.
  EXPECT_EQ(v.find("b")->as_f64(), 3.0);
  // Keys in byte order: upper case before lower case.
  EXPECT_EQ(to_string(parse("{\"b\":0,\"B\":0,\"a\":0}")), "{\"B\":0,\"a\":0,\"b\":0}");
}

// Signed and unsigned storage must not matter to equality, but the spelling of a number as integer
// or fraction does.
TEST(Value, IntegersCompareEqualWhateverTheirForm) {
  EXPECT_EQ(Value(5), Value(uint64_t{5}));
  EXPECT_EQ(parse("-3"), Value(-3));
  // 1.0 is not an integer for these readers, so it stays different from 1 even though the two are
  // equal as doubles.
  EXPECT_NE(parse("1.0"), Value(1));
  EXPECT_EQ(Value(2.5), parse("2.5"));
}

}  // namespace
}  // namespace norva::json
