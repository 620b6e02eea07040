// The institution memory document read by its rules, and where a section's scope applies.
#include <gtest/gtest.h>

#include "norva-chat-service/src/prompt/institution_memory.hpp"
#include "norva-json/src/error.hpp"

namespace norva::chat_service {
namespace {

// Returns the parser's message, or "read" when the text is accepted. None of the expected messages
// occurs in "read", so a document accepted by mistake fails its case. Other kinds of exception
// pass through and fail the test.
std::string error_of(std::string_view text) {
  try {
    parse_institution_memory(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "read";
}

TEST(InstitutionMemory, ReadsSectionsWithDefaults) {
  EXPECT_EQ(parse_institution_memory(R"({"schemaVersion":"2"})"), (InstitutionMemory{"2", {}}));
  // Sections may be objects or arrays. The array form goes by position, title then scope, and may
  // stop before the markdown. The unknown "team" key is ignored, and a null key counts as not set.
  const InstitutionMemory memory = parse_institution_memory(
      R"({"schemaVersion":"1","sections":[{"title":"Tone"},)"
      R"({"title":"Autos","scope":{"productKey":"auto","team":"x"},"markdown":"Ask for the VIN."},)"
      R"(["Heloc",{"productKey":null,"workflowKey":"heloc"}]]})");
  ASSERT_EQ(memory.sections.size(), 3u);
  EXPECT_EQ(memory.sections[0], (MemorySection{"Tone", {}, ""}));
  EXPECT_EQ(memory.sections[1].scope, (MemoryScope{"auto", std::nullopt}));
  EXPECT_EQ(memory.sections[2].scope, (MemoryScope{std::nullopt, "heloc"}));

  // Null is not the same as absent: a scope or markdown may be left out but not be null, unlike
  // the keys inside a scope. Repeated fields are refused instead of the last one winning.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"schemaVersion":1})", "expected a string"},
      {R"({"schemaVersion":"1","sections":[{"title":"T","scope":null}]})",
       "expected struct MemoryScope"},
      {R"({"schemaVersion":"1","sections":[{"title":"T","markdown":null}]})", "expected a string"},
      {R"({"schemaVersion":"1","schemaVersion":"2"})", "duplicate field `schemaVersion`"},
      {R"([])", "invalid length 0, expected struct InstitutionMemory with 2 elements"},
      {R"({"schemaVersion":"1","sections":[[]]})",
       "invalid length 0, expected struct MemorySection with 3 elements"},
      {R"({"sections":[]})", "missing field `schemaVersion`"},
  };
  for (const auto& [text, error] : refused) {
    // Looks for the expected words anywhere in the message, so text around them does not matter.
    EXPECT_NE(error_of(text).find(error), std::string::npos) << text << "\n" << error_of(text);
  }
}

TEST(InstitutionMemory, ContextTextTakesTheUnscopedSections) {
  // The section for autos is skipped. "Hours" has no markdown but keeps its heading and line
  // break, and a blank line separates the sections.
  EXPECT_EQ(institution_context_text(
                R"({"schemaVersion":"1","sections":[{"title":"Tone","markdown":"Be brief."},)"
                R"({"title":"Autos","scope":{"productKey":"auto"},"markdown":"VIN."},)"
                R"({"title":"Hours"}]})"),
            "## Tone\nBe brief.\n\n## Hours\n");
  // When each section is scoped the result is none, not an empty text.
  EXPECT_EQ(institution_context_text(
                R"({"schemaVersion":"1","sections":[{"title":"A","scope":{"workflowKey":"w"}}]})"),
            std::nullopt);
  // Here a document the parser refuses gives none; the parser's error does not reach the caller.
  EXPECT_EQ(institution_context_text(R"({"schemaVersion":1,"sections":[{"title":"T"}]})"),
            std::nullopt);
  EXPECT_EQ(institution_context_text("not json"), std::nullopt);
}

TEST(InstitutionMemory, ScopesApplyByExactKeys) {
  const MemoryScope everywhere{};
  const MemoryScope autos{"auto", std::nullopt};
  const MemoryScope heloc_flow{std::nullopt, "heloc"};
  using Request = std::pair<std::optional<std::string_view>, std::optional<std::string_view>>;
  // A key set in the scope must equal the requested one, letter case included, and a request
  // without that key does not match. A key not set puts no condition on the request, so the
  // "heloc" workflow scope applies to autos and boats alike.
  const std::tuple<MemoryScope, Request, bool> cases[] = {
      {everywhere, {std::nullopt, std::nullopt}, true},
      {everywhere, {"auto", "heloc"}, true},
      {autos, {"auto", std::nullopt}, true},
      {autos, {"Auto", std::nullopt}, false},
      {autos, {"boat", std::nullopt}, false},
      {autos, {std::nullopt, std::nullopt}, false},
      {heloc_flow, {"auto", "heloc"}, true},
      {heloc_flow, {"boat", "heloc"}, true},
      {heloc_flow, {"boat", std::nullopt}, false},
  };
  for (const auto& [scope, request, applies] : cases) {
    EXPECT_EQ(section_applies(scope, request.first, request.second), applies)
        << scope.product_key.value_or("-") << "/" << scope.workflow_key.value_or("-");
  }
}

}  // namespace
}  // namespace norva::chat_service
