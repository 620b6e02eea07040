/*
 * Checks the texts of the status enumerations in two places: the parsers that turn a name into a
 * value, and the JSON records that carry such values. Accepted names are taken through both and
 * back to text. Rejected ones must give a contract error with a code and message from the parsers,
 * and an error with a line and column from the JSON reader. Small tables drive the tests, so a new
 * rule is mostly a new row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {
namespace {

// Every accepted name round-trips through its parser to the value at its position, and reads
// and writes as itself in call records.
template <class E>
void expect_names(E (*parse)(std::string_view), std::initializer_list<const char*> names) {
  // Counts the position in the list, which must equal the value's number, so names have to be
  // given in the order of the enumeration.
  int index = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    E value = parse(name);
    EXPECT_EQ(static_cast<int>(value), index++);
    EXPECT_EQ(to_text(value), name);
    const std::string text = "\"" + std::string(name) + "\"";
    json::Reader r(text);
    EXPECT_EQ(json::read_enum<E>(r), value);
    EXPECT_EQ(json::wire_name(value), name);
  }
}

// A value inserted in the middle of an enumeration shifts those after it and fails here until its
// name is added at the same place.
TEST(StatusParsers, AcceptEveryNameInOrder) {
  expect_names(parse_package_status,
               {"staging", "analyzing", "analyzed", "processing", "completed", "error"});
  expect_names(parse_processing_status, {"pending", "processing", "ready", "error"});
  expect_names(parse_artifact_provenance, {"source", "derived", "authored", "system"});
  expect_names(parse_workflow_run_status,
               {"pending", "running", "paused", "completed", "error", "cancelled"});
}

TEST(StatusParsers, MessageRolesReadTheirHyphenAndUnderscoreForms) {
  const char* names[] = {"user", "assistant", "tool_use", "tool_result"};
  // Both spellings lead to the same value, but to_text gives the underscore form only, so a text
  // read with a hyphen does not come back unchanged.
  const char* stored[] = {"user", "assistant", "tool-use", "tool-result"};
  for (int i = 0; i < 4; ++i) {
    WorkflowMessageRole role = parse_workflow_message_role(names[i]);
    EXPECT_EQ(static_cast<int>(role), i);
    EXPECT_EQ(to_text(role), names[i]);
    EXPECT_EQ(static_cast<int>(parse_workflow_message_role(stored[i])), i);
  }
}

TEST(StatusParsers, RejectedTextsFailWithTheirContractEnvelope) {
  struct Case {
    // The parsers return different types; a function type returning void drops the result and lets
    // them share one table.
    std::function<void(std::string_view)> parse;
    std::string_view text;
    const char* code;
    std::string message;
  };
  using namespace std::string_view_literals;
  // Matching is exact: capitals, a leading space and the one-letter difference in "canceled" are
  // all refused, and the message repeats the text untouched. The last message needs its length, 24
  // characters of prefix and 7 of text, as a literal would otherwise end at the zero byte.
  const Case cases[] = {
      {parse_package_status, "Completed", "types.invalidPackageStatus",
       "invalid package status: Completed"},
      {parse_package_status, " completed", "types.invalidPackageStatus",
       "invalid package status:  completed"},
      {parse_package_status, "", "types.invalidPackageStatus", "invalid package status: "},
      {parse_processing_status, "done", "types.invalidProcessingStatus",
       "invalid processing status: done"},
      {parse_processing_status, "", "types.invalidProcessingStatus", "invalid processing status: "},
      {parse_artifact_provenance, "sources", "types.invalidArtifactProvenance",
       "invalid artifact provenance: sources"},
      {parse_artifact_provenance, "", "types.invalidArtifactProvenance",
       "invalid artifact provenance: "},
      {parse_workflow_run_status, "canceled", "types.invalidWorkflowRunStatus",
       "invalid workflow run status: canceled"},
      {parse_workflow_run_status, "Paused", "types.invalidWorkflowRunStatus",
       "invalid workflow run status: Paused"},
      {parse_workflow_message_role, "tool result", "types.invalidWorkflowMessageRole",
       "invalid workflow message role: tool result"},
      {parse_workflow_message_role, "Tool-use", "types.invalidWorkflowMessageRole",
       "invalid workflow message role: Tool-use"},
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
      // Records a failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const SdkError& e) {
      EXPECT_EQ(e.kind(), SdkErrorKind::Contract);
      // Ends the test when there is no envelope, because the next lines read through the pointer.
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

// A record holding a required and an optional enumeration, as call records do.
struct Holder {
  ProcessingStatus status = ProcessingStatus::Pending;
  std::optional<ArtifactProvenance> provenance;
};
// The pointer is not read; its type alone selects this overload for Holder. The description is
// built on the first call and then shared, so the returned reference stays valid.
const json::RecordDesc& record_desc(const Holder*) {
  static const json::RecordDesc d = json::record<Holder>(
      "Holder", {
                    json::field<&Holder::status>("status"),
                    json::field<&Holder::provenance>("provenance", json::optional),
                });
  return d;
}

TEST(StatusWireNames, ReadingRules) {
  // Folds success and failure into one string: "ok:" and the record written back, or the error's
  // text. One table can then hold both kinds of case.
  auto read = [](std::string_view text) {
    try {
      return "ok:" + json::to_json(json::parse_params<Holder>(text));
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
  };
  // A value may be a plain string or an object with the name as its only key and null inside; both
  // are written back as a string. A missing provenance is written as null. Columns count from 1: a
  // value of the wrong kind is reported where it starts, column 11 after {"status":, and an
  // unknown name at its closing quote, column 17 for "Ready".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":{"ready":null}})", R"(ok:{"status":"ready","provenance":null})"},
      {R"({"status":"ready","provenance":null})", R"(ok:{"status":"ready","provenance":null})"},
      {R"({"status":"\u0072eady","provenance":"system"})",
       R"(ok:{"status":"ready","provenance":"system"})"},
      {R"({"status":null})", "expected value at line 1 column 11"},
      {R"({"status":1})", "expected value at line 1 column 11"},
      {R"({"status":["ready"]})", "expected value at line 1 column 11"},
      {R"({"status":{"ready":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 23"},
      {R"({"status":{"ready":null,"error":null}})", "expected value at line 1 column 23"},
      {R"({"status":"Ready"})",
       "unknown variant `Ready`, expected one of `pending`, `processing`, `ready`, `error` at "
       "line 1 column 17"},
      {R"({"status":"ready","provenance":"sources"})",
       "unknown variant `sources`, expected one of `source`, `derived`, `authored`, `system` at "
       "line 1 column 40"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input;
}

}  // namespace
}  // namespace norva::sdk
