// Report templates through render_report_template: the engine's language, the report helpers
// and their argument errors, the nesting cap and the bound on a render's steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-reports/src/report_templates.hpp"

namespace norva::reports {
namespace {

// Runs tables of template source, JSON data and expected text through the report engine. A thrown
// TemplateError is turned into text, so rendered output and error messages are compared in the
// same way, row by row. The data is parsed from JSON text because the spelling of a number matters
// to the results. The tests of step and nesting limits build their templates in loops and catch
// the errors themselves, since they also check the error's kind.
struct Case {
  const char* source;
  const char* data;      // JSON text
  const char* expected;  // the output, or the error text when `error` is set
  bool error = false;
};

std::string outcome(const Case& c) {
  try {
    return render_report_template(c.source, json::parse(c.data));
  } catch (const TemplateError& e) {
    // The prefix keeps an error message from passing as rendered output in a row that expects
    // none. Exceptions of other types are not caught here and fail the test.
    return std::string("error: ") + e.what();
  }
}

void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failure names the template it came from, and as the checks below do not abort, the
    // remaining rows still run.
    SCOPED_TRACE(c.source);
    const std::string got = outcome(c);
    if (c.error) {
      EXPECT_EQ(got, std::string("error: ") + c.expected);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Text helpers count the ellipsis within the width: at width 3 the second line of "The quick brown
// fox" is "qu…", and truncating "Hello world" to 5 gives "Hell…". A single word longer than the
// width stays whole on the first line and leaves the second empty. Null and blank text become a
// dash. Truncation comes before HTML escaping, so {"x" counts as four characters although each
// quote is written as an entity.
TEST(ReportHelpers, ValuesOfTheHelperTable) {
  // The objects a and b hold the same members in a different order and must still compare equal.
  const char* rows = R"({"arr":[{"key":"x","v":1},{"key":"y","v":2},{"key":7,"v":3}],
                         "a":{"x":1,"y":[1,2]},"b":{"y":[1,2],"x":1},"l":["a",1,"b"],
                         "amount":1.50,"sp":"   ","html":"<b>"})";
  // Equality of numbers follows their written form: 100 differs from 1e2, and 1.5 from 1.50.
  // Integer addition wraps past the signed 64-bit maximum, division by zero gives 0.0, and a
  // quotient beyond the floating-point range (1e308 by 1e-308) writes nothing. join skips members
  // that are not strings, while findByKey matches the number 7 with the text "7".
  expect_all({
      {"{{eq 1 1.0}} {{eq 1.5 1.50}} {{eq h e}} {{eq h 100}}", R"({"h":100,"e":1e2})",
       "false false false true"},
      {"{{eq a b}} {{ne \"a\" \"a\"}} {{eq amount 1.50}}", rows, "true false true"},
      {"{{add 2 3}} {{subtract 5 2}} {{divide 7 0}} {{max -1 -5}} {{multiply 1.5 2}}", "{}",
       "5 3.0 0.0 -1 3.0"},
      {"{{add 9223372036854775807 1}} {{mul 2 -3}}", "{}", "-9223372036854775808 -6"},
      {"[{{divide big tiny}}]", R"({"big":1e308,"tiny":1e-308})", "[]"},
      {"{{join l \", \"}}|{{join \"abc\" \",\"}}|", rows, "a, b||"},
      {"{{#with (findByKey arr \"y\")}}{{v}}{{/with}} {{findByKey arr \"z\"}}"
       "{{#if (findByKey arr \"7\")}}7{{else}}none{{/if}}",
       rows, "2 none"},
      {"{{wrapLine1 \"The quick brown fox\" 10}}|{{wrapLine2 \"The quick  brown fox\" 10}}", "{}",
       "The quick|brown fox"},
      {"{{wrapLine1 \"The quick brown fox\" 3}}|{{wrapLine2 \"The quick brown fox\" 3}}", "{}",
       "The|qu…"},
      {"{{wrapLine1 \"Supercalifragilistic\" 5}}|{{wrapLine2 \"Supercalifragilistic\" 5}}|"
       "{{wrapLine2 \"short\" 10}}|",
       "{}", "Supercalifragilistic|||"},
      {"{{truncateValue null 5}} {{truncateValue sp 5}} {{truncateValue \"Hello world\" 5}} "
       "{{truncateValue \"Hello\" 1}}{{truncateValue \"Hello\" 0}} {{truncateValue true 2}} "
       "{{truncateValue html 9}} {{truncateValue amount 9}} {{truncateValue a 5}}",
       rows, "— — Hell… …… t… &lt;b&gt; 1.50 {&quot;x&quot;…"},
  });
}

TEST(ReportHelpers, ArgumentErrorsNameTheHelperAndTheArgument) {
  // The position is that of the helper's name, after the braces or parenthesis: in the second row
  // two spaces and two braces put it at column 5. The message may use another name than the
  // template does, as max is reported as max_int. An argument left out "is missing", while a path
  // not found in the data arrives as null and fails the type check.
  expect_all({
      {"{{add 2 2.5}}", "{}",
       "render error at line 1, column 3: helper \"add\": argument \"b\" must be an integer, not "
       "2.5",
       true},
      {"x\n  {{max 1}}", "{}",
       "render error at line 2, column 5: helper \"max_int\": argument \"b\" is missing", true},
      {"{{#if (subtract \"1\" 2)}}{{/if}}", "{}",
       "render error at line 1, column 8: helper \"subtract\": argument \"a\" must be a number, "
       "not \"1\"",
       true},
      {"{{wrapLine1 n 5}}", R"({"n":12})",
       "render error at line 1, column 3: helper \"wrap_line1\": argument \"text\" must be a "
       "string, not 12",
       true},
      {"{{findByKey arr}}", "{}",
       "render error at line 1, column 3: helper \"find_by_key\": argument \"key\" is missing",
       true},
      {"{{add missing 1}}", "{}",
       "render error at line 1, column 3: helper \"add\": argument \"a\" must be an integer, not "
       "null",
       true},
      {"{{nohelper 1}}", "{}",
       "render error at line 1, column 3: helper \"nohelper\" is not defined", true},
  });
}

TEST(Templates, Language) {
  const char* data = R"({"title":"T","s":"<a href=\"x\">&'`","n":1.50,"big":100000000000000000000,
    "items":[{"name":"a"},{"name":"b"}],"obj":{"k1":"v1","k2":"v2"},"empty":[],"zero":0,
    "status":"ok","rows":[{"label":"r","cells":[1,2]}],"t":true})";
  // Zero and the empty array are false in conditions unless includeZero is set, and unknown paths
  // write nothing. Numbers keep their spelling, even beyond 64 bits. A block tag alone on its line
  // takes the whole line with it, so the if block leaves just "  x" and its line break. A tilde
  // strips all whitespace on its side, line breaks included.
  expect_all({
      {"{{s}}|{{{s}}}|{{&s}}", data,
       "&lt;a href&#x3D;&quot;x&quot;&gt;&amp;&#x27;&#x60;|<a href=\"x\">&'`|<a href=\"x\">&'`"},
      {"{{n}} {{big}} {{t}} {{items.length}} {{items.1.name}} {{items.[0].name}}", data,
       "1.50 100000000000000000000 true 2 b a"},
      {"{{#each items}}{{@index}}:{{name}}/{{this.name}}/{{../title}}{{#if @first}}F{{/if}}"
       "{{#if @last}}L{{/if}} {{/each}}",
       data, "0:a/a/TF 1:b/b/TL "},
      {"{{#each obj}}{{@key}}={{this}};{{/each}}", data, "k1=v1;k2=v2;"},
      {"{{#each items as |it index|}}{{index}}{{it.name}}{{@index}}{{/each}}", data, "0a01b1"},
      {"{{#each rows}}{{#each cells}}{{../label}}{{this}}{{@root.title}}{{/each}}{{/each}}", data,
       "r1Tr2T"},
      {"{{#each empty}}x{{else}}none{{/each}} {{#each missing}}x{{else}}none{{/each}}", data,
       "none none"},
      {"{{#if (eq status \"ok\")}}yes{{else}}no{{/if}} {{#if (ne status "
       "\"ok\")}}yes{{else}}no{{/if}}",
       data, "yes no"},
      {"{{#if zero}}a{{else if empty}}b{{else if t}}c{{else}}d{{/if}} "
       "{{#if zero includeZero=true}}z{{/if}}",
       data, "c z"},
      {"{{#unless t}}a{{else}}b{{/unless}} {{#with items.[1]}}{{name}}{{/with}} "
       "{{^empty}}no items{{/empty}} {{#items}}{{name}}{{/items}}",
       data, "b b no items ab"},
      {"[{{nope}}][{{a.b.c}}][{{#if nope}}x{{else}}y{{/if}}][{{items.9.name}}]", data, "[][][y][]"},
      {"{{lookup obj \"k2\"}} {{len items}} {{len title}} {{gt 2 10}} {{lt \"a\" \"b\"}} "
       "{{and t zero}} {{or t zero}} {{not zero}}",
       data, "v2 2 1 false true false true true"},
      {"a {{!-- a }} comment --}} b {{! another }}c", data, "a  b c"},
      {"{{#if t}}\n  x\n{{/if}}\n{{#each items}}\n- {{name}}\n{{/each}}\n", data,
       "  x\n- a\n- b\n"},
      {"a  {{~title~}}  b {{title~}} \n c", data, "aTb Tc"},
      {"{{{{raw}}}}{{title}}{{{{/raw}}}} \\{{title}}", data, "{{title}} {{title}}"},
  });
}

TEST(Templates, ParseErrors) {
  // An unclosed block is reported at its opening tag, a mismatched close at the closing tag: ten
  // characters come before it, hence column 11.
  expect_all({
      {"ab\n{{#if a}}x", "{}", "parse error at line 2, column 1: unclosed block {{#if}}", true},
      {"{{#if a}}x{{/each}}", "{}", "parse error at line 1, column 11: {{#if}} closed by {{/each}}",
       true},
      {"{{title", "{}", "parse error at line 1, column 1: unclosed tag: no }}", true},
      {"{{> card}}", "{}", "parse error at line 1, column 1: partials are not available", true},
      {"{{else}}", "{}", "parse error at line 1, column 1: {{else}} outside a block", true},
      {"{{add (1 2)}}", "{}",
       "parse error at line 1, column 8: a subexpression must call a helper by name", true},
  });
}

std::string render_error(std::string_view source, const json::Value& data,
                         const RenderLimits& limits = {}) {
  try {
    report_registry().render(source, data, limits);
  } catch (const TemplateError& e) {
    EXPECT_EQ(e.kind(), TemplateErrorKind::Render);
    return e.what();
  }
  // Returned when nothing was thrown, so a limit that fails to act shows up as a text mismatch.
  return "(rendered)";
}

// Steps are counted beside repetitions: nested blocks over a list, their bodies many nodes that
// write nothing, repeat far fewer times than the repetition bound, yet rendered for minutes (a
// body of 700 such nodes three lists deep, the fuzzer's shape, passed neither bound). And a
// helper given a long text pays for its length, however few nodes call it.
TEST(Templates, RendersAreBoundedInSteps) {
  // Three nested loops over 215 items run the innermost body 9,938,375 times; with 700 nodes in
  // it, that would be almost seven billion node visits.
  std::string list = "[";
  for (int i = 0; i < 215; ++i) list += (i > 0 ? ",0" : "0");
  const json::Value data =
      json::parse(R"({"a":)" + list + R"(],"s":")" + std::string(size_t{1} << 20, 'x') + R"("})");
  std::string body;
  for (int i = 0; i < 700; ++i) body += "{{y}}";
  const std::string nested =
      "{{#each a}}{{#each ../a}}{{#each ../../a}}" + body + "{{/each}}{{/each}}{{/each}}";
  // The lowered bound keeps the test short. Column 2000 lies in the 392nd copy of the node, so
  // changing how steps are counted moves it.
  EXPECT_EQ(render_error(nested, data, RenderLimits{.steps = 1'000'000}),
            "render error at line 1, column 2000: the template takes more than 1000000 steps to "
            "render");
  // Here the default bound applies: 215 calls on a text of 1,048,576 characters cover 225,443,840
  // characters, though the template has few nodes. A single call, as in the last check, fits.
  EXPECT_EQ(render_error("{{#each a}}{{#if (len ../s)}}{{/if}}{{/each}}", data),
            "render error at line 1, column 19: the template takes more than 100000000 steps to "
            "render");
  // Within the bound the same shape renders as before.
  EXPECT_EQ(report_registry().render("{{#each a}}{{#if @first}}{{len ../s}}{{/if}}{{/each}}", data),
            "1048576");
}

TEST(Templates, NestingIsCappedWithAParseError) {
  auto nested_blocks = [](size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "{{#if t}}";
    s += "x";
    for (size_t i = 0; i < depth; ++i) s += "{{/if}}";
    return s;
  };
  auto nested_calls = [](size_t depth) {
    std::string s = "{{#if ";
    for (size_t i = 0; i < depth; ++i) s += "(not ";
    s += "t";
    for (size_t i = 0; i < depth; ++i) s += ")";
    return s + "}}x{{/if}}";
  };
  const json::Value data = json::parse(R"({"t":true})");
  EXPECT_EQ(render_report_template(nested_blocks(kMaxNesting), data), "x");
  // The output is "x" only because the cap is even: 64 negations of true give true again.
  EXPECT_EQ(render_report_template(nested_calls(kMaxNesting), data), "x");
  // One level past the cap tests the exact edge; 100000 shows that extreme depth ends in the same
  // parse error.
  for (const size_t depth : {kMaxNesting + 1, size_t{100000}}) {
    SCOPED_TRACE(depth);
    try {
      render_report_template(nested_blocks(depth), data);
      // Without this, a template that rendered would skip the handler and the test would pass.
      ADD_FAILURE() << "nested blocks rendered";
    } catch (const TemplateError& e) {
      EXPECT_EQ(e.kind(), TemplateErrorKind::Parse);
      EXPECT_NE(std::string(e.what()).find("blocks nest deeper than 64 levels"), std::string::npos)
          << e.what();
    }
    try {
      render_report_template(nested_calls(depth), data);
      ADD_FAILURE() << "nested subexpressions rendered";
    } catch (const TemplateError& e) {
      EXPECT_EQ(e.kind(), TemplateErrorKind::Parse);
      EXPECT_NE(std::string(e.what()).find("subexpressions nest deeper than 64 levels"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace norva::reports
