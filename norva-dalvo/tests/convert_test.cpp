/*
 * Runs small scripts to check the conversions between script values and JSON in both directions,
 * along with the errors for values that have no JSON form. A helper binds each conversion to a
 * native function, so it works inside a script call, and folds a script error into the returned
 * text so that results and failures compare as strings. The last test also converts directly on a
 * module, outside every call, where the failure has a different exception type.
 */
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/member.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::dalvo {
namespace {

namespace sl = starlark;

// Runs `script` with two members: tojson(x) answers value_to_json's JSON text, fromjson(text)
// answers json_to_value of the text. Answers the last expression's repr, or "fails: " and the
// error with its causes.
std::string run(std::string_view script) {
  sl::Module m("convert.star");
  auto tojson = std::make_shared<sl::NativeSpec>();
  tojson->name = "tojson";
  tojson->params = {required_param("x")};
  // The conversion runs on the calling thread, so its failure becomes a script error that the
  // helper can catch.
  tojson->fn = [](sl::Thread& th, const sl::Arguments& a) {
    return sl::new_string(sl::heap_of(th), json::to_string(value_to_json(th, a[0])));
  };
  auto fromjson = std::make_shared<sl::NativeSpec>();
  fromjson->name = "fromjson";
  fromjson->params = {required_param("text", sl::ParamType::Str)};
  fromjson->fn = [](sl::Thread& th, const sl::Arguments& a) {
    return json_to_value(th, json::parse(a.str(0)));
  };
  m.set("tojson", sl::new_native(m.heap(), tojson));
  m.set("fromjson", sl::new_native(m.heap(), fromjson));
  try {
    const sl::Value v = m.exec(script, sl::Dialect::recipe());
    // The result is written as JSON, so a string is quoted and escaped once more: tojson((1, 2))
    // comes back as "[1,2]" with the quotes included, which explains the doubled escapes in the
    // tables.
    return m.to_json(v);
  } catch (const sl::Error& e) {
    // Only script errors become text. Another exception type leaves the helper and fails the test.
    return "fails: " + e.alternate();
  }
}

TEST(Conversions, JsonBecomesScriptValues) {
  // A number becomes an int only if it is written without a fraction or exponent and fits the
  // signed 64-bit range. The lowest such value is still an int; 18446744073709551615 is above the
  // range and becomes a float. Object keys arrive sorted, so b, a lists as a, b.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"type(fromjson('3'))", "\"int\""},
      {"type(fromjson('-9223372036854775808'))", "\"int\""},
      {"type(fromjson('3.0'))", "\"float\""},
      {"type(fromjson('3e0'))", "\"float\""},
      {"type(fromjson('18446744073709551615'))", "\"float\""},
      {"fromjson('18446744073709551615') == 18446744073709551615.0", "true"},
      {"list(fromjson('{\"b\": 1, \"a\": 2}').keys())", "[\"a\",\"b\"]"},
      {"fromjson('[null, true, \"x\", [1], {}]')", "[null,true,\"x\",[1],{}]"},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(run(script), expected) << script;
}

TEST(Conversions, ScriptValuesBecomeJson) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tojson({\"b\": 1, \"a\": 2})", "\"{\\\"a\\\":2,\\\"b\\\":1}\""},
      {"tojson((1, 2))", "\"[1,2]\""},
      {"tojson(None)", "\"null\""},
      {"tojson([3, 3.0, 18446744073709551615])", "\"[3,3.0,18446744073709551615]\""},
      {"tojson(fromjson('{\"z\": [1.5, \"\\\\u00e9\"], \"a\": null}'))",
       "\"{\\\"a\\\":null,\\\"z\\\":[1.5,\\\"\xc3\xa9\\\"]}\""},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(run(script), expected) << script;
}

TEST(Conversions, WhatHasNoJsonFormFailsWithTheEncodingMessage) {
  using ::testing::HasSubstr;
  EXPECT_THAT(run("def f():\n  pass\ntojson(f)"), HasSubstr("cannot encode function as JSON"));
  EXPECT_THAT(run("tojson(len)"), HasSubstr("cannot encode builtin_function_or_method as JSON"));
  EXPECT_THAT(run("tojson({1: 2})"), HasSubstr("dict has int key, want string"));
  // a list or a dict that contains itself stops at the second visit
  EXPECT_THAT(run("x = [1]\nx.append(x)\ntojson(x)"),
              HasSubstr("at list index 1: cannot encode list that contains itself as JSON"));
  // The causes read from the outside in, so the path "k", then index 0, leads to the place where
  // the dict meets itself.
  EXPECT_THAT(run("d = {}\nd[\"k\"] = [d]\ntojson(d)"),
              HasSubstr("in dict key \"k\": at list index 0: cannot encode dict that contains "
                        "itself as JSON"));
  // the same list twice, side by side, is no cycle
  EXPECT_EQ(run("x = [1]\ntojson([x, x])"), "\"[[1],[1]]\"");
}

TEST(Conversions, AValueDeeperThanTheJsonReaderReadsFailsWithOneMessage) {
  // Wraps the number 1 in 200 lists, one for each pass of the loop. Nothing in it is cyclic, so
  // only its depth can make the conversion fail.
  constexpr std::string_view kNest =
      "def nest():\n"
      "  v = 1\n"
      "  for _ in range(200):\n"
      "    v = [v]\n"
      "  return v\n";
  EXPECT_THAT(run(std::string(kNest) + "tojson(nest())"),
              ::testing::HasSubstr("cannot read the value back as JSON: "));
  // outside every call (a script's final value) the failure is the run's own error
  sl::Module m("deep.star");
  // The module must live as long as this value is used, since the value belongs to the module's
  // heap.
  const sl::Value deep = m.exec(std::string(kNest) + "nest()", sl::Dialect::recipe());
  try {
    value_to_json(m, deep);
    // Reached only if the conversion did not throw, so a missing error cannot pass unnoticed.
    ADD_FAILURE() << "read back a value nested 200 deep";
  } catch (const DalvoError& e) {
    EXPECT_THAT(e.message(), ::testing::StartsWith("cannot read the value back as JSON: "));
  }
  // The same call on a shallow value succeeds on the same module after the failure, and turns a
  // tuple into an array.
  EXPECT_EQ(value_to_json(m, m.exec("{\"b\": (1,), \"a\": None}", sl::Dialect::recipe())),
            json::parse(R"({"a":null,"b":[1]})"));
}

}  // namespace
}  // namespace norva::dalvo
