// The host's model calls on a real workspace against the fake provider server: the provider
// chosen, retries, the notebook usage meter (records, lifetime counters, ceilings) and image
// errors.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "norva-chat-host/tests/model_fixture.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/usage_meter.hpp"

namespace norva::chat_host {
namespace {

using namespace testing;
using inference::testing::json_reply;

// Leaving the provider out, as every test here does, keeps the field empty and leaves the choice
// to the host's policy.
inference::CompleteRequest hello(std::optional<inference::InferenceProviderId> provider = {}) {
  inference::CompleteRequest r;
  r.provider = provider;
  r.model = "m";
  r.max_tokens = 100;
  r.messages.push_back({inference::InferenceRole::User, std::string("hello")});
  r.log_label = "chat";
  return r;
}

// Both accesses are checked: at(0) throws on an empty reply and std::get throws if the first block
// is not text, so a malformed reply fails the test instead of reading garbage.
std::string reply_text(const inference::InferenceResponse& r) {
  return std::get<inference::TextBlock>(r.content.at(0)).text;
}

// Charges `tokens` (input, output, cache read, cache write) to the notebook's lifetime counters.
void charge(sdk::NorvaKit& kit, const std::string& notebook, notebook_file::TokenTotals tokens) {
  // The usage is recorded straight through the notebook's handle, with no meter and no model call,
  // so the fake server's request count stays untouched and a test can still assert on it.
  notebooks::record_processing_usage({notebooks::bind_notebook_handle(kit, notebook), "complete"},
                                     {"m", std::nullopt, std::nullopt, tokens, 0, 0, "anthropic"},
                                     platform::default_env());
}

TEST_F(ModelHostTest, ARequestWithoutAProviderGoesToTheDefaultProvider) {
  set_state("nebius_api_key", "neb-key-123456789");
  // Because hello() names no provider, activeProvider is what selects nebius here, and baseURL
  // points that provider at the fake server.
  set_policy(R"({"activeProvider":"nebius","providers":{"nebius":{"baseURL":")" +
             server.base_url() + R"(/v1"}}})");
  server.push(json_reply(
      200,
      R"({"model":"served","choices":[{"finish_reason":"stop","message":{"content":"Hello"}}],"usage":{"prompt_tokens":3,"completion_tokens":1}})"));
  const inference::InferenceResponse r = host()->host_infer(hello(), {});
  EXPECT_EQ(reply_text(r), "Hello");
  EXPECT_EQ(r.provider_id, inference::InferenceProviderId::Nebius);
  // The configured base URL ends in /v1, so the client adds only /chat/completions to it.
  EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");
}

TEST_F(ModelHostTest, TransientFailuresAreRetriedAndTheLastOneIsReported) {
  anthropic_at_fake();
  // Replies are served in the order they are pushed: the 503 is taken by the first attempt and the
  // 200 by its retry, which makes two requests for one call.
  server.push(json_reply(503, R"({"error":{"message":"overloaded"}})"));
  server.push(json_reply(200, anthropic_reply("Hello")));
  EXPECT_EQ(reply_text(host()->host_infer(hello(), {})), "Hello");
  EXPECT_EQ(server.request_count(), 2u);

  // One call makes at most four attempts, so three 503s and a final 529 use them up. The last
  // status differs from the others so that the check below can tell which failure is reported.
  for (int i = 0; i < 3; ++i) server.push(json_reply(503, R"({"error":{"message":"busy"}})"));
  server.push(json_reply(529, R"({"error":{"message":"last"}})"));
  try {
    host()->host_infer(hello(), {});
    FAIL() << "four transient failures";
  } catch (const inference::InferenceError& e) {
    EXPECT_EQ(e.status(), 529);
  }
  // Two requests from the first call plus four from the second.
  EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(ModelHostTest, APoisonedKitLockIsNamedByItsDiagnosticFormAndNothingIsSent) {
  anthropic_at_fake();
  try {
    // The exception leaves this block while a change is still open, and that is what poisons the
    // lock. Unwinding destroys the change first and the guard after it, and the empty catch lets
    // the test go on with the poisoned kit.
    const sdk::StateGuard guard(kit->state.lock);
    auto change = guard.begin_change();
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  try {
    host()->host_infer(hello(), {});
    FAIL() << "poisoned lock";
  } catch (const chat::HostError& e) {
    EXPECT_STREQ(e.what(), "PoisonedLock(\"norva-sdk state lock poisoned\")");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ModelHostTest, ConcurrentCallsOfAMeteredHostAreAllRecordedAndAnUnmeteredHostRecordsNothing) {
  anthropic_at_fake();
  const std::string nb = new_notebook("Loans");
  // A default reply answers any number of requests, so the two threads need no agreed order.
  server.set_default(json_reply(200, anthropic_reply("Hello")));
  auto metered = host(notebooks::new_usage_meter(kit, nb, "chat"));
  // Both threads share one host and one meter. The join has to come before the totals are read, or
  // the other call might not be recorded yet.
  std::thread other([&] { metered->host_infer(hello(), {}); });
  metered->host_infer(hello(), {});
  other.join();
  host()->host_infer(hello(), {});  // no meter

  const auto totals = notebooks::notebook_usage_totals(notebooks::bind_notebook_handle(*kit, nb));
  // Calls with the same source and model are gathered in one row, so two calls give one row with a
  // count of 2. The model is the served one, not the "m" that was requested.
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].source, "chat");
  EXPECT_EQ(totals[0].model, "served");
  EXPECT_EQ(totals[0].calls, 2);
  // Each reply reports 3 input and 9 output tokens, so two metered calls give 6 and 18. The
  // unmetered third call reached the server but adds nothing here.
  EXPECT_EQ(notebooks::resolve_notebook_ref(*kit, nb).load_notebook_token_totals(),
            (notebook_file::TokenTotals{6, 18, 0, 0}));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ModelHostTest, StreamedCallsDeliverTheirTextWithoutTheKitLockAndAreMetered) {
  anthropic_at_fake();
  const std::string nb = new_notebook("Loans");
  server.push(anthropic_stream("Hi there"));
  std::string streamed;
  // Starts false so that a stream which never calls back fails the test as well.
  bool lock_free_mid_call = false;
  const auto on_delta = [&](const inference::ReplyDelta& d) {
    streamed += d.text;
    // While the reply is still coming in, another thread takes the kit's state lock at once.
    auto other =
        std::async(std::launch::async, [&] { const sdk::StateGuard guard(kit->state.lock); });
    // The task only takes the lock and drops it, so it is ready quickly unless the lock is held
    // elsewhere. Each delta overwrites the flag, so the last one decides.
    lock_free_mid_call = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  const inference::InferenceResponse r = host(notebooks::new_usage_meter(kit, nb, "chat"))
                                             ->host_infer_streaming(hello(), on_delta, {});
  EXPECT_EQ(streamed, "Hi there");
  EXPECT_TRUE(lock_free_mid_call);
  EXPECT_EQ(reply_text(r), "Hi there");
  EXPECT_EQ(notebooks::resolve_notebook_ref(*kit, nb).load_notebook_token_totals(),
            (notebook_file::TokenTotals{3, 9, 0, 0}));
}

TEST_F(ModelHostTest, ANotebookAtItsCeilingIsRefusedBeforeAnyRequest) {
  anthropic_at_fake();
  const std::string nb = new_notebook("Spent");
  // Exactly the output ceiling: reaching it is enough to be refused, without going past it.
  charge(*kit, nb, {0, 25'000'000, 0, 0});
  try {
    host(notebooks::new_usage_meter(kit, nb, "chat"))->host_infer(hello(), {});
    FAIL() << "refused";
  } catch (const inference::InferenceError& e) {
    ASSERT_TRUE(e.spend_ceiling());
    // The last two numbers are the tokens used and the ceiling, which happen to be equal here.
    EXPECT_EQ(*e.spend_ceiling(),
              (inference::SpendCeilingExceeded{nb, "output", 25'000'000, 25'000'000}));
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ModelHostTest, ADeferringMeterKeepsItsRecordsAndCountsThemTowardTheCeiling) {
  anthropic_at_fake();
  const std::string nb = new_notebook("Deferred");
  // Ten tokens below the ceiling: one call of 9 gives 24,999,999, which still lets the second call
  // through.
  charge(*kit, nb, {0, 24'999'990, 0, 0});
  server.set_default(json_reply(200, anthropic_reply("Hello")));
  auto meter = notebooks::new_usage_meter(kit, nb, "chat");
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, nb);
  // The callback supplies the stored totals, to which the meter adds the records it is holding. It
  // captures db by reference, so db must outlive the deferral.
  meter->defer_records([&db] { return db.load_notebook_token_totals(); });
  auto metered = host(meter);
  // Two calls of 9 output tokens each bring the counters to 25,000,008: the third is refused,
  // as it is when every call is stored at once.
  metered->host_infer(hello(), {});
  metered->host_infer(hello(), {});
  try {
    metered->host_infer(hello(), {});
    FAIL() << "refused";
  } catch (const inference::InferenceError& e) {
    ASSERT_TRUE(e.spend_ceiling());
    EXPECT_EQ(*e.spend_ceiling(),
              (inference::SpendCeilingExceeded{nb, "output", 25'000'008, 25'000'000}));
  }
  EXPECT_EQ(server.request_count(), 2u);
  // The stored counters have not moved, so the 25,000,008 in the refusal can only come from adding
  // the held records.
  EXPECT_EQ(db.load_notebook_token_totals(), (notebook_file::TokenTotals{0, 24'999'990, 0, 0}));

  // Ending the deferral hands the records to the caller, who must store them: the meter keeps no
  // copy, as the empty second result below shows.
  std::vector<notebooks::UsageRecord> kept = meter->end_deferral();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].row.tokens, (notebook_file::TokenTotals{3, 9, 0, 0}));
  EXPECT_EQ(kept[0].row.source, "chat");
  db.write([&](notebook_file::NotebookDb& scope) {
    for (notebooks::UsageRecord& record : kept) notebooks::store_usage_record(scope, record);
  });
  EXPECT_EQ(db.load_notebook_token_totals(), (notebook_file::TokenTotals{6, 25'000'008, 0, 0}));
  // Once the deferral has ended, a call is stored as it is reported.
  EXPECT_TRUE(meter->end_deferral().empty());
  inference::InferenceCallRecord late;
  late.model = "late";
  late.usage.output_tokens = 1;
  // Reported directly, without a request. The counters are already past the ceiling, yet the token
  // is added: the ceiling stops new calls, not the recording of finished ones.
  meter->after_call(late);
  EXPECT_EQ(db.load_notebook_token_totals(), (notebook_file::TokenTotals{6, 25'000'009, 0, 0}));
}

TEST_F(ModelHostTest, TheCeilingsCountInputWithCacheWritesAndOutputAlone) {
  using Totals = notebook_file::TokenTotals;
  using Ceiling = std::optional<inference::SpendCeilingExceeded>;
  // Tokens are input, output, cache read and cache write. In the first row 49,999,999 input plus 1
  // cache write makes 50,000,000; the huge cache read counts toward nothing; and when both
  // ceilings are passed, input is the one reported.
  const struct {
    Totals tokens;
    std::optional<std::pair<std::string, uint64_t>> reached;  // dimension, used
  } cases[] = {
      {{49'999'999, 0, 0, 1}, std::pair("input", 50'000'000)},
      {{49'999'999, 0, 0, 0}, std::nullopt},
      {{0, 25'000'000, 0, 0}, std::pair("output", 25'000'000)},
      {{0, 24'999'999, 0, 0}, std::nullopt},
      {{0, 0, 4'000'000'000'000, 0}, std::nullopt},
      {{60'000'000, 30'000'000, 0, 0}, std::pair("input", 60'000'000)},
  };
  for (const auto& c : cases) {
    // The counters last as long as the notebook, so each row needs its own or earlier charges
    // would carry over.
    const std::string nb = new_notebook("Case");
    charge(*kit, nb, c.tokens);
    Ceiling expected;
    if (c.reached) {
      const bool input = c.reached->first == "input";
      expected = inference::SpendCeilingExceeded{nb, c.reached->first, c.reached->second,
                                                 input ? 50'000'000u : 25'000'000u};
    }
    EXPECT_EQ(notebooks::token_ceiling_check(*kit, nb), expected)
        << c.tokens.input_tokens << " " << c.tokens.output_tokens;
  }

  // A notebook that cannot be resolved lets the call go ahead.
  const long offset = log_offset();
  EXPECT_EQ(notebooks::token_ceiling_check(*kit, "gone"), Ceiling());
  // The log is searched only from the offset taken before the check, so older lines cannot satisfy
  // it.
  EXPECT_NE(log_since(offset).find("token ceiling check unavailable: "), std::string::npos);
}

TEST_F(ModelHostTest, TheMeterDescribesItself) {
  auto meter = notebooks::new_usage_meter(kit, "nb-1", "chat");
  EXPECT_EQ(meter->debug_text(),
            R"(NotebookUsageSink { notebook_id: "nb-1", source: "chat", run: None, gated: true })");
  // Setting a purpose fills in only the run pair; the notebook, source and gate carry over.
  EXPECT_EQ(
      notebooks::set_call_purpose(meter, "run-1", "recipe-llm")->debug_text(),
      R"(NotebookUsageSink { notebook_id: "nb-1", source: "chat", run: Some(("run-1", "recipe-llm")), gated: true })");
}

TEST_F(ModelHostTest, ImageErrorsAreHostErrorsWithTheirText) {
  set_state("xai_api_key", "xai-key-0123456789");
  set_policy(R"({"activeProvider":"xai","providers":{"xai":{"baseURL":")" + server.base_url() +
             R"(/v1"}}})");
  // The provider is fully set up and only the prompt is left out, so the missing prompt is what
  // fails.
  inference::ImageGenerationRequest request;
  request.model = "grok-imagine-image-2.0";
  try {
    host()->host_generate_image(request, {});
    FAIL();
  } catch (const chat::HostError& e) {
    EXPECT_STREQ(e.what(), "image generation requires a prompt");
  }
}

}  // namespace
}  // namespace norva::chat_host
