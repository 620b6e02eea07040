/*
 * Follows feedback events from their JSON through validation and storage in the catalog to the
 * summary. validate_feedback_event either returns the detail as JSON or throws the first broken
 * rule. The two ways of storing differ on a refused event: record_feedback_event logs and drops
 * it, while insert_checked_feedback_event throws. Rows are read back in the order they were
 * stored, and feedback_summary counts over those rows without touching the kit.
 */
#include "norva-hq-sync/src/feedback.hpp"

#include <gtest/gtest.h>

#include <string>

#include "norva-catalog-store/src/db.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-hq-sync/src/families/feedback.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/state_lock.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::hq_sync {
namespace {

FeedbackEvent parse_event(std::string_view text) { return json::parse_params<FeedbackEvent>(text); }

// Passing false for catalog leaves out the store that holds the events. The caller's directory has
// to outlive the returned kit.
std::shared_ptr<sdk::NorvaKit> open_catalog_kit(const std::filesystem::path& dir,
                                                bool catalog = true) {
  sdk::NorvaKitOptions o;
  o.config_dir = (dir / "config").string();
  o.notebooks_dir = (dir / "notebooks").string();
  o.disable_notebook_index = true;
  o.disable_context_store = true;
  o.disable_runtime_state = true;
  o.disable_catalog = !catalog;
  return sdk::open_norva_kit(o,
                             {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
}

struct ValidationCase {
  std::string event;
  std::string expected;  // the detail JSON, or the refusal text
};

TEST(FeedbackValidation, AcceptsOrRefusesByTheFirstBrokenRule) {
  // One character over the limit: the table accepts a detail text of 64 characters and refuses 65.
  const std::string k65(65, 'a');
  const std::string t65(65, 'x');
  // Nine keys, the last with an array as its value. The refusal names the count, which shows that
  // the keys are counted before the values are looked at.
  const std::string nine = R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":[]})";
  // The rules run in order: kind, identifiers, number of keys, then each key and value. So a bad
  // assistantId is reported ahead of nine keys. Detail keys are visited in sorted order, which is
  // why {"b":{},"a":[1]} names 'a'. The kind is trimmed before it is checked, but the identifiers
  // are not, so " s" is refused.
  const ValidationCase cases[] = {
      {R"({"kind":"  plugin.installed \n"})", "{}"},
      {R"({"kind":"a","detail":{}})", "{}"},
      {R"({"kind":"x","assistantId":"Ab-9:_.z","detail":{"z":null,"a":true,"m":1.5,"s":"ok"}})",
       R"({"a":true,"m":1.5,"s":"ok","z":null})"},
      {R"({"kind":"k","detail":{"s":")" + std::string(64, 'x') + "\"}}",
       R"({"s":")" + std::string(64, 'x') + "\"}"},
      {R"({"kind":"é"})", "feedback kind 'é' must be a short dotted lowercase identifier"},
      {R"({"kind":"Plugin.installed"})",
       "feedback kind 'Plugin.installed' must be a short dotted lowercase identifier"},
      {R"({"kind":"plugin installed"})",
       "feedback kind 'plugin installed' must be a short dotted lowercase identifier"},
      {R"({"kind":"   "})", "feedback kind '' must be a short dotted lowercase identifier"},
      {R"({"kind":")" + k65 + "\"}",
       "feedback kind '" + k65 + "' must be a short dotted lowercase identifier"},
      {R"({"kind":"k","assistantId":""})", "feedback assistantId '' must be a short identifier"},
      {R"({"kind":"k","pluginKey":"a/b"})", "feedback pluginKey 'a/b' must be a short identifier"},
      {R"({"kind":"k","skill":" s"})", "feedback skill ' s' must be a short identifier"},
      {R"({"kind":"k","assistantId":"bad id","detail":)" + nine + "}",
       "feedback assistantId 'bad id' must be a short identifier"},
      {R"({"kind":"k","detail":)" + nine + "}", "feedback detail has 9 keys; the limit is 8"},
      {R"({"kind":"k","detail":{"b":{},"a":[1]}})",
       "feedback detail 'a' must be a boolean, a number, or a short single-line string"},
      {R"({"kind":"k","detail":{"t":")" + t65 + "\"}}",
       "feedback detail 't' must be a boolean, a number, or a short single-line string"},
      {R"({"kind":"k","detail":{"n":"two\nlines"}})",
       "feedback detail 'n' must be a boolean, a number, or a short single-line string"},
      {R"({"kind":"k","detail":{")" + k65 + "\":1}}",
       "feedback detail '" + k65 + "' must be a boolean, a number, or a short single-line string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    const FeedbackEvent event = parse_event(c.event);
    // One expected text serves both outcomes: it is compared with the returned detail, or with the
    // message if the event is refused. An exception of another type fails the test.
    try {
      EXPECT_EQ(validate_feedback_event(event), c.expected);
    } catch (const sdk::SdkError& e) {
      EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Feedback);
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

TEST(FeedbackValidation, CountsDetailTextInCharactersNotBytes) {
  FeedbackEvent event;
  event.kind = "k";
  std::string text;
  for (int i = 0; i < 64; ++i) text += "\xC3\xA9";  // 64 characters, 128 bytes
  event.detail["s"] = json::Value(text);
  // A limit applied to bytes would see 128 and refuse this text.
  EXPECT_NO_THROW(validate_feedback_event(event));
}

TEST(FeedbackLog, RecordsReadsSummarisesAndClears) {
  norva::testing::TempDir dir;
  auto kit = open_catalog_kit(dir.path());
  record_feedback_event(
      *kit,
      parse_event(
          R"({"kind":" assistant.created ","detail":{"source":"scratch","hasInstructions":true}})"));
  record_feedback_event(*kit, parse_event(R"({"kind":"BAD"})"));  // refused: logged only
  record_feedback_event(
      *kit,
      parse_event(R"({"kind":"skill.loaded","assistantId":"a1","pluginKey":"p","skill":"s"})"));
  record_feedback_event(*kit, parse_event(R"({"kind":"skill.loaded","pluginKey":"p"})"));
  insert_checked_feedback_event(*kit,
                                parse_event(R"({"kind":"plugin.installed","pluginKey":"q"})"));
  // The same bad event that was dropped above throws here, and it leaves no row either.
  EXPECT_THROW(insert_checked_feedback_event(*kit, parse_event(R"({"kind":"BAD"})")),
               sdk::SdkError);

  const auto rows = read_feedback_events(*kit);
  // Six events are offered and the two BAD ones are refused, so four rows remain.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].kind, "assistant.created");
  // The kind is stored trimmed and the detail keys sorted, although the event gave source first.
  EXPECT_EQ(rows[0].detail_json, R"({"hasInstructions":true,"source":"scratch"})");
  // An event without a detail is stored as an empty object, not as null.
  EXPECT_EQ(rows[2].detail_json, "{}");
  EXPECT_EQ(rows[0].at.size(), 24u);  // 2026-01-02T03:04:05.678Z
  EXPECT_EQ(rows[0].at.back(), 'Z');
  // The id is 2 although a refused event came in between, so a refusal uses up no id.
  EXPECT_EQ(json::to_json(rows[1]),
            R"({"assistantId":"a1","at":")" + rows[1].at +
                R"(","detailJson":"{}","id":2,"kind":"skill.loaded","pluginKey":"p","skill":"s"})");

  // Both skill.loaded events name plugin p, so byPlugin counts 2. Just one of them names a skill,
  // so skillLoads has the single entry p/s with 1. The event without a plugin appears in byKind
  // alone.
  const FeedbackSummary summary = feedback_summary(rows);
  EXPECT_EQ(json::to_json(summary),
            R"({"events":4,"firstAt":")" + rows[0].at + R"(","lastAt":")" + rows[3].at +
                R"(","byKind":{"assistant.created":1,"plugin.installed":1,"skill.loaded":2},)"
                R"("byPlugin":{"p":2,"q":1},"skillLoads":{"p/s":1}})");

  // The result is the number of rows removed, hence 0 the second time.
  EXPECT_EQ(clear_feedback_events(*kit), 4);
  EXPECT_EQ(clear_feedback_events(*kit), 0);
  // With no rows the two times are null and the maps are empty, so the keys are still present for
  // a reader.
  EXPECT_EQ(
      json::to_json(feedback_summary(read_feedback_events(*kit))),
      R"({"events":0,"firstAt":null,"lastAt":null,"byKind":{},"byPlugin":{},"skillLoads":{}})");
}

TEST(FeedbackLog, WithoutCatalogRecordingDropsAndReadingFails) {
  norva::testing::TempDir dir;
  auto kit = open_catalog_kit(dir.path(), false);
  record_feedback_event(*kit, parse_event(R"({"kind":"k"})"));  // never throws
  try {
    // Reading has no harmless way to drop its work, so a disabled catalog is an error here, with
    // its own kind.
    read_feedback_events(*kit);
    FAIL();
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::CatalogDisabled);
  }
}

TEST(FeedbackFamily, ACatalogThatCannotBeReadOrWrittenIsTheCatalogError) {
  norva::testing::TempDir dir;
  auto kit = open_catalog_kit(dir.path());
  {
    // Drops the table behind the kit's back through a second connection. The block closes that
    // connection before the calls below use the same database.
    auto sql =
        sqlite::Connection::open(sdk::require_catalog_db(kit->stores().catalog).path().string());
    sql.execute_batch("DROP TABLE feedback_events");
  }
  constexpr const dispatch::FamilyTable* kFamilies[] = {&kFeedbackFamily};
  // Recording over dispatch does report a storage failure, whereas the direct call above stays
  // silent when there is no catalog.
  for (const auto& [method, params] :
       {std::pair{"feedback.record", R"({"kind":"plugin.installed"})"},
        std::pair{"feedback.summary", "{}"}, std::pair{"feedback.export", "{}"},
        std::pair{"feedback.clear", "{}"}}) {
    SCOPED_TRACE(method);
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, *kit, method, params);
    ASSERT_FALSE(reply.ok());
    const sdk::SdkError* error = reply.error().sdk_error();
    ASSERT_NE(error, nullptr) << reply.error().rejection_message();
    EXPECT_EQ(error->kind(), sdk::SdkErrorKind::Catalog);
    EXPECT_EQ(reply.error().rejection_message(),
              "catalog error: storage error: no such table: feedback_events");
  }
}

}  // namespace
}  // namespace norva::hq_sync
