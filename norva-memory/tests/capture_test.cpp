/*
 * Exercises capture_memory from the gates that end a whole run, through the refusal of single
 * candidates, to the rows that reach the inbox. The fixture opens a kit with memory enabled for
 * one owner; capture() runs candidates against a sample thread and stored() reads the owner's
 * observations back from the catalog. Outcomes are compared as a triple: the reason that ended the
 * run, if any, then the number written and the number skipped. Several tests also read the log
 * written since a saved offset, because refusals must be traceable there without revealing the
 * captured text. The last test calls the cited-turn rule directly.
 */
#include "norva-memory/src/capture.hpp"

#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::memory {
namespace {

using testing::memory_log_offset;
using testing::memory_log_since;

constexpr std::string_view kTellerOwner = "teller-7";

// Turns 1 to 5: the user typed every turn but 4 (an attached file); one provider answered each.
std::vector<CaptureRow> thread(std::string_view provider = "anthropic") {
  // Each turn adds a user row and then an answer, so index 1 is the first answer and back() the
  // last; the gate test edits the rows by these positions.
  std::vector<CaptureRow> rows;
  for (int64_t turn = 1; turn <= 5; ++turn) {
    rows.push_back({"user", std::nullopt, std::nullopt, turn, turn != 4, "question", false});
    rows.push_back({"assistant", std::nullopt, std::string(provider), turn, false, "answer", true});
  }
  return rows;
}

// The default citation, turns 1 to 2, covers typed turns only, so a candidate passes the turn
// check unless a test overrides it.
CaptureCandidate candidate_fact(std::string statement, std::pair<int64_t, int64_t> turns = {1, 2}) {
  CaptureCandidate c;
  c.cited_turns = turns;
  c.type = "institution_fact";
  c.statement = std::move(statement);
  return c;
}

class CaptureTest : public testing::MemoryKitTest {
 protected:
  void SetUp() override {
    MemoryKitTest::SetUp();
    enable_memory(std::string(kTellerOwner));
  }
  // With the default empty check a preference is refused as an unknown key, so tests that want one
  // stored must pass their own.
  CaptureOutcome capture(std::vector<CaptureCandidate> candidates,
                         const std::vector<CaptureRow>& rows = thread(),
                         const PreferenceCheck& check = {}) {
    return capture_memory(*kit, "session-1", rows, candidates, check);
  }
  std::vector<MemoryObservation> stored() {
    return MemoryStore(kit->catalog().file()).list_observations(kTellerOwner);
  }
};

TEST_F(CaptureTest, EachRefusalIsCountedAndLoggedByItsWordsOnly) {
  CaptureCandidate no_turns = candidate_fact("Main opens at nine");
  no_turns.cited_turns.reset();
  CaptureCandidate odd_type = candidate_fact("Main opens at nine");
  // One letter more than the accepted type, which shows that types are matched exactly.
  odd_type.type = "institution_facts";
  CaptureCandidate vin_keyword = candidate_fact("Main opens at nine");
  // A single hard refusal among the keywords sinks the whole candidate, although "hours" and the
  // statement are acceptable. The topic hint below behaves the same way.
  vin_keyword.keywords = {"hours", "1h0y8j7k4q6t0f9s6"};
  CaptureCandidate email_hint = candidate_fact("Main opens at nine");
  email_hint.topic_hint = "hours@branch.example";
  CaptureCandidate preference = candidate_fact("");
  preference.type = "user_preference";
  preference.pref_key = "format";
  preference.pref_value = "table";
  struct Case {
    CaptureCandidate candidate;
    std::string_view refusal;
  };
  // The turn ranges fail for different reasons: 3 to 5 spans turn 4, which was not typed, 5 to 3
  // is reversed, and 2 to 6 runs past the last turn. The two blanks are trimmed away before
  // screening, which leaves "empty".
  const Case cases[] = {
      {no_turns, "no cited turns"},
      {candidate_fact("Main opens at nine", {3, 5}), "cited turns are not user-typed"},
      {candidate_fact("Main opens at nine", {5, 3}), "cited turns are not user-typed"},
      {candidate_fact("Main opens at nine", {2, 6}), "cited turns are not user-typed"},
      {odd_type, "type outside the allow-list"},
      {candidate_fact("See https://branch.example for hours"), "markup"},
      {candidate_fact("  "), "empty"},
      {vin_keyword, "vin"},
      {email_hint, "email"},
      {preference, "unknown preference key"},
  };
  // Each case runs alone, so its log section holds one refusal and one summary line.
  for (const Case& c : cases) {
    const long offset = memory_log_offset();
    EXPECT_EQ(capture({c.candidate}), (CaptureOutcome{std::nullopt, 0, 1})) << c.refusal;
    const std::string log = memory_log_since(offset);
    EXPECT_NE(log.find("memory.capture refused session=session-1 reason=" + std::string(c.refusal)),
              std::string::npos)
        << log;
    // The summary's reason stays empty because a refused candidate does not end the run; only a
    // gate or a full inbox fills it.
    EXPECT_NE(log.find("memory.capture session=session-1 reason= written=0 skipped=1"),
              std::string::npos)
        << log;
    // The words searched for come from the statements, the keyword, the link and e-mail address,
    // and the preference value, so no kind of candidate content may leak into the log.
    for (std::string_view secret : {"Main opens", "1h0y8j7k4q6t0f9s6", "branch.example", "table"})
      EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(CaptureTest, StoresAnAcceptedFactInTheInbox) {
  CaptureCandidate c = candidate_fact("Main opens at nine", {1, 3});
  // Lower-casing merges "Hours" with "hours". The 40-byte keyword exceeds the limit of 32, a soft
  // refusal that drops the keyword and keeps the fact.
  c.keywords = {"Hours", "hours", "Main-Branch", std::string(40, 'k')};
  c.topic_hint = "Branch-Hours";
  const long offset = memory_log_offset();
  EXPECT_EQ(capture({c}), (CaptureOutcome{std::nullopt, 1, 0}));
  const std::vector<MemoryObservation> rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  const MemoryObservation& o = rows[0];
  // The length of 40 is the four-character prefix plus 36 more.
  EXPECT_TRUE(o.id.starts_with("obs-") && o.id.size() == 40) << o.id;
  EXPECT_EQ(o.owner, kTellerOwner);
  EXPECT_EQ(o.type, "institution_fact");
  EXPECT_EQ(o.statement, std::optional<std::string>("Main opens at nine"));
  EXPECT_EQ(o.keywords, (std::vector<std::string>{"hours", "main-branch"}));
  EXPECT_EQ(o.topic_hint, std::optional<std::string>("branch-hours"));
  EXPECT_EQ(o.provider, "anthropic");
  EXPECT_EQ(o.source_session, std::optional<std::string>("session-1"));
  EXPECT_EQ(o.source_turn_from, 1);
  EXPECT_EQ(o.source_turn_through, 3);
  EXPECT_EQ(o.revision, 1);
  EXPECT_EQ(o.state, "inbox");
  EXPECT_FALSE(o.user_confirmed);
  EXPECT_EQ(o.topic_id, std::nullopt);
  // An accepted statement stays out of the log as well, not just a refused one.
  EXPECT_EQ(memory_log_since(offset).find("Main opens"), std::string::npos);
}

TEST_F(CaptureTest, KeepsEightKeywordsAndScreensOnlyTheFirstThirtyTwo) {
  CaptureCandidate c = candidate_fact("Main opens at nine");
  // These 32 fill the screening window, so the VIN-like ones added next stand at places 33 to 40.
  // Were any of them screened, the candidate would be refused and the outcome would be 0 written,
  // 1 skipped.
  for (int i = 0; i < 32; ++i) c.keywords.push_back("k" + std::to_string(i));
  for (int i = 0; i < 8; ++i) c.keywords.push_back("1h0y8j7k4q6t0f9s6");  // never screened
  EXPECT_EQ(capture({c}), (CaptureOutcome{std::nullopt, 1, 0}));
  EXPECT_EQ(stored().at(0).keywords,
            (std::vector<std::string>{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}));
}

TEST_F(CaptureTest, OnlyTheFirstEightCandidatesAreExamined) {
  std::vector<CaptureCandidate> candidates(10, candidate_fact("Main opens at nine"));
  // Only the last two candidates could be stored. They lie beyond the first eight, so they are
  // skipped unexamined: 8 refused plus 2 ignored gives 10.
  for (size_t i = 0; i < 8; ++i) candidates[i].cited_turns.reset();
  EXPECT_EQ(capture(candidates), (CaptureOutcome{std::nullopt, 0, 10}));
  EXPECT_TRUE(stored().empty());
}

TEST_F(CaptureTest, RepeatsAreDroppedAndSuppressedTextIsSkipped) {
  // The two texts differ in case, spacing and the final full stop, yet count as one. A repeat is
  // neither written nor skipped, within a run or, as the next call shows, against a stored row.
  EXPECT_EQ(capture({candidate_fact("Members may join online."),
                     candidate_fact("members  MAY join online")}),
            (CaptureOutcome{std::nullopt, 1, 0}));
  EXPECT_EQ(capture({candidate_fact("Members may join online")}),
            (CaptureOutcome{std::nullopt, 0, 0}));

  // Suppression is recorded as a keyed hash of the owner and the text, so the test has to build it
  // with the kit's own key for capture to find a match.
  const std::string key = memory_suppression_key(*kit);
  MemoryStore(kit->catalog().file())
      .record_suppression(
          kTellerOwner,
          memory_hmac(key, kTellerOwner, suppression_text({}, {}, "Drive-up closes at 5")), false,
          std::nullopt, "2026-01-01T00:00:00.000Z");
  // The suppressed text matches despite its lower case and full stop and, unlike a repeat, counts
  // as skipped.
  EXPECT_EQ(
      capture({candidate_fact("drive-up closes at 5."), candidate_fact("Lobby closes at six")}),
      (CaptureOutcome{std::nullopt, 1, 1}));
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(CaptureTest, PreferencesStoreWhatThePreferenceCheckReturns) {
  CaptureCandidate c = candidate_fact("");
  c.type = "user_preference";
  c.pref_key = "Format";
  c.pref_value = "Table";
  // The check sees the key and value as the candidate gave them, "Format" and "Table", and what it
  // returns is what gets stored. If capture lower-cased the key first, the check would refuse it.
  const PreferenceCheck check =
      [](std::string_view key, std::string_view value,
         const std::vector<std::string>& tools) -> std::variant<CheckedPreference, std::string> {
    EXPECT_FALSE(tools.empty());
    if (key != "Format") return std::string("unknown preference key");
    return CheckedPreference{"format", std::string(value) == "Table" ? "table" : ""};
  };
  EXPECT_EQ(capture({c}, thread(), check), (CaptureOutcome{std::nullopt, 1, 0}));
  const MemoryObservation o = stored().at(0);
  EXPECT_EQ(o.type, "user_preference");
  EXPECT_EQ(o.pref_key, std::optional<std::string>("format"));
  EXPECT_EQ(o.pref_value, std::optional<std::string>("table"));
  // The candidate's empty statement is stored as none, not as an empty text.
  EXPECT_EQ(o.statement, std::nullopt);
  EXPECT_TRUE(o.keywords.empty());
}

TEST_F(CaptureTest, GatesEndTheRunBeforeAnyCandidate) {
  std::vector<CaptureRow> two_providers = thread();
  two_providers.back().provider = "xai";
  std::vector<CaptureRow> first_unnamed = thread();
  // One model reply without a provider is enough to fail the gate, even though the other four
  // agree.
  first_unnamed[1].provider.reset();
  std::vector<CaptureRow> with_notice = thread();
  // An assistant row that is not a model reply, or that has a kind, takes no part.
  with_notice.push_back({"assistant", std::nullopt, std::string("xai"), 5, false, "note", false});
  with_notice.push_back(
      {"assistant", std::string("notice"), std::string("xai"), 5, false, "n", true});

  EXPECT_EQ(capture({candidate_fact("Main opens at nine")}, two_providers).reason,
            "no single provider");
  EXPECT_EQ(capture({candidate_fact("Main opens at nine")}, first_unnamed).reason,
            "no single provider");
  EXPECT_EQ(capture({candidate_fact("Main opens at nine")}, {}).reason, "no single provider");
  // Both extra rows name another provider, so the fact is stored only because they are left out of
  // the provider test.
  EXPECT_EQ(capture({candidate_fact("Main opens at nine")}, with_notice),
            (CaptureOutcome{std::nullopt, 1, 0}));
  // Without candidates the run ends with an empty outcome before the providers are compared, since
  // this thread would otherwise give a reason.
  EXPECT_EQ(capture({}, two_providers), CaptureOutcome{});

  // From here the closed gates pile up, and each new one hides the one before: chat, then capture,
  // then owner. This pins the order of the checks as owner, capture, chat.
  set_setting(kAllowChatModeSetting, "True");
  EXPECT_EQ(capture({candidate_fact("Lobby opens at ten")}),
            (CaptureOutcome{"chat not granted", 0, 0}));
  set_setting(kMemoryCaptureSetting, "off");
  EXPECT_EQ(capture({candidate_fact("Lobby opens at ten")}), (CaptureOutcome{"capture off", 0, 0}));
  // With no text and the account explicitly ruled out, no owner is left, whatever the kit
  // configuration says.
  set_memory_owner(*kit, {std::nullopt, false});
  EXPECT_EQ(capture({candidate_fact("Lobby opens at ten")}), (CaptureOutcome{"no owner", 0, 0}));
}

TEST_F(CaptureTest, TheInboxOfOtherProvidersHoldsFiveHundredTwelve) {
  // One place is left below 512. The first fact takes it and the second meets a full inbox, which
  // ends the run with 1 written and 0 skipped: the candidate that found no room is not counted.
  testing::fill_inbox(*kit, kTellerOwner, "xai", 511);
  testing::fill_inbox(*kit, kTellerOwner, "anthropic", 1000);  // counted apart
  EXPECT_EQ(capture({candidate_fact("Main opens at nine"), candidate_fact("Lobby opens at ten")},
                    thread("xai")),
            (CaptureOutcome{"inbox full", 1, 0}));
  // A third provider is refused too, so the providers other than anthropic share one limit rather
  // than having 512 each.
  EXPECT_EQ(capture({candidate_fact("Vault opens at noon")}, thread("cerebras")),
            (CaptureOutcome{"inbox full", 0, 0}));
}

TEST_F(CaptureTest, TheAnthropicInboxHoldsOneThousandTwentyFour) {
  // 1023 rows leave room for one more, so the second fact ends the run. The 600 rows of the other
  // provider do not count here; added in, they would have left no room for the first.
  testing::fill_inbox(*kit, kTellerOwner, "anthropic", 1023);
  testing::fill_inbox(*kit, kTellerOwner, "xai", 600);
  EXPECT_EQ(capture({candidate_fact("Main opens at nine"), candidate_fact("Lobby opens at ten")}),
            (CaptureOutcome{"inbox full", 1, 0}));
}

TEST_F(CaptureTest, WithoutACatalogTheRunFailsWithTheKitError) {
  norva::testing::TempDir other;
  sdk::NorvaKitOptions o;
  o.config_dir = (other.path() / "config").string();
  o.notebooks_dir = (other.path() / "notebooks").string();
  o.disable_notebook_index = true;
  o.disable_context_store = true;
  o.disable_catalog = true;
  sdk::KitOpenHooks hooks;
  // Empty hooks keep the second kit from printing operator lines or starting logging again.
  hooks.operator_lines = [](std::string_view) {};
  hooks.start_logging = [] {};
  auto bare = sdk::open_norva_kit(o, hooks);
  set_memory_owner(*bare, {std::string(kTellerOwner), false});
  // Owner and switches must be in place, or the run would stop at a gate with a plain reason and
  // never reach the missing catalog.
  bare->runtime_state().upsert_runtime_state_value(kMemoryCaptureSetting, "on",
                                                   testing::kSettingTime);
  bare->runtime_state().upsert_runtime_state_value(kAllowChatModeSetting, "true",
                                                   testing::kSettingTime);
  const long offset = memory_log_offset();
  try {
    (void)capture_memory(*bare, "session-9", thread(), {candidate_fact("Main opens at nine")});
    FAIL() << "no error";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::CatalogDisabled);
  }
  // The failure is logged with its session as well as thrown, so both must be checked.
  EXPECT_NE(
      memory_log_since(offset).find("memory.capture failed: catalog is disabled session=session-9"),
      std::string::npos);
}

TEST(CitedTurns, RestOnTypedTurnsAlone) {
  // Turn 4 is a user turn that was not typed, the one difference between the two sets.
  const std::set<int64_t> typed{1, 2, 3, 5};
  const std::set<int64_t> user{1, 2, 3, 4, 5};
  EXPECT_TRUE(cited_turns_user_typed(1, 3, typed, user));
  EXPECT_TRUE(cited_turns_user_typed(5, 5, typed, user));
  EXPECT_FALSE(cited_turns_user_typed(3, 5, typed, user));
  // Both ends are typed turns, so only the reversed order can cause the refusal.
  EXPECT_FALSE(cited_turns_user_typed(3, 1, typed, user));
  EXPECT_FALSE(cited_turns_user_typed(1, 6, typed, user));
  EXPECT_FALSE(cited_turns_user_typed(1, 1, {}, user));
}

}  // namespace
}  // namespace norva::memory
