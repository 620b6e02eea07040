// The markup helpers of the report templates: icon and reportAsset, rendered through templates.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "norva-json/src/value.hpp"
#include "norva-reports/src/report_markup.hpp"
#include "norva-reports/src/report_templates.hpp"

namespace norva::reports {
namespace {

// Renders small template sources with a default JSON value as data and compares the HTML that
// comes back with exact text. The icon checks cut the svg text apart by plain string search, the
// drawing on one side and single attributes on the other, so two names can be shown to share a
// drawing while their attributes differ. The last test searches the built-in stylesheet directly,
// without a template.
std::string render(const std::string& source) {
  return render_report_template(source, json::Value());
}

// The glyph of an icon element: what follows its opening tag.
std::string glyph_of(const std::string& svg) {
  // The first '>' ends the opening tag, which holds only while no attribute value contains one.
  // The 6 taken off the end is the length of the closing svg tag.
  const size_t start = svg.find('>') + 1;
  return svg.substr(start, svg.size() - start - 6);
}

std::string attribute(const std::string& svg, const std::string& name) {
  // The leading space and the trailing =" make the whole attribute name match, so asking for
  // "icon" would not find data-icon. The attribute must be present in the element.
  const std::string key = " " + name + "=\"";
  const size_t start = svg.find(key) + key.size();
  return svg.substr(start, svg.find('"', start) - start);
}

TEST(ReportMarkup, IconElement) {
  EXPECT_EQ(render("{{icon \"clock\"}}"),
            "<svg class=\"rpt-icon\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" "
            "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" aria-hidden=\"true\" data-icon=\"clock\">"
            "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 7v5l3 3\"/></svg>");
  // Unescaped in double braces as in triple ones.
  EXPECT_EQ(render("{{icon \"clock\"}}"), render("{{{icon \"clock\"}}}"));
}

TEST(ReportMarkup, IconNamesAndClasses) {
  const std::string info = glyph_of(render("{{icon}}"));
  struct Case {
    const char* source;
    const char* same_glyph_as;  // another call that must draw the same glyph; null: default
    const char* classes;
    const char* data_icon;
  };
  // Classes are split at spaces and stripped of characters such as angle brackets and quotes:
  // a<b>c becomes abc, while é and a word of quotes leave nothing and are dropped. The name is
  // stripped too, but a space in it only disappears, giving badnamex. Names are case-sensitive, so
  // "Clock" draws the default glyph, and a number counts as no name.
  const Case cases[] = {
      {"{{icon \"circle-check\"}}", "{{icon \"check-circle\"}}", "rpt-icon", "circle-check"},
      {"{{icon \"exclamation-triangle\"}}", "{{icon \"triangle-alert\"}}", "rpt-icon",
       "exclamation-triangle"},
      {"{{icon \"Clock\"}}", nullptr, "rpt-icon", "Clock"},
      {"{{icon \"spinner\" \"animate-spin  text-primary\"}}", "{{icon \"loader\"}}",
       "rpt-icon animate-spin text-primary", "spinner"},
      {"{{icon \"list\" \"<>  \\\"'\"}}", "{{icon \"stream\"}}", "rpt-icon", "list"},
      {"{{icon \"file\" \"md:w-[2rem] a<b>c !p-1/2 é\"}}", nullptr,
       "rpt-icon md:w-[2rem] abc !p-1/2", "file"},
      {"{{icon \"bad name<x>\"}}", nullptr, "rpt-icon", "badnamex"},
      {"{{icon 7 8}}", nullptr, "rpt-icon", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string svg = render(c.source);
    EXPECT_EQ(attribute(svg, "class"), c.classes);
    EXPECT_EQ(attribute(svg, "data-icon"), c.data_icon);
    // Equality alone would also hold for two unknown names, since both would draw the default
    // glyph; the second check rules that out.
    if (c.same_glyph_as) {
      EXPECT_EQ(glyph_of(svg), glyph_of(render(c.same_glyph_as)));
      EXPECT_NE(glyph_of(svg), info);
    } else if (std::string(c.data_icon) != "file") {
      // "file" has a glyph of its own but no second name in this table, so it is left out here and
      // told apart by the count below.
      EXPECT_EQ(glyph_of(svg), info);
    }
  }
  // Thirteen different glyphs.
  std::set<std::string> glyphs;
  for (const char* name :
       {"clock", "triangle-alert", "lightbulb", "file", "list", "folder-open", "tasks", "file-text",
        "loader", "circle-x", "circle-alert", "check-circle", "other"})
    glyphs.insert(glyph_of(render(std::string("{{icon \"") + name + "\"}}")));
  // The set drops duplicates, so two names sharing a drawing would bring the size below 13.
  EXPECT_EQ(glyphs.size(), 13u);
}

TEST(ReportMarkup, ReportAsset) {
  const std::string css(stipulation_review_css());
  EXPECT_EQ(render("{{reportAsset \"stipulation-review.css\"}}"), css);
  EXPECT_EQ(render("<!-- {{reportAsset \"missing.css\"}} -->"),
            "<!-- <!-- reportAsset: unknown asset id \"missing.css\" --> -->");
  // A missing id and one that is not a string both count as the empty id.
  EXPECT_EQ(
      render("{{reportAsset}}|{{reportAsset 3}}"),
      "<!-- reportAsset: unknown asset id \"\" -->|<!-- reportAsset: unknown asset id \"\" -->");
  // An id cannot end the comment it is written into.
  EXPECT_EQ(render("{{reportAsset \"x--><script>\\\"\"}}"),
            "<!-- reportAsset: unknown asset id \"x--\\u003e\\u003cscript\\u003e\\\"\" -->");
}

TEST(ReportMarkup, StylesheetDefinesTheReportClasses) {
  const std::string css(stipulation_review_css());
  EXPECT_NE(css.find(".rpt-icon{display:inline-block;width:1em;height:1em;vertical-align:-.125em;"
                     "flex-shrink:0}"),
            std::string::npos);
  // These are substring searches: a hit shows that the text occurs, not what the rule declares.
  // The doubled backslash stands for the single one with which CSS escapes the colon in a class
  // name such as md:grid-cols-2.
  for (const char* selector : {":root{color-scheme:light;",
                               ".alert-info",
                               ".badge-outline",
                               ".card-body",
                               ".card-title",
                               ".image-full",
                               ".navbar",
                               ".menu",
                               ".progress",
                               ".stat-value",
                               ".tabs-boxed",
                               ".tab-lifted",
                               ".table-zebra",
                               ".join",
                               ".btm-nav",
                               ".mockup-phone",
                               ".animate-spin",
                               "@keyframes spin",
                               ".max-w-7xl",
                               ".overflow-x-auto",
                               ".text-4xl",
                               ".text-gray-900",
                               ".ring",
                               "@media (min-width:768px){.md\\:grid-cols-2",
                               ".lg\\:col-span-3",
                               ".lg\\:grid-cols-5"}) {
    EXPECT_NE(css.find(selector), std::string::npos) << selector;
  }
}

}  // namespace
}  // namespace norva::reports
