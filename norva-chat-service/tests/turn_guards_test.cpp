/*
 * Tests the two guards around a chat turn: the holds that keep conflicting work out of one
 * conversation, and the step that turns a failed model call into a token ceiling error. A hold is
 * an object that releases its claim when destroyed, so the tests use blocks to control how long
 * each one lasts. The ceiling tests add to a notebook's lifetime totals and look at which error
 * comes back and what was logged.
 */
#include "norva-chat-service/src/turn_guards.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-sdk/tests/log_capture.hpp"

namespace norva::chat_service {
namespace {

using testing::kit_error_text;

// The SessionBusy text of a refused claim, or "held" (the hold is dropped at once).
std::string claim_text(const std::function<SessionHold()>& claim) {
  // The hold lives only inside this block, so a successful claim is released before the caller's
  // next check. An error other than SdkError is not caught and fails the test.
  try {
    SessionHold hold = claim();
    return "held";
  } catch (const sdk::SdkError& error) {
    EXPECT_EQ(error.kind(), sdk::SdkErrorKind::SessionBusy);
    return error.what();
  }
}

// Claims take only an id, so holds are state shared beyond one test, and each test uses an id of
// its own. The refusal text depends on both what is held and what is asked for.
TEST(SessionHolds, RefusalsFollowWhatHoldsTheConversation) {
  const std::string id = "guards-refusals";
  auto turn = [&] { return claim_turn(id); };
  auto blocking_call = [&] { return claim_call(id, CallKind::BlocksTyping); };
  auto open_call = [&] { return claim_call(id, CallKind::AllowsTyping); };
  auto delete_hold = [&] { return hold_session(id, kBeingDeleted); };

  {
    SessionHold reply = claim_turn(id);
    EXPECT_EQ(claim_text(turn), "A reply is already being written in this conversation.");
    EXPECT_EQ(claim_text(blocking_call),
              "A reply is being written in this conversation; try the call again in a moment.");
    EXPECT_EQ(claim_text(delete_hold), "This conversation is in use.");
    // A call that allows typing may start while a reply is being written; the blocking kind was
    // refused just above.
    EXPECT_EQ(claim_text(open_call), "held");
  }
  EXPECT_EQ(claim_text(turn), "held");
  {
    SessionHold deleting = hold_session(id, kBeingDeleted);
    EXPECT_EQ(claim_text(turn), "This conversation is being deleted.");
    EXPECT_EQ(claim_text(open_call), "This conversation is being deleted.");
    // A second hold on the whole session is refused with the general text, even though the reason
    // for the first is known.
    EXPECT_EQ(claim_text([&] { return hold_session(id, kBeingReplaced); }),
              "This conversation is in use.");
  }
  {
    SessionHold call = claim_call(id, CallKind::BlocksTyping);
    EXPECT_EQ(claim_text(turn),
              "The assistant is on a call in this conversation; end the call to type.");
    // Typing is allowed during a call or not by its kind, but a second call is refused whichever
    // kind it is.
    EXPECT_EQ(claim_text(open_call), "A call is already running in this conversation.");
  }
  {
    SessionHold call = claim_call(id, CallKind::AllowsTyping);
    EXPECT_EQ(claim_text(turn), "held");
    EXPECT_EQ(claim_text([] { return claim_turn("Guards-Refusals"); }), "held")
        << "ids are compared exactly";
  }
}

// Looks at the stored entry itself, since a leftover one could stay unnoticed while claims still
// succeed.
TEST(SessionHolds, NoEntryIsLeftAfterRelease) {
  const std::string id = "guards-release";
  {
    SessionHold reply = claim_turn(id);
    SessionHold call = claim_call(id, CallKind::AllowsTyping);
    EXPECT_TRUE(session_has_holds(id));
    // After the move two objects exist but only one claim; both are destroyed at the end of the
    // block, and the entry must be gone then.
    SessionHold moved = std::move(reply);
    EXPECT_EQ(moved.kind(), HoldKind::Reply);
  }
  EXPECT_FALSE(session_has_holds(id));
  EXPECT_EQ(claim_text([&] { return hold_session(id, kBeingDeleted); }), "held");
  EXPECT_FALSE(session_has_holds(id)) << "a refused or released claim leaves no entry";
  {
    // The refused claim must not disturb the reply's own entry, nor leave one behind once the
    // reply ends.
    SessionHold reply = claim_turn(id);
    EXPECT_EQ(claim_text([&] { return claim_turn(id); }),
              "A reply is already being written in this conversation.");
  }
  EXPECT_FALSE(session_has_holds(id));
}

// Unwinding the stack must release the hold like a normal exit, and must leave other conversations
// free to be claimed too.
TEST(SessionHolds, AnExceptionWhileHeldDoesNotDisableLaterHolds) {
  const std::string id = "guards-exception";
  EXPECT_THROW(
      {
        SessionHold reply = claim_turn(id);
        throw std::runtime_error("the turn failed");
      },
      std::runtime_error);
  EXPECT_FALSE(session_has_holds(id));
  EXPECT_EQ(claim_text([&] { return claim_turn(id); }), "held");
  EXPECT_EQ(claim_text([] { return claim_turn("guards-exception-other"); }), "held");
}

// Gives each test a new notebook with no tokens used, so the totals are exactly what the test
// adds.
class TokenCeilingTest : public testing::SessionTest {
 protected:
  std::string notebook_id;

  TokenCeilingTest() {
    notebook_id = notebooks::NotebooksService(*kit).create("Loan file", std::nullopt).id;
  }
  void add_tokens(const notebook_file::TokenTotals& tokens) {
    notebooks::resolve_notebook_ref(*kit, notebook_id).add_notebook_lifetime_tokens(tokens);
  }
  // The display text of the reclassified error, and the log written meanwhile.
  std::pair<std::string, std::string> reclassify(std::exception_ptr error) {
    // Remembers where the log ends now, so that only lines written by this one call are returned.
    const long offset = sdk::testing::log_offset();
    std::string text;
    try {
      std::rethrow_exception(reclassify_token_ceiling(*kit, notebook_id, error));
    } catch (const std::exception& e) {
      text = e.what();
    }
    return {text, sdk::testing::log_since(offset)};
  }
  std::string ceiling_text(std::string_view dimension, uint64_t used, uint64_t ceiling) const {
    return "notebook \"" + notebook_id + "\" reached its permanent token limit (" +
           std::string(dimension) + ": " + std::to_string(used) + " of " + std::to_string(ceiling) +
           "); no further model calls will run for this notebook";
  }
};

TEST_F(TokenCeilingTest, OutputCeilingReachedReclassifiesWithAWarning) {
  const auto opaque = std::make_exception_ptr(std::runtime_error("provider said no"));
  // Below the ceiling the original error must come back as it was; the same error is tried again
  // after the tokens are added.
  EXPECT_EQ(reclassify(opaque).first, "provider said no");
  // Exactly at the limit already counts as reached.
  add_tokens({0, 25'000'000, 0, 0});
  const auto [text, log] = reclassify(opaque);
  EXPECT_EQ(text, ceiling_text("output", 25'000'000, 25'000'000));
  EXPECT_NE(log.find("reclassified as token ceiling; original error: provider said no"),
            std::string::npos)
      << log;
}

TEST_F(TokenCeilingTest, InputCountsCacheWrites) {
  const auto opaque = std::make_exception_ptr(std::runtime_error("overloaded"));
  // 49000000 + 999999 is 49999999, one short of the limit. The 5000000 in third place does not
  // count, or the total would already be over.
  add_tokens({49'000'000, 0, 5'000'000, 999'999});
  EXPECT_EQ(reclassify(opaque).first, "overloaded");
  add_tokens({0, 0, 0, 1});
  EXPECT_EQ(reclassify(opaque).first, ceiling_text("input", 50'000'000, 50'000'000));
}

// The notebook is over its own output ceiling, so a check of its totals would name the wrong
// notebook and dimension. An existing ceiling error has to win over that check.
TEST_F(TokenCeilingTest, ACeilingAlreadyOrInTheCauseChainPassesWithoutWarning) {
  add_tokens({0, 25'000'000, 0, 0});
  const auto ceiling = std::make_exception_ptr(sdk::SdkError::with_fields(
      sdk::SdkErrorKind::NotebookTokenCeiling, {{"notebook_id", std::string("other")},
                                                {"dimension", std::string("input")},
                                                {"used_tokens", uint64_t{1}},
                                                {"ceiling_tokens", uint64_t{2}}}));
  const auto [same_text, same_log] = reclassify(ceiling);
  // Equal exception pointers refer to the same exception object, so the error is passed on and not
  // rebuilt.
  EXPECT_EQ(reclassify_token_ceiling(*kit, notebook_id, ceiling), ceiling);
  EXPECT_EQ(same_log, "");

  const auto wrapped = std::make_exception_ptr(
      sdk::SdkError::wrap(sdk::SdkErrorKind::Inference,
                          std::make_exception_ptr(inference::InferenceError::spend_ceiling(
                              {"nb-from-cause", "input", 50'000'001, 50'000'000}))));
  // The ceiling sits inside an inference error. Its own figures must be reported, hence 50000001
  // and "nb-from-cause" in the text.
  const auto [text, log] = reclassify(wrapped);
  EXPECT_EQ(text,
            "notebook \"nb-from-cause\" reached its permanent token limit (input: 50000001 "
            "of 50000000); no further model calls will run for this notebook");
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace norva::chat_service
