// What the extract tool says to models: reply schemas, the page-image reply reader, the
// page-image preamble, labelled batches and the instruction texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/tools/extract_prompts.hpp"

namespace norva::recipe {
namespace {

// The schemas are compared as whole text, so any change to them shows up here. Each property is
// listed as required, and those that may have no answer allow null, so a model has to say null
// rather than leave the member out.
TEST(ExtractPrompts, ReplySchemas) {
  EXPECT_EQ(
      json::to_string(review_reply_schema()),
      R"({"additionalProperties":false,"properties":{)"
      R"("values":{"items":{"additionalProperties":false,"properties":{"path":{"type":"string"},)"
      R"("value":{"type":["string","null"]}},"required":["path","value"],"type":"object"},)"
      R"("type":"array"},)"
      R"("verdicts":{"items":{"additionalProperties":false,"properties":{)"
      R"("note":{"type":["string","null"]},"observedInText":{"type":["string","null"]},)"
      R"("path":{"type":"string"},"verdict":{"enum":["supported","unsupported","uncertain"]}},)"
      R"("required":["path","verdict","note","observedInText"],"type":"object"},"type":"array"}},)"
      R"("required":["values","verdicts"],"type":"object"})");
  EXPECT_EQ(
      json::to_string(extraction_reply_schema()),
      R"({"additionalProperties":false,"properties":{"fields":{"items":{"additionalProperties":false,)"
      R"("properties":{"label":{"type":["string","null"]},"path":{"type":"string"},)"
      R"("value":{"type":["string","null"]}},"required":["path","value","label"],"type":"object"},)"
      R"("type":"array"}},"required":["fields"],"type":"object"})");
}

// Writes each field as path, value and label, with "-" for a missing value or label.
std::string fields_text(std::string_view reply) {
  std::string out;
  for (const auto& [path, field] : fact_fields_view(reply)) {
    out += fmt::format("{}={}|{};", path, field.value.value_or("-"), field.label.value_or("-"));
  }
  return out;
}

// White space around the reply is accepted, but a reply inside a code fence yields no fields. A
// value that is a number counts as missing while its label is kept, giving "a=-|L;". When a path
// comes twice the later entry wins, and entries without a path or that aren't objects are skipped.
TEST(ExtractPrompts, PageImageReplies) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(  {"fields":[{"path":"a","value":"1","label":"Gross"},{"path":"b","value":null,"label":null}]}  )",
       "a=1|Gross;b=-|-;"},
      {"```json\n{\"fields\":[{\"path\":\"a\",\"value\":\"1\",\"label\":null}]}\n```", ""},
      {R"({"fields":[{"path":"a","value":12,"label":"L"}]})", "a=-|L;"},
      {R"({"fields":[{"path":"a","value":"1"},{"path":"a","value":"2"},{"value":"3"},7]})",
       "a=2|-;"},
      {R"({"fields":"none"})", ""},
      {R"({"values":[]})", ""},
      {"", ""},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(fields_text(reply), expected) << reply;
}

// The preamble is checked in three consecutive parts: the document's name, the fixed instruction,
// then one line per entry. The entries carry the values "1" and "Acme", but their lines give only
// the path and what to gather.
TEST(ExtractPrompts, PageImagesPreamble) {
  const std::vector<ReviewEntry> entries = {
      {.path = "income.gross", .value = "1", .fact_type = "", .gather = "Gross pay this period"},
      {.path = "employer", .value = "Acme", .fact_type = "", .gather = ""}};
  const std::string text = page_images_preamble("stub.pdf (pages 1-2)", entries);
  const std::string head = "These images are the pages of \"stub.pdf (pages 1-2)\", in order.\n\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size(), kPageImagesInstruction.size()), kPageImagesInstruction);
  // This compares everything up to the end of the text, so nothing may follow the last entry. The
  // lines have the shape that ExtractHost looks for when it picks paths out of a prompt: "- " in
  // front and ": " after the path.
  EXPECT_EQ(text.substr(head.size() + kPageImagesInstruction.size()),
            "- income.gross: Gross pay this period\n- employer: \n");
}

// Facts are joined without a separator, so the expected texts are readable only because each fact
// is a single digit.
std::string batches_text(const std::vector<FactBatch>& batches) {
  std::string out;
  for (const FactBatch& b : batches) {
    out += b.label + "[";
    for (const json::Value& f : b.facts) out += json::to_string(f);
    out += "]";
  }
  return out;
}

// The last argument is the number of batches, which in each call is the fact count divided by the
// batch size, rounded up: 10 facts by 4 give 3 batches of 4, 4 and 2. Batches are numbered from 1,
// and a single batch gets no number at all.
TEST(ExtractPrompts, LabelledBatches) {
  std::vector<json::Value> facts;
  for (int i = 0; i < 10; ++i) facts.emplace_back(i);
  EXPECT_EQ(batches_text(extract_trace_tag(facts, 4, "stub.pdf", 3)),
            "recipe.extract:stub.pdf#1[0123]recipe.extract:stub.pdf#2[4567]"
            "recipe.extract:stub.pdf#3[89]");
  EXPECT_EQ(batches_text(extract_trace_tag(
                std::vector<json::Value>(facts.begin(), facts.begin() + 3), 8, "stub.pdf", 1)),
            "recipe.extract:stub.pdf[012]");
  EXPECT_TRUE(extract_trace_tag({}, 8, "stub.pdf", 0).empty());
}

TEST(ExtractPrompts, InstructionTexts) {
  // Each of these texts must keep its placeholder, or there would be no place in it for the
  // document's name.
  for (std::string_view text :
       {kExtractInstruction, kRetryInstruction, kReviewInstruction, kReviewFollowupInstruction}) {
    EXPECT_NE(text.find("{doc_name}"), std::string_view::npos) << text;
  }
  // The first argument chooses between the image and the text wording, the second whether the
  // document's text comes along; swapping them would go unnoticed by the compiler, and the two
  // mixed pairs catch it.
  EXPECT_EQ(review_values_framing(true, true), kReviewValuesImageWithText);
  EXPECT_EQ(review_values_framing(true, false), kReviewValuesImage);
  EXPECT_EQ(review_values_framing(false, true), kReviewValuesTextWithText);
  EXPECT_EQ(review_values_framing(false, false), kReviewValuesText);
  EXPECT_EQ(review_closing(true), kReviewClosingImage);
  EXPECT_EQ(review_closing(false), kReviewClosingText);
}

}  // namespace
}  // namespace norva::recipe
