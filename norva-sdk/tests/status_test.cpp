/*
 * Pins the text forms of the SDK's enumerations. Each parser runs over a list of names in
 * enumerator order, then over near misses that it must refuse with a contract error. That error is
 * checked by its kind, by the code and message of its envelope, and by the text of what().
 * Changing a name, its place in the enumeration or a message therefore breaks a test here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/status.hpp"

namespace {

using namespace norva::sdk;

// Every accepted name round-trips through its parser to the value at its position.
template <class E>
void expect_names(E (*parse)(std::string_view), std::initializer_list<const char*> names) {
  // The position is also the expected value, so names are listed in enumerator order from 0:
  // "analyzed" stands third and must parse to 2.
  int index = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    E value = parse(name);
    EXPECT_EQ(static_cast<int>(value), index++);
    EXPECT_EQ(to_text(value), name);
  }
}

TEST(StatusParsers, AcceptEveryNameInOrder) {
  expect_names(parse_package_status,
               {"staging", "analyzing", "analyzed", "processing", "completed", "error"});
  expect_names(parse_processing_status, {"pending", "processing", "ready", "error"});
  expect_names(parse_workflow_run_status,
               {"pending", "running", "paused", "completed", "error", "cancelled"});
  expect_names(parse_artifact_provenance, {"source", "derived", "authored", "system"});
  expect_names(parse_inference_provider, {"anthropic", "azure-foundry", "cerebras", "xai", "crusoe",
                                          "nebius", "baseten", "local"});
  expect_names(parse_workflow_message_role, {"user", "assistant", "tool_use", "tool_result"});
}

TEST(StatusParsers, RejectedTextsFailWithTheirContractEnvelope) {
  struct Case {
    // The void result lets parsers with different return types share one table; the parsed value
    // is dropped, since the error is what counts.
    std::function<void(std::string_view)> parse;
    std::string_view text;
    const char* code;
    std::string message;
  };
  using namespace std::string_view_literals;
  // Matching is exact: a capital letter, a leading space, an underscore for a hyphen or an empty
  // text is refused. The message repeats the text unchanged, so " completed" leaves two spaces
  // after the colon. The last message states its length, 24 for the prefix and 7 for the text,
  // because building it from the bare literal would stop at the zero.
  const Case cases[] = {
      {parse_package_status, "Completed", "types.invalidPackageStatus",
       "invalid package status: Completed"},
      {parse_package_status, " completed", "types.invalidPackageStatus",
       "invalid package status:  completed"},
      {parse_package_status, "", "types.invalidPackageStatus", "invalid package status: "},
      {parse_processing_status, "done", "types.invalidProcessingStatus",
       "invalid processing status: done"},
      {parse_processing_status, "", "types.invalidProcessingStatus", "invalid processing status: "},
      {parse_workflow_run_status, "canceled", "types.invalidWorkflowRunStatus",
       "invalid workflow run status: canceled"},
      {parse_workflow_run_status, "", "types.invalidWorkflowRunStatus",
       "invalid workflow run status: "},
      {parse_artifact_provenance, "sources", "types.invalidArtifactProvenance",
       "invalid artifact provenance: sources"},
      {parse_artifact_provenance, "", "types.invalidArtifactProvenance",
       "invalid artifact provenance: "},
      {parse_inference_provider, "azure_foundry", "types.invalidInferenceProvider",
       "unsupported inference provider: azure_foundry"},
      {parse_inference_provider, "azure", "types.invalidInferenceProvider",
       "unsupported inference provider: azure"},
      {parse_inference_provider, "", "types.invalidInferenceProvider",
       "unsupported inference provider: "},
      {parse_workflow_message_role, "tool-result", "types.invalidWorkflowMessageRole",
       "invalid workflow message role: tool-result"},
      {parse_workflow_message_role, "", "types.invalidWorkflowMessageRole",
       "invalid workflow message role: "},
      // A text with a zero byte inside is compared in full, not up to the zero.
      {parse_package_status, "error\0x"sv, "types.invalidPackageStatus",
       std::string("invalid package status: error\0x", 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    try {
      c.parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const SdkError& e) {
      EXPECT_EQ(e.kind(), SdkErrorKind::Contract);
      // The next lines follow this pointer, so a null one has to end the test here.
      ASSERT_NE(e.envelope(), nullptr);
      EXPECT_EQ(e.envelope()->code, c.code);
      EXPECT_EQ(e.envelope()->message, c.message);
      // what() is a C string, so only texts without a zero byte show whole in it.
      if (c.text.find('\0') == std::string_view::npos) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("contract error ") + c.code + ": " + c.message);
      }
    }
  }
}

// "completed" is fifth among the package names but fourth among the run names, so its number has a
// meaning only together with its enumeration.
TEST(StatusParsers, SameNameMapsToEachEnumerationsOwnValue) {
  EXPECT_EQ(parse_package_status("completed"), PackageStatus::Completed);
  EXPECT_EQ(static_cast<int>(parse_package_status("completed")), 4);
  EXPECT_EQ(static_cast<int>(parse_workflow_run_status("completed")), 3);
  EXPECT_EQ(parse_inference_provider("azure-foundry"), InferenceProvider::AzureFoundry);
}

}  // namespace
