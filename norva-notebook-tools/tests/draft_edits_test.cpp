// The pure parts of recipe drafts, the texts of the render tools and the cheat sheet's
// fingerprint, as tables of cases.
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-notebook-tools/src/cheat_sheet.hpp"
#include "norva-notebook-tools/src/draft_edits.hpp"
#include "norva-notebook-tools/src/render_pdf.hpp"
#include "norva-notebook-tools/src/render_svg.hpp"

namespace norva::notebook_tools {
namespace {

// An empty result means the edits were read, which lets accepted and refused cases share one
// comparison against the expected refusal.
std::string refusal(const std::variant<std::vector<DraftEdit>, std::string>& read) {
  return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "";
}

TEST(DraftEdits, ReadingTheEditsArgument) {
  struct Case {
    const char* edits;  // JSON of the argument; nullptr: absent
    // Empty when the edits are accepted; `count` is compared only then.
    const char* refusal;
    size_t count;
  };
  // Builds "[7,7,...,7]" with 51 elements; the separator is left out before the first one so that
  // the text stays valid JSON.
  const std::string many = [] {
    std::string s = "[";
    for (int i = 0; i < 51; ++i) s += i ? ",7" : "7";
    return s + "]";
  }();
  // A string argument is parsed once more as JSON, and a lone object counts as a list of one edit,
  // whether it came directly or inside a string. The string "5" does parse, but to a number, so it
  // gets the wrong-type refusal and not the one for bad JSON. In the last case blanks are a valid
  // `oldText`, an empty `newText` is a deletion and the unknown key "x" is ignored.
  const Case cases[] = {
      {nullptr, "`edits` is required (an array of {oldText, newText}).", 0},
      {"null", "`edits` is required (an array of {oldText, newText}).", 0},
      {"3", "`edits` must be an array of {oldText, newText}.", 0},
      {"true", "`edits` must be an array of {oldText, newText}.", 0},
      {R"("[{\"oldText\":\"a\",\"newText\":\"b\"}]")", "", 1},
      {R"("{\"oldText\":\"a\",\"newText\":\"b\"}")", "", 1},
      {R"({"oldText":"a","newText":"b"})", "", 1},
      {R"("5")", "`edits` must be an array of {oldText, newText}.", 0},
      {R"("not json")",
       "`edits` was a string that is not JSON — send an array of {oldText, newText}.", 0},
      {"[]", "`edits` is empty — nothing to apply.", 0},
      {R"([{"oldText":"","newText":"b"}])", "edit 1: `oldText` is required and must be non-empty.",
       0},
      {R"([{"oldText":"a","newText":3}])", "edit 1: `newText` is required (use \"\" to delete).",
       0},
      {R"(["a"])", "edit 1: `oldText` is required and must be non-empty.", 0},
      {R"([{"oldText":"  ","newText":"","x":1}])", "", 1},
  };
  for (const Case& c : cases) {
    json::Value value;
    if (c.edits != nullptr) value = json::parse(c.edits);
    // An absent argument is a null pointer while "null" is a pointer to a JSON null; both must
    // give the same refusal.
    const auto read = read_draft_edits(c.edits != nullptr ? &value : nullptr);
    EXPECT_EQ(refusal(read), c.refusal) << (c.edits ? c.edits : "absent");
    if (std::holds_alternative<std::vector<DraftEdit>>(read)) {
      EXPECT_EQ(std::get<std::vector<DraftEdit>>(read).size(), c.count);
    }
  }
  // 51 elements are refused before any element is read, though every one is malformed.
  const json::Value fifty_one = json::parse(many);
  EXPECT_NE(refusal(read_draft_edits(&fifty_one)).find("51 given"), std::string::npos);
}

TEST(DraftEdits, ApplyingEdits) {
  struct Case {
    std::string text;
    std::vector<DraftEdit> edits;
    std::string expected;  // the new text, or the refusal reason
    // One line number per edit, in the order the edits were given; empty marks a case that must be
    // refused.
    std::vector<uint64_t> lines;
  };
  const Case cases[] = {
      {"aaa",
       {{"aa", "b"}},
       "edit 1: the text \"aa\" occurs more than once in the draft — include more of the "
       "surrounding lines so that it matches once.",
       {}},
      {"abc",
       {{"x", "y"}},
       "edit 1: the text \"x\" is not in the draft — copy it exactly, with its spaces and line "
       "breaks, from a fresh read.",
       {}},
      {"abcdef",
       {{"cde", "1"}, {"bc", "2"}},
       "edits 1 and 2 overlap in the draft — merge them into one edit.",
       {}},
      {"abcdef", {{"ab", "X"}, {"cd", "Y"}}, "XYef", {1, 1}},
      {"one\ntwo\nthree\n", {{"three", "3"}, {"one", "1\n1"}}, "1\n1\ntwo\n3\n", {4, 1}},
      {"keep x", {{"x", "x and x"}}, "keep x and x", {1}},
      {"a\nb\n", {{"b\n", ""}}, "a\n", {2}},
  };
  for (const Case& c : cases) {
    const auto result = apply_draft_edits(c.text, c.edits);
    if (c.lines.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.text;
      EXPECT_EQ(std::get<std::string>(result), c.expected);
    } else {
      // The streamed message is evaluated only if the check fails, so std::get does not throw on a
      // successful result.
      ASSERT_TRUE(std::holds_alternative<DraftEditResult>(result)) << std::get<std::string>(result);
      EXPECT_EQ(std::get<DraftEditResult>(result).text, c.expected);
      EXPECT_EQ(std::get<DraftEditResult>(result).lines, c.lines);
    }
  }
}

TEST(DraftEdits, LinesPreviewsAddressesAndCounters) {
  // A final newline ends the last line without starting another, so "a\nb" and "a\nb\n" both have
  // 2 lines.
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a\nb"), 2u);
  EXPECT_EQ(count_lines("a\nb\n"), 2u);
  EXPECT_EQ(count_lines("\n"), 1u);
  EXPECT_EQ(count_lines("a\r\nb"), 2u);

  // 80 characters pass unchanged; from 81 on, the first 80 are kept and the ellipsis comes on top
  // of them.
  EXPECT_EQ(clip_one_line(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(clip_one_line(std::string(81, 'x')), std::string(80, 'x') + "…");
  EXPECT_EQ(clip_one_line("two\nwords"), "two⏎words");

  using Address = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // The address splits at the first "@", so "k@1@2" has the version "1@2", and blanks around both
  // parts are dropped. A missing "@" means no version, but an "@" with nothing before or after it
  // makes the address invalid.
  EXPECT_EQ(parse_recipe_address(" loan-summary @ 2.0.0 "),
            Address(std::pair<std::string, std::optional<std::string>>("loan-summary", "2.0.0")));
  EXPECT_EQ(parse_recipe_address("k@1@2"),
            Address(std::pair<std::string, std::optional<std::string>>("k", "1@2")));
  EXPECT_EQ(parse_recipe_address("k"),
            Address(std::pair<std::string, std::optional<std::string>>("k", std::nullopt)));
  EXPECT_EQ(parse_recipe_address(""), std::nullopt);
  EXPECT_EQ(parse_recipe_address("@2.0.0"), std::nullopt);
  EXPECT_EQ(parse_recipe_address("loan-summary@"), std::nullopt);

  // Only the first "edits" ref is raised: "+3" reads as 3 and becomes 5, while the second keeps
  // its 9. A value that cannot be read as a count, such as "-1", starts again from 0, and a
  // missing ref is appended at the end.
  chat::ArtifactRefs refs = {{"edits", "+3"}, {"edits", "9"}};
  bump_edit_count(refs, 2);
  EXPECT_EQ(refs, (chat::ArtifactRefs{{"edits", "5"}, {"edits", "9"}}));
  chat::ArtifactRefs unreadable = {{"edits", "-1"}};
  bump_edit_count(unreadable, 2);
  EXPECT_EQ(unreadable, (chat::ArtifactRefs{{"edits", "2"}}));
  chat::ArtifactRefs none = {{"name", "x"}};
  bump_edit_count(none, 2);
  EXPECT_EQ(none, (chat::ArtifactRefs{{"name", "x"}, {"edits", "2"}}));

  CatalogRecipe source{"loan", "Loan summary", "2.0.0", "cu", "auto", "abc", "hq", "", true};
  const chat::ArtifactRefs lineage = recipe_draft_lineage(source, json::parse(R"({"specs":[1]})"));
  // The checks below index up to 11, so a wrong size has to stop the test here. The positions are
  // part of what is tested.
  ASSERT_EQ(lineage.size(), 12u);
  EXPECT_EQ(lineage[1], (chat::ArtifactRef{"name", "Draft: Loan summary"}));
  // Specs that are not an object, here the array [1], are stored as "{}"; objects are written with
  // their keys sorted at every level.
  EXPECT_EQ(lineage[5], (chat::ArtifactRef{"specs", "{}"}));
  EXPECT_EQ(recipe_draft_lineage(source, json::parse(R"({"specs":{"b":1,"a":{"d":2,"c":3}}})"))[5],
            (chat::ArtifactRef{"specs", R"({"a":{"c":3,"d":2},"b":1})"}));
  EXPECT_EQ(lineage[11], (chat::ArtifactRef{"edits", "0"}));
  EXPECT_EQ(draft_source_label(source), "recipe://loan@2.0.0");
  source.source = "session";
  EXPECT_EQ(draft_source_label(source), "session bundle \"Loan summary\" v2.0.0");
}

TEST(RenderTexts, FencesNamesSizesAndTheFingerprint) {
  // The language word after the opening fence goes only if the cleaner knows it: "typst" and "typ"
  // for one, "svg" and "xml" for the other. "html" is therefore kept as text.
  EXPECT_EQ(clean_typst_markup("```typst\n= Title\n```"), "= Title");
  EXPECT_EQ(clean_typst_markup("```typ\n= Title\n```"), "= Title");
  EXPECT_EQ(clean_typst_markup("```\n= Title\n```"), "= Title");
  EXPECT_EQ(clean_typst_markup("```typst```"), "");
  EXPECT_EQ(clean_svg_markup("```svg\n<svg/>\n```"), "<svg/>");
  EXPECT_EQ(clean_svg_markup("```xml\n<svg/>\n```"), "<svg/>");
  EXPECT_EQ(clean_svg_markup("```html\n<svg/>\n```"), "html\n<svg/>");

  // No extension at all is accepted, but a bare ".jpg" is not, nor is a name with either kind of
  // slash.
  for (const char* name : {"photo.JPG", "a.b.jpeg", "photo"})
    EXPECT_TRUE(is_plain_jpeg_name(name)) << name;
  for (const char* name : {"photo.png", ".jpg", "dir/photo.jpg", "a\\b.jpg", ""})
    EXPECT_FALSE(is_plain_jpeg_name(name)) << name;

  // Units are 1024 bytes and halves round to the even number: 1536 is 1.5 and gives 2, 2560 is 2.5
  // and also gives 2, 3584 is 3.5 and gives 4.
  const std::pair<uint64_t, const char*> sizes[] = {
      {512, "0"}, {1000, "1"}, {1536, "2"}, {2560, "2"}, {3584, "4"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(kilobytes_text(bytes), text) << bytes;

  // These are the 64-bit FNV-1a values in lower-case hex. Another hash would no longer match
  // fingerprints computed before the change.
  EXPECT_EQ(template_fingerprint(""), "cbf29ce484222325");
  EXPECT_EQ(template_fingerprint("abc"), "e71fa2190541574b");
}

}  // namespace
}  // namespace norva::notebook_tools
