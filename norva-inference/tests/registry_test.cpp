/*
 * Runs an InferenceRegistry against providers that replay queued attempts, with a manual clock, a
 * captured log and a recording observer, so retries, waits, deadlines and reports are checked
 * without a network or real waiting. A test queues attempts with `script`, makes a call, then
 * compares the requests the provider saw, the time slept, the log and the observer's records. The
 * script has to be queued before the call, because an attempt without one fails. The last test
 * checks the delay formula by itself.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/captured_log.hpp"
#include "norva-inference/testing/recording_observer.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::inference {
namespace {

using namespace std::chrono_literals;
using P = InferenceProviderId;
using testing::CapturedLog;
using testing::RecordingObserver;

// One scripted attempt: deltas handed over first, then a reply or an error. `before` runs first
// (to move the clock or trigger the stop token).
struct Attempt {
  // Needs a sink: `play` dereferences `on_delta` for each delta, and `complete` and `stream` pass
  // null. Only attempts meant for `stream_with_deltas` may therefore list deltas.
  std::vector<ReplyDelta> deltas;
  // Thrown after the deltas have been handed over, so one attempt can deliver part of a reply and
  // then break off.
  std::optional<InferenceError> error;
  // May also throw. The exception then leaves `play` before a delta or the scripted error is used,
  // which is how a provider running into its deadline is played.
  std::function<void()> before;
};

Attempt fails(InferenceError e) { return Attempt{{}, std::move(e), {}}; }
Attempt succeeds() { return Attempt{}; }

// A provider that plays its script and records the requests it was given.
class ScriptedProvider final : public Provider {
 public:
  explicit ScriptedProvider(P id) : id_(id) {}
  // Appends to the queue instead of replacing it. Attempts an earlier call did not use would be
  // played first by the next one.
  void script(std::vector<Attempt> attempts) {
    std::lock_guard lock(mutex_);
    for (Attempt& a : attempts) attempts_.push_back(std::move(a));
  }
  // Returns a copy taken under the lock. The list covers the provider's whole life, so counts in a
  // test with several calls add up across them.
  std::vector<CompleteRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  P id() const noexcept override { return id_; }

  InferenceResponse complete(const CompleteRequest& r, const CallContext& call) const override {
    return play(r, nullptr, call);
  }
  // The attempt is played to its end before the one event is added, so a failing attempt yields no
  // events at all.
  InferenceStreamResult stream(const CompleteRequest& r, const CallContext& call) const override {
    InferenceStreamResult out;
    out.final_result = play(r, nullptr, call);
    out.events.push_back(MessageStopEvent{});
    return out;
  }
  InferenceResponse stream_with_deltas(const CompleteRequest& r, const DeltaSink& on_delta,
                                       const CallContext& call) const override {
    return play(r, &on_delta, call);
  }

  // Public and read without the mutex, so a test looks at it only after the call has returned.
  mutable std::optional<CallContext> last_call;

 private:
  InferenceResponse play(const CompleteRequest& r, const DeltaSink* on_delta,
                         const CallContext& call) const {
    // The attempt is moved out so that it can be played after the lock is released. `before` and
    // the sink run test code, and with the mutex held a call back into `seen` or `script` would
    // lock it twice.
    Attempt a;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script is checked, so an attempt that finds the script empty still
      // counts in `seen`.
      seen_.push_back(r);
      last_call = call;
      // An attempt too many shows up as an error with its own text instead of passing as a default
      // reply.
      if (attempts_.empty()) throw InferenceError::invalid_request("script ran out");
      a = std::move(attempts_.front());
      attempts_.pop_front();
    }
    if (a.before) a.before();
    for (const ReplyDelta& d : a.deltas) (*on_delta)(d);
    if (a.error) throw *a.error;
    InferenceResponse response;
    response.provider_id = id_;
    // Differs from the model the tests ask for, so a record shows whether its model came from the
    // reply or from the request.
    response.model = "reply-model";
    response.content.push_back(TextBlock{"hi"});
    response.usage = {10, 5, 2, 1};
    response.stop_reason = "end_turn";
    return response;
  }

  P id_;
  // The provider interface is const, so the lock, the script and the recorded requests have to be
  // mutable.
  mutable std::mutex mutex_;
  mutable std::deque<Attempt> attempts_;
  mutable std::vector<CompleteRequest> seen_;
};

// Holds everything a registry shares with its test: the clock, the log, the observer and the
// scripted providers. The registry sees the providers as const, while `scripted` keeps the
// concrete pointers through which a test adds attempts and reads requests.
class RegistryTest : public ::testing::Test {
 protected:
  // The ids must differ: `emplace` keeps the first provider of an id, while `scripted[id]` would
  // point to the second. A capability policy is wrapped without an active provider, so
  // `default_provider` stays in force.
  InferenceRegistry make(std::vector<P> ids, P default_provider = P::Anthropic,
                         std::optional<InferenceCapabilityPolicy> policy = std::nullopt) {
    std::map<P, std::shared_ptr<const Provider>> providers;
    for (P id : ids) {
      auto p = std::make_shared<ScriptedProvider>(id);
      scripted[id] = p;
      providers.emplace(id, p);
    }
    std::optional<InferenceProviderPolicy> provider_policy;
    if (policy) provider_policy = InferenceProviderPolicy{std::nullopt, policy};
    return InferenceRegistry(std::move(providers), default_provider, provider_policy, observer,
                             services());
  }
  InferenceServices services() {
    InferenceServices s;
    // A plain pointer into the fixture, so the registry must not be used after the fixture is
    // gone.
    s.env = &env;
    s.log = log;
    return s;
  }
  // The retry warnings' attempt numbers and delays.
  std::vector<std::pair<std::string, int64_t>> retries() const {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& w : log->warnings()) {
      // A retry warning has exactly three fields: provider, attempt number and delay in
      // milliseconds. Warnings of another shape are passed over, and the check on the first name
      // guards the order the indexes rely on.
      if (w.fields.size() != 3) continue;
      EXPECT_EQ(w.fields[0].first, "provider");
      out.emplace_back(w.fields[1].second, std::stoll(w.fields[2].second));
    }
    return out;
  }

  // The fraction of a second feeds the retry jitter. 250000000 divides evenly by 1000, 2000 and
  // 4000, so the jitter is 0 and the expected waits are the bare bases. Those waits are whole
  // seconds, so sleeping leaves the fraction as it is.
  platform::ManualEnv env{
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + 250ms)};
  std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::map<P, std::shared_ptr<ScriptedProvider>> scripted;
};

TEST_F(RegistryTest, FindsTheDefaultOrTheNamedProvider) {
  const InferenceRegistry r = make({P::Anthropic, P::Xai});
  EXPECT_EQ(r.find_provider_entry(std::nullopt).id(), P::Anthropic);
  EXPECT_EQ(r.find_provider_entry(P::Xai).id(), P::Xai);
  try {
    // A provider named explicitly but not configured is an error; the lookup does not fall back to
    // the default.
    r.find_provider_entry(P::Local);
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::ProviderNotConfigured);
    EXPECT_EQ(e.what(), std::string(R"(inference provider "local" is not configured)"));
  }
  // The options pick the default: the policy's active provider, else the default, else anthropic.
  EXPECT_EQ(new_inference_registry({}, services()).default_provider(), P::Anthropic);
  InferenceRegistryOptions options;
  options.default_provider = P::Cerebras;
  EXPECT_EQ(new_inference_registry(options, services()).default_provider(), P::Cerebras);
  // The default set above is still Cerebras, so this shows that the policy's active provider
  // outranks it.
  options.policy = InferenceProviderPolicy{P::Xai, std::nullopt};
  EXPECT_EQ(new_inference_registry(options, services()).default_provider(), P::Xai);
}

TEST_F(RegistryTest, RefusalsBeforeTheFirstAttemptAreNotReported) {
  const InferenceRegistry r = make({P::Anthropic, P::Cerebras});
  CompleteRequest request = testing::text_request();
  request.provider = P::Local;
  EXPECT_THROW(r.complete(request), InferenceError);
  // A lone PDF to a provider without PDF support.
  request.provider = P::Cerebras;
  // With the PDF removed nothing would be left of the message, so the gate rejects the call
  // instead of sending an empty turn. Had there been text beside it, the PDF would only be
  // stripped.
  request.messages = {testing::user_message({testing::document_block("application/pdf")})};
  try {
    r.complete(request);
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::GateRejected);
    EXPECT_EQ(
        e.what(),
        std::string("inference-gate: Capability gate removed all attachments from a user message "
                    "(allowImages=true, allowPdf=false) and no text remained."));
  }
  // Now the observer refuses the call. The default provider has no script, so reaching it would
  // give the "script ran out" error; the SpendCeiling kind shows that the refusal came first.
  observer->refusal = SpendCeilingExceeded{"nb", "permanent", 7, 5};
  try {
    r.stream(testing::text_request());
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::SpendCeiling);
    EXPECT_EQ(e.spend_ceiling()->used_tokens, 7u);
  }
  EXPECT_TRUE(observer->records.empty());
  EXPECT_TRUE(scripted[P::Cerebras]->seen().empty());
}

TEST_F(RegistryTest, CompleteLogsWhatTheGateStripped) {
  const InferenceRegistry r = make({P::Anthropic, P::Xai});
  CompleteRequest request = testing::text_request();
  request.tools = std::vector<InferenceToolDefinition>{{"t", "", json::Value::object()}};
  request.thinking = ThinkingAdaptive{};
  // The text beside the PDF keeps the message non-empty after stripping, so the call to xai goes
  // through.
  request.messages = {
      testing::user_message({TextBlock{"x"}, testing::document_block("application/pdf")})};
  scripted[P::Xai]->script({succeeds()});
  scripted[P::Anthropic]->script({succeeds()});
  request.provider = P::Xai;
  r.complete(request);
  // The same request object is sent again. What the gate removed for xai must still be in it, so
  // stripping has to work on a copy.
  request.provider = P::Anthropic;
  r.complete(request);
  // Two calls but a single line: nothing is logged when nothing was stripped.
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{"inference gate stripped pdf,thinking for xai"});
  const CompleteRequest to_xai = scripted[P::Xai]->seen().at(0);
  EXPECT_TRUE(to_xai.tools.has_value());
  EXPECT_FALSE(to_xai.thinking.has_value());
  // Comparing the whole JSON shows that the request reached this provider unchanged, PDF and
  // thinking included.
  EXPECT_EQ(json::to_json(scripted[P::Anthropic]->seen().at(0)), json::to_json(request));
}

TEST_F(RegistryTest, CompleteTriesTransientErrorsFourTimesWithGrowingWaits) {
  const InferenceRegistry r = make({P::Anthropic});
  const auto unavailable = InferenceError::http(P::Anthropic, 503, "busy");
  // Exactly as many failures as attempts are allowed. A fifth attempt would end in the script's
  // own error, which does not carry status 503.
  scripted[P::Anthropic]->script(
      {fails(unavailable), fails(unavailable), fails(unavailable), fails(unavailable)});
  try {
    r.complete(testing::text_request());
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.status(), 503);
  }
  EXPECT_EQ(scripted[P::Anthropic]->seen().size(), 4u);
  // The clock reads 250 ms past a whole second: the jitter is 250000000 ns modulo the base.
  EXPECT_EQ(retries(),
            (std::vector<std::pair<std::string, int64_t>>{{"1", 1000}, {"2", 2000}, {"3", 4000}}));
  for (const auto& w : log->warnings()) {
    EXPECT_EQ(w.message,
              "retrying inference after transient error: anthropic inference request failed with "
              "HTTP 503: busy");
    EXPECT_EQ(w.fields[0].second, "anthropic");
  }
  // 1000 + 2000 + 4000 ms. There is no wait after the fourth failure, since no attempt follows it.
  EXPECT_EQ(env.slept(), 7000ms);
  // One record for the whole call, not one per attempt. Its elapsed time includes the waits,
  // because sleeping moves the manual clock.
  ASSERT_EQ(observer->records.size(), 1u);
  EXPECT_EQ(observer->records[0].error, "anthropic inference request failed with HTTP 503: busy");
  EXPECT_EQ(observer->records[0].elapsed_ms, 7000u);

  // A client error ends the call after one attempt.
  scripted[P::Anthropic]->script({fails(InferenceError::http(P::Anthropic, 401, "no"))});
  EXPECT_THROW(r.complete(testing::text_request()), InferenceError);
  // Four attempts from the first call and one from this. The slept total below stays at 7000 ms,
  // so no wait was started either.
  EXPECT_EQ(scripted[P::Anthropic]->seen().size(), 5u);
  EXPECT_EQ(env.slept(), 7000ms);
}

TEST_F(RegistryTest, CompleteEndsAfterItsBudget) {
  const InferenceRegistry r = make({P::Anthropic});
  // A provider that never answers runs into the deadline it was given.
  scripted[P::Anthropic]->script({Attempt{{}, std::nullopt, [&] {
                                            // Moves the clock to the end of the budget and throws
                                            // what a provider throws at its deadline. The registry
                                            // has to turn that into a transport error that names
                                            // the budget.
                                            env.advance(900s);
                                            throw CallDeadlineReached();
                                          }}});
  try {
    r.complete(testing::text_request());
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.what(),
              std::string("inference transport failed: inference did not complete within 900s"));
  }
  // The clock moved by exactly 900 s since the call began, so equality means that the provider was
  // given the start time plus the full budget.
  EXPECT_EQ(scripted[P::Anthropic]->last_call->deadline, env.monotonic_now());
  ASSERT_EQ(observer->records.size(), 1u);

  // Slow transient failures use up the budget: after the third the time-out ends the call,
  // although retries were left.
  Attempt slow{{}, InferenceError::transport("reset"), [&] { env.advance(400s); }};
  // The attempts end at 400 s, 801 s and 1203 s, with waits of 1 s and 2 s between them. The third
  // end lies past the 900 s, so the fourth attempt is never played.
  scripted[P::Anthropic]->script({slow, slow, slow, slow});
  try {
    r.complete(testing::text_request());
    FAIL();
  } catch (const InferenceError& e) {
    // `message` is the bare text; the "inference transport failed: " prefix seen above is added by
    // `what`.
    EXPECT_EQ(e.message(), "inference did not complete within 900s");
  }
  // One attempt from the first call plus three from this one.
  EXPECT_EQ(scripted[P::Anthropic]->seen().size(), 4u);
  EXPECT_EQ(observer->records.size(), 2u);
}

TEST_F(RegistryTest, ReportsEachFinishedCall) {
  const InferenceRegistry r = make({P::Anthropic});
  CompleteRequest request = testing::text_request("asked-model");
  request.log_label = "notebooks/scan-folders";
  scripted[P::Anthropic]->script({Attempt{{}, std::nullopt, [&] { env.advance(1234ms); }}});
  r.complete(request);
  ASSERT_EQ(observer->records.size(), 1u);
  // Refers into `records`, which the next call extends, so it is read only before that call.
  const InferenceCallRecord& ok = observer->records[0];
  EXPECT_EQ(ok.model, "reply-model");
  EXPECT_EQ(ok.log_label, "notebooks/scan-folders");
  EXPECT_EQ(ok.stop_reason, "end_turn");
  EXPECT_EQ(ok.usage, (InferenceUsage{10, 5, 2, 1}));
  EXPECT_EQ(ok.elapsed_ms, 1234u);
  EXPECT_FALSE(ok.error);

  // A decode error is not retried: a second attempt would find the script empty, and the record
  // would carry that error instead of "bad".
  scripted[P::Anthropic]->script({fails(InferenceError::decode("bad"))});
  EXPECT_THROW(r.stream(request), InferenceError);
  const InferenceCallRecord& failed = observer->records.at(1);
  // Without a reply there is no model to take over, so the record names the requested one, with
  // zero usage and no stop reason.
  EXPECT_EQ(failed.model, "asked-model");
  EXPECT_EQ(failed.error, "inference response decode failed: bad");
  EXPECT_EQ(failed.usage, InferenceUsage{});
  EXPECT_FALSE(failed.stop_reason);
}

TEST_F(RegistryTest, StreamWithDeltasRetriesOnlyBeforeTheFirstText) {
  const InferenceRegistry r = make({P::Anthropic});
  std::vector<std::string> seen;
  const DeltaSink sink = [&](const ReplyDelta& d) {
    // Indexed by the numeric value of the kind, so the order must match the enumerators of
    // `ReplyDelta::Kind`.
    static constexpr const char* kinds[] = {"text", "thinking", "retry"};
    seen.push_back(std::string(kinds[static_cast<int>(d.kind)]) + ":" + std::string(d.text));
  };
  using K = ReplyDelta::Kind;
  // Thinking, then an overloaded stream: the thinking is void and the call is tried again; the
  // second attempt hands over text (an empty piece counts) and then breaks off: that is final.
  scripted[P::Anthropic]->script({
      Attempt{{{K::Thinking, "hmm"}}, InferenceError::http(P::Anthropic, 529, "overloaded"), {}},
      Attempt{{{K::Text, ""}}, InferenceError::truncated("cut", false), {}},
  });
  EXPECT_THROW(r.stream_with_deltas(testing::text_request(), sink), InferenceError);
  // The retry delta carries no text of its own. It stands between the attempts so that the
  // receiver can drop the "hmm" before new output arrives.
  EXPECT_EQ(seen, (std::vector<std::string>{"thinking:hmm", "retry:", "text:"}));
  EXPECT_EQ(retries(), (std::vector<std::pair<std::string, int64_t>>{{"1", 1000}}));
  EXPECT_EQ(scripted[P::Anthropic]->seen().size(), 2u);
  ASSERT_EQ(observer->records.size(), 1u);
  // The record holds the error that ended the call, not the one that was retried.
  EXPECT_TRUE(observer->records[0].error->ends_with(": cut"));

  seen.clear();
  scripted[P::Anthropic]->script(
      {Attempt{{{K::Thinking, "ok"}, {K::Text, "Hi"}}, std::nullopt, {}}});
  // Thinking followed by text in one good attempt produces no retry delta.
  EXPECT_EQ(r.stream_with_deltas(testing::text_request(), sink).model, "reply-model");
  EXPECT_EQ(seen, (std::vector<std::string>{"thinking:ok", "text:Hi"}));
}

TEST_F(RegistryTest, StreamWithDeltasRetriesAStreamCutBeforeAnyOutput) {
  const InferenceRegistry r = make({P::Anthropic});
  using K = ReplyDelta::Kind;
  std::vector<K> kinds;
  const DeltaSink sink = [&](const ReplyDelta& d) { kinds.push_back(d.kind); };
  // The first attempt fails with nothing handed over, so it is repeated without telling the sink.
  // The second has delivered thinking, so a ThinkingRetry delta goes out before the third. That is
  // why three attempts leave only two deltas.
  scripted[P::Anthropic]->script({
      fails(InferenceError::truncated("cut", false)),
      Attempt{{{K::Thinking, "a"}}, InferenceError::transport("reset"), {}},
      succeeds(),
  });
  r.stream_with_deltas(testing::text_request(), sink);
  EXPECT_EQ(kinds, (std::vector<K>{K::Thinking, K::ThinkingRetry}));
  EXPECT_EQ(log->messages().at(0),
            "retrying inference stream before first delta after transient error: inference "
            "response was cut off after "
            "the provider began sending it, before any output was generated: cut");
  // A stream cut after output is not tried again; nor is one in `stream`, which does not count
  // cut streams as transient.
  scripted[P::Anthropic]->script({fails(InferenceError::truncated("cut", true))});
  // No delta reached the sink here; the flag in the error alone says that output had been
  // generated.
  EXPECT_THROW(r.stream_with_deltas(testing::text_request(), sink), InferenceError);
  scripted[P::Anthropic]->script({fails(InferenceError::truncated("cut", false))});
  EXPECT_THROW(r.stream(testing::text_request()), InferenceError);
  // A plain transport error does count as transient in `stream`, so the second attempt supplies
  // the result and its one event.
  scripted[P::Anthropic]->script({fails(InferenceError::transport("x")), succeeds()});
  EXPECT_EQ(r.stream(testing::text_request()).events.size(), 1u);
  EXPECT_EQ(log->messages().back(),
            "retrying inference stream after transient error: inference transport failed: x");
}

TEST_F(RegistryTest, CancellingDuringTheWaitEndsTheCallUnreported) {
  const InferenceRegistry r = make({P::Anthropic});
  std::stop_source stop;
  // The stop is requested while the attempt runs, and then the attempt fails with a retryable
  // status. The registry thus meets the stop when it turns to waiting, and reports the
  // cancellation instead of the 429.
  scripted[P::Anthropic]->script(
      {Attempt{{}, InferenceError::http(P::Anthropic, 429, "slow"), [&] { stop.request_stop(); }}});
  EXPECT_THROW(r.complete(testing::text_request(), stop.get_token()), InferenceCancelled);
  EXPECT_TRUE(observer->records.empty());
}

TEST(RetryDelay, DoublesFromOneSecondWithAJitterBelowTheBase) {
  platform::ManualEnv env(
      std::chrono::system_clock::time_point(std::chrono::seconds(5) + 123456789ns));
  // The jitter is the clock's nanosecond fraction modulo the base in milliseconds: 123456789 mod
  // 1000 = 789, added to 1000. Attempt 0 is treated like attempt 1.
  EXPECT_EQ(inference_retry_delay(0, env), 1789ms);
  EXPECT_EQ(inference_retry_delay(1, env), 1789ms);
  EXPECT_EQ(inference_retry_delay(2, env), 2000ms + 1789ms - 1000ms);
  // The base is 1000 * 2^16 = 65536000 and the jitter 123456789 - 65536000 = 57920789, which add
  // up to the fraction itself.
  EXPECT_EQ(inference_retry_delay(17, env), 123456789ms);
  // Doubling stops at 2^16, so large attempt numbers neither overflow nor wait longer than this
  // base allows.
  EXPECT_EQ(inference_retry_delay(40, env), inference_retry_delay(17, env));
  platform::ManualEnv before_epoch(std::chrono::system_clock::time_point(-5s));
  // This clock adds no jitter, which leaves the bare base of attempt 3: 1000 * 2^2.
  EXPECT_EQ(inference_retry_delay(3, before_epoch), 4000ms);
}

}  // namespace
}  // namespace norva::inference
