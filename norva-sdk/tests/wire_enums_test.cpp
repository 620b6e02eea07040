/*
 * Fixes how enumerations look in JSON. The first test reads each listed name as a bare string and
 * writes it back; the second reads whole Holder records and compares either their JSON or the
 * exact error text. Wire names can differ from the SDK's text forms: a WorkflowMessageRole is
 * "tool-use" here, while parse_workflow_message_role takes "tool_use".
 */
#include <gtest/gtest.h>

#include "norva-sdk/src/wire_enums.hpp"

namespace norva::sdk {
namespace {

// Every wire name reads to its variant and writes back as itself.
template <class E>
void expect_round_trip(std::initializer_list<std::string_view> names) {
  // The position is the expected enumerator value, so each list has to follow the enumeration's
  // order from 0.
  size_t i = 0;
  for (std::string_view name : names) {
    // Adding quotes is enough to make valid JSON, since none of the names needs escaping.
    const std::string text = "\"" + std::string(name) + "\"";
    json::Reader r(text);
    const E value = json::read_enum<E>(r);
    EXPECT_EQ(static_cast<size_t>(value), i) << name;
    EXPECT_EQ(json::wire_name(value), name);
    ++i;
  }
}

TEST(WireEnums, EveryNameReadsAndWritesBack) {
  expect_round_trip<WorkflowMessageRole>({"user", "assistant", "tool-use", "tool-result"});
  expect_round_trip<WorkflowRunStatus>(
      {"pending", "running", "paused", "completed", "error", "cancelled"});
  expect_round_trip<SeamMerge>({"continuity", "label-equality"});
  expect_round_trip<PackageStatus>(
      {"staging", "analyzing", "analyzed", "processing", "completed", "error"});
  expect_round_trip<ChatHistoryMode>({"chat", "voice"});
  expect_round_trip<ProcessingStatus>({"pending", "processing", "ready", "error"});
  expect_round_trip<MembershipKind>({"unknown", "existing", "joining"});
  expect_round_trip<ConsentDecision>({"accepted", "declined"});
  expect_round_trip<TurnMode>({"detected", "manual"});
  expect_round_trip<ArtifactProvenance>({"source", "derived", "authored", "system"});
  expect_round_trip<BrowserResourceType>({"mainFrame", "subFrame", "download", "subresource"});
}

// A record holding a required and an optional enumeration, as call records do.
struct Holder {
  TurnMode turns = TurnMode::Detected;
  std::optional<WorkflowRunStatus> status;
};
// The pointer is unused; its type alone selects this overload. The static is built on the first
// call and lasts until the program ends, so the returned reference stays valid.
const json::RecordDesc& record_desc(const Holder*) {
  static const json::RecordDesc d =
      json::record<Holder>("Holder", {
                                         json::field<&Holder::turns>("turns"),
                                         json::field<&Holder::status>("status", json::optional),
                                     });
  return d;
}

TEST(WireEnums, ReadingRules) {
  auto read = [](std::string_view text) {
    try {
      // The prefix keeps a successful result from being mistaken for an error text.
      return "ok:" + json::to_json(json::parse_params<Holder>(text));
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
  };
  // A variant is read from a string or from an object with its name as the single key and null as
  // the value; both are written back as a string, and an absent status is written as null. Columns
  // count from 1, and an unknown name is reported at its closing quote: in {"turns":"Manual"} the
  // value spans columns 10 to 17. Reading stops at the first error, so "manual " hides the bad
  // "done" after it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"turns":{"manual":null}})", R"(ok:{"turns":"manual","status":null})"},
      {R"({"turns":"manual","status":null})", R"(ok:{"turns":"manual","status":null})"},
      {R"({"turns":"\u006danual","status":"paused"})",
       R"(ok:{"turns":"manual","status":"paused"})"},
      {R"({"turns":null})", "expected value at line 1 column 10"},
      {R"({"turns":1})", "expected value at line 1 column 10"},
      {R"({"turns":["manual"]})", "expected value at line 1 column 10"},
      {R"({"turns":{"manual":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 23"},
      {R"({"turns":{"manual":null,"detected":null}})", "expected value at line 1 column 23"},
      {R"({"turns":"Manual"})",
       "unknown variant `Manual`, expected `detected` or `manual` at line 1 column 17"},
      {R"({"turns":"manual ","status":"done"})",
       "unknown variant `manual `, expected `detected` or `manual` at line 1 column 18"},
      {R"({"turns":"manual","status":"done"})",
       "unknown variant `done`, expected one of `pending`, `running`, `paused`, `completed`, "
       "`error`, "
       "`cancelled` at line 1 column 33"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input;
}

}  // namespace
}  // namespace norva::sdk
