// The LoansPQ plain-text XML reader and the error element of its answers.
#include <gtest/gtest.h>

#include <cmath>

#include "norva-connectors/src/loan_system/meridianlink/xml_text.hpp"

namespace norva::connectors {
namespace {

using Opt = std::optional<std::string>;

TEST(MeridianXml, EscapeAndUnescape) {
  // Escaping does not look for existing entities, so `&amp;` becomes `&amp;amp;`. Passing a text
  // through it twice would therefore change the text.
  EXPECT_EQ(xml_escape("O'Neil & <Sons> \"Ltd\" &amp;"),
            "O'Neil &amp; &lt;Sons&gt; &quot;Ltd&quot; &amp;amp;");
  // Each entity is decoded once: `&amp;lt;` ends as `&lt;`, not as `<`. References for line breaks
  // stay as written, and so does `&amp` without its semicolon.
  EXPECT_EQ(xml_unescape("&amp;lt; &lt;b&gt; &quot;&apos;&#39; &#13;&#10; & &amp"),
            "&lt; <b> \"'' &#13;&#10; & &amp");
  // Tags are removed and runs of blanks become one space. A stray `>` is dropped, while a `<` with
  // no `>` after it is kept as text.
  EXPECT_EQ(xml_plain_text("  Debt <b>too</b>\n\t high >x< "), "Debt too high x<");
}

TEST(MeridianXml, Attributes) {
  // The name must stand at the start of the text or after a blank, so `xloan_id` and `my_loan_id`
  // do not match. Only double-quoted values are read. A value that is blank after trimming, or
  // whose closing quote is missing, counts as absent.
  const std::pair<std::string_view, Opt> cases[] = {
      {R"(<LOAN xloan_id="1" loan_id=" 12 ">)", "12"},
      {R"(<LOAN loan_id='12'>)", std::nullopt},
      {R"(loan_id="A&amp;B")", "A&B"},
      {"<LOAN\u00a0loan_id=\"7\">", "7"},  // after a no-break space
      {R"(<LOAN loan_id="   ">)", std::nullopt},
      {R"(<LOAN loan_id="12)", std::nullopt},
      {R"(<LOAN my_loan_id="3">)", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(xml_attribute(text, "loan_id"), expected) << text;

  // One sign at most is accepted and the whole value must be digits after it. A number just past
  // the 64-bit range gives nothing.
  const std::pair<std::string_view, std::optional<int64_t>> integers[] = {
      {R"(n="+42")", 42},           {R"(n="-7")", -7},
      {R"(n="4.0")", std::nullopt}, {R"(n="9223372036854775808")", std::nullopt},
      {R"(n="-")", std::nullopt},   {R"(n="+-1")", std::nullopt},
  };
  for (const auto& [text, expected] : integers)
    EXPECT_EQ(xml_integer_attribute(text, "n"), expected) << text;
}

TEST(MeridianXml, StartTagsAndElements) {
  // LOANS and LOAN_INFO both come before the first real LOAN, so a search by prefix alone would
  // return the wrong tag.
  const std::string_view answer =
      R"(<LOANS><LOAN_INFO a="1"/><LOAN id="1">x</LOAN><LOAN/></LOANS>)";
  EXPECT_EQ(xml_start_tag(answer, "LOAN"), R"(<LOAN id="1">)");
  EXPECT_EQ(xml_start_tag(answer, "LOANS"), "<LOANS>");
  // A tag without its `>` is no tag, whether it stops after the name or inside an attribute.
  EXPECT_EQ(xml_start_tag("<LOAN", "LOAN"), std::nullopt);
  EXPECT_EQ(xml_start_tag("<LOAN id=", "LOAN"), std::nullopt);

  // The end tag is found by depth: the outer A makes 1, `<A/>` changes nothing, the inner A makes
  // 2, and the two end tags bring it back to 0. Stopping at the first `</A>` would cut the element
  // short, and `tail` stays outside.
  const std::string_view nested = "<A><A/><A>t</A></A>tail";
  EXPECT_EQ(xml_element(nested, "A"), "<A><A/><A>t</A></A>");
  const std::vector<std::string_view> both = xml_elements("<A/><A>t</A><AB>no</AB>", "A");
  EXPECT_EQ(both, (std::vector<std::string_view>{"<A/>", "<A>t</A>"}));
  EXPECT_EQ(xml_element("<A><A>open</A>", "A"), std::nullopt);  // unmatched

  // Markup goes and entities are decoded once, so the doubly escaped brackets come out as `&lt;`
  // and `&gt;` and not as new tags.
  EXPECT_EQ(xml_element_text("<R x=\"1\"> a &amp;lt;b&amp;gt; <i>c</i> </R>", "R"),
            "a &lt;b&gt; c");
  EXPECT_EQ(xml_element_text("<R>  <br/> </R>", "R"), std::nullopt);

  // Commas are dropped here before the number is read, so `1,234.5` works although
  // `read_xml_number` refuses `1,000`. An element with an attribute is not read, and 0 is a value,
  // not an absence.
  const std::pair<std::string_view, std::optional<double>> numbers[] = {
      {"<DTI> 1,234.5 </DTI>", 1234.5}, {"<DTI type=\"a\">3</DTI>", std::nullopt},
      {"<DTI></DTI>", std::nullopt},    {"<DTI>0</DTI>", 0.0},
      {"<DTI>n/a</DTI>", std::nullopt},
  };
  for (const auto& [text, expected] : numbers)
    EXPECT_EQ(xml_number_element(text, "DTI"), expected) << text;
}

// Text with "<" and no ">" after it is read in one pass, as every other text is: each "<" once
// searched the rest of the answer for a ">", so a few MiB of "<oO" (the fuzzer's finding) or of
// unclosed start tags kept a reader busy for hours.
TEST(MeridianXml, UnclosedBracketsAreReadInOnePass) {
  // Builds at least 4 MiB, enough for work that grows with the square of the length to show as a
  // hanging test.
  auto repeated = [](std::string_view piece) {
    std::string text;
    while (text.size() < (size_t{4} << 20)) text += piece;
    return text;
  };
  const std::string brackets = repeated("<oO");
  // No `>` follows, so no `<` opens a tag and the whole text comes back unchanged.
  EXPECT_EQ(xml_plain_text(brackets), brackets);
  EXPECT_EQ(xml_element_text("<R>" + brackets + "</R>", "R"), brackets);

  const std::string tags = repeated("<A ");
  const std::string_view names[] = {"A", "B"};
  // The result has one entry per name, in the order of `names`, holding the offset of that name's
  // first complete start tag.
  EXPECT_EQ(first_start_tags(tags, names),
            (std::vector<std::optional<size_t>>{std::nullopt, std::nullopt}));
  // The leading `<A>` is complete but its end tag never comes, so there is no element to return.
  EXPECT_EQ(xml_element("<A>" + tags, "A"), std::nullopt);
  EXPECT_TRUE(xml_elements("<A>" + tags, "A").empty());
  // A ">" at the very end still completes the first tag.
  EXPECT_EQ(first_start_tags(tags + ">", names),
            (std::vector<std::optional<size_t>>{0, std::nullopt}));
}

TEST(MeridianXml, NumberGrammar) {
  // A point needs digits on at least one side, an exponent needs digits after it, and nothing may
  // be left over, so `5%` and `1 0` are refused. A value too large for a double becomes infinity
  // and is not refused.
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"5.", 5.0},           {".5", 0.5},
      {"-2.5e1", -25.0},     {"+1E+2", 100.0},
      {"007", 7.0},          {".", std::nullopt},
      {"1e", std::nullopt},  {"1,000", std::nullopt},
      {"$5", std::nullopt},  {"0x10", std::nullopt},
      {"1 0", std::nullopt}, {"", std::nullopt},
      {"+-1", std::nullopt}, {"5%", std::nullopt},
      {"1e999", HUGE_VAL},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_xml_number(text), expected) << text;
  for (std::string_view word : {"inf", "-Infinity", "INF"}) {
    // The fallback 0 is finite, so a refused word fails this check as well.
    EXPECT_TRUE(std::isinf(read_xml_number(word).value_or(0))) << word;
  }
  // NaN is not equal even to itself, so it cannot go in the table above and needs isnan.
  EXPECT_TRUE(std::isnan(read_xml_number("NaN").value_or(0)));
  EXPECT_EQ(read_xml_number("nan(1)"), std::nullopt);
}

TEST(MeridianXml, TheErrorElement) {
  // An error needs text: a type alone, or an empty ERRORS wrapper, reports nothing. The type goes
  // before the text when there is one, and the name must be exactly ERROR, which is found inside
  // ERRORS as well.
  const std::pair<std::string_view, Opt> cases[] = {
      {R"(<OUTPUT><ERROR type="AUTH"> Invalid login </ERROR></OUTPUT>)", "AUTH: Invalid login"},
      {R"(<ERROR>Smith &amp; Co not found</ERROR>)", "Smith & Co not found"},
      {R"(<OUTPUT><ERROR type="AUTH"/></OUTPUT>)", std::nullopt},
      {R"(<ERRORS><ERROR type="VALIDATION">bad date</ERROR></ERRORS>)", "VALIDATION: bad date"},
      {R"(<ERRORS count="0"/>)", std::nullopt},
      {R"(<OUTPUT><RESPONSE/></OUTPUT>)", std::nullopt},
  };
  for (const auto& [answer, expected] : cases)
    EXPECT_EQ(read_xml_error(answer), expected) << answer;
}

}  // namespace
}  // namespace norva::connectors
