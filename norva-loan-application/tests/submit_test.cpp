// The send of a reviewed application to the staff queue on a real notebook file, with a sealing
// double: the refusals before anything is stored (the approval stays usable), the send with its
// artifact and sealed number, the failures after the pending record, and a send that is busy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-loan-application/src/los/staff_adapter.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-loan-application/src/submission/submission.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/notebook_chat.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {
namespace {

// Sealing happens in two steps that fail at different times: seal_text() before anything is
// stored, where a failure is a plain refusal, and seal_value() once the attempt is on record,
// where a failure becomes a rejected submission. One flag drives each outcome, so a test can stop
// the send at an exact point.
class FakeSealer final : public SsnSealer {
 public:
  bool available = true;
  bool seal_fails = false;
  bool keep_fails = false;
  std::vector<std::pair<std::string, std::string>> kept;  // sealed text, meta

  // Throwing means that sealing failed; an empty result means that the app has no way to seal. The
  // sender words these two differently. The result holds one star per character, so no digit of
  // the number can reach the notebook through it.
  std::optional<std::string> seal_text(std::string_view, std::string_view ssn,
                                       std::stop_token) override {
    if (seal_fails) throw LendingError("the vault is locked");
    if (!available) return std::nullopt;
    return "sealed:" + std::string(ssn.size(), '*');
  }
  // The entry is added after the failure check, so the list holds successful calls alone and its
  // size tells how often a number was kept.
  void seal_value(std::string_view, std::string_view sealed, const json::Value& meta,
                  std::stop_token) override {
    if (keep_fails) throw LendingError("disk full");
    kept.emplace_back(std::string(sealed), json::to_string(meta));
  }
};

// A gateway that says whether submission is on, and is never called.
class SwitchGateway final : public LosGateway {
 public:
  explicit SwitchGateway(platform::Env& env) : env_(env) {}
  bool enabled = true;
  json::Value call_operation(std::string_view, json::Value, std::stop_token) override {
    // This marks the test as failed without throwing, so the send continues and its other checks
    // are still reported.
    ADD_FAILURE() << "the staff queue called its gateway";
    return {};
  }
  bool submission_enabled(std::stop_token) override { return enabled; }
  platform::Env& env() const override { return env_; }

 private:
  platform::Env& env_;
};

// Each test starts with a complete application at revision 1 and an approval for it. The
// constructor's order matters: the provider is set first, the application is saved next, and the
// approval comes last because approve() reads the stored record.
class SubmitTest : public testing::NotebookChatTest {
 protected:
  SharedFormSchema schema = shared_lending_form_schema();
  FakeSealer sealer;
  // Approvals are held for the whole process, so the token includes the notebook id to keep tests
  // apart.
  std::string token = "token-" + notebook_id;

  SubmitTest() {
    {
      LendingOverrides& overrides = kit->slot<LendingOverrides>();
      // The inner block releases this lock before the store and the approvals are used.
      const MutexLock lock(overrides.mutex);
      overrides.los_provider = std::optional<std::string>("staff");
    }
    // A complete application: every required field of the apply mode answered and confirmed.
    Application application;
    // The intent goes in first because the list of required fields depends on it.
    application.fields["intent"] = testing::member_field("apply");
    // An answer can make further fields required, so the list is computed again in each pass.
    // Fields that already have an answer are kept.
    for (int pass = 0; pass < 3; ++pass) {
      for (const std::string& key : application_required_fields(*schema, application)) {
        if (!application.fields.contains(key)) application.fields[key] = testing::member_field("1");
      }
    }
    // Set after the loop, this replaces the filler "1" that the amount may have been given.
    application.fields["amount"] = testing::member_field("25000");
    save_application(context, application, 0, *schema);
    approve();
  }

  // The approval records the revision stored at this moment. A later save makes it outdated, so a
  // test that changes the application has to call this again, with a new token if the old one
  // should stay distinct.
  void approve() {
    const Application application = load_application(context);
    add_submission_approval(token,
                            SubmissionApproval{.notebook_id = notebook_id,
                                               .review_lines = review_lines(application, *schema),
                                               .setup = LosSetup{.provider = "staff"},
                                               .expires_at = approval_expiry(kit->env()),
                                               .revision = application.revision},
                            kit->env().monotonic_now());
  }

  // The default number is written with spaces, so an ordinary send also covers their removal.
  // Leaving out the sealer means the fixture's own, whose kept list the tests read.
  SubmissionReport send(std::string_view ssn = "123 45 6789", LosGateway* gateway = nullptr,
                        SsnSealer* with = nullptr) {
    return submit_application(context, *schema, nullptr, token, ssn, std::string("pat"), gateway,
                              with != nullptr ? with : &sealer);
  }

  // Other exception types are not caught, and "no refusal" stands for a send that returned a
  // report of whatever status.
  std::string refusal(const std::function<void()>& body) {
    try {
      body();
    } catch (const LendingError& e) {
      return e.message();
    }
    return "no refusal";
  }

  // Artifacts without readable text are left out. The tests search all the rest, not just the
  // application, for traces of the number.
  std::vector<std::string> artifact_texts() {
    std::vector<std::string> texts;
    for (const chat::ArtifactEntry& entry : context.find_artifacts()) {
      if (std::optional<std::string> text = context.read_artifact_text(entry.id)) {
        texts.push_back(*text);
      }
    }
    return texts;
  }
};

TEST_F(SubmitTest, RefusalsBeforeThePendingRecordLeaveTheApprovalUsable) {
  SwitchGateway off(kit->env());
  off.enabled = false;
  FakeSealer none;
  none.available = false;
  FakeSealer locked;
  locked.seal_fails = true;
  // Remembered so that the checks below can tell whether a refused send stored a new revision.
  const uint64_t revision = load_application(context).revision;
  // Eight digits, one too few.
  EXPECT_EQ(refusal([&] { send("12345678"); }), "Enter a nine-digit Social Security number.");
  EXPECT_EQ(refusal([&] { send("123 45 6789", &off); }),
            "Submission is switched off for this app. Nothing was sent.");
  EXPECT_EQ(refusal([&] { send("123 45 6789", nullptr, &none); }),
            "This app cannot keep a Social Security number for staff. Nothing was sent.");
  // The sealer's own text is passed on, followed by the assurance that nothing was sent.
  EXPECT_EQ(refusal([&] { send("123 45 6789", nullptr, &locked); }),
            "the vault is locked. Nothing was sent.");
  {
    // The guard stands in for another send of this notebook. It has to be gone before the real
    // send below, hence the block.
    const SendGuard busy = begin_sending(notebook_id);
    EXPECT_EQ(refusal([&] { send(); }), "This application is already being sent.");
  }
  // A token that was never issued gets the same answer as one that expired or was used.
  EXPECT_EQ(refusal([&] {
              submit_application(context, *schema, nullptr, "another-token", "123456789", {},
                                 nullptr, &sealer);
            }),
            "This approval has expired or was already used. Review the application again.");
  // An unchanged revision with no submission and nothing kept shows that all six refusals came
  // before the first write.
  EXPECT_EQ(load_application(context).revision, revision);
  EXPECT_FALSE(load_application(context).submission.has_value());
  EXPECT_TRUE(sealer.kept.empty());

  // The approval is still good: the send goes through, once.
  const SubmissionReport report = send();
  EXPECT_EQ(report.status, Status::Submitted);
  EXPECT_EQ(report.los_application_id, notebook_id);
  EXPECT_EQ(report.message, kStaffReceivedMessage);
  // The send that went through used up the approval, so the same token cannot start a second one.
  EXPECT_EQ(refusal([&] { send(); }),
            "This approval has expired or was already used. Review the application again.");

  const Application sent = load_application(context);
  ASSERT_TRUE(sent.submission.has_value());
  EXPECT_EQ(sent.submission->status, Status::Submitted);
  // This is the revision that was reviewed, not one of those that the send's own saves produce.
  EXPECT_EQ(sent.submission->approved_revision, revision);
  EXPECT_EQ(sent.submission->submitted_by, "pat");
  EXPECT_EQ(sent.submission->los, "staff");
  ASSERT_EQ(sealer.kept.size(), 1u);
  // The details kept with the number name the approved revision and the start of the attempt,
  // which ties the sealed value to this very submission. The comparison is on exact text, so the
  // order of the keys counts.
  EXPECT_EQ(sealer.kept[0].second,
            fmt::format(R"({{"applicationRevision":{},"attemptStartedAt":"{}"}})", revision,
                        sent.submission->started_at));
  bool artifact = false;
  // The number was entered with spaces, but it is searched for as plain digits and with hyphens,
  // the two forms it could take once cleaned up. At least one artifact must also show the
  // placeholder that stands where the number would be.
  for (const std::string& text : artifact_texts()) {
    EXPECT_EQ(text.find("123456789"), std::string::npos);
    EXPECT_EQ(text.find("123-45-6789"), std::string::npos);
    artifact = artifact || text.find("<kept sealed for staff>") != std::string::npos;
  }
  EXPECT_TRUE(artifact);
  EXPECT_FALSE(is_being_sent(notebook_id));
}

TEST_F(SubmitTest, AChangeAfterTheReviewAndANumberThatCannotBeKept) {
  // The save raises the revision past the one named in the approval, so the send is refused even
  // though the token itself is known and has not expired.
  Application changed = load_application(context);
  const uint64_t base = changed.revision;
  changed.fields["amount"] = testing::member_field("26000");
  save_application(context, changed, base, *schema);
  EXPECT_EQ(refusal([&] { send(); }),
            "The application changed after it was reviewed. Review it again.");

  // approve() now reads the changed record, so this second approval matches what is stored.
  token = "second";
  approve();
  // Unlike a sealing failure, this one happens after the pending record was written. It therefore
  // comes back as a report with a stored outcome and not as an exception.
  sealer.keep_fails = true;
  const SubmissionReport report = send("123-45-6789");
  EXPECT_EQ(report.status, Status::Rejected);
  EXPECT_EQ(report.message,
            "The loan system did not accept the application: The Social Security number could "
            "not be kept, so the application was not received");
  EXPECT_EQ(load_application(context).submission->status, Status::Rejected);
  // The entry is released after a rejection too, so the applicant can try again.
  EXPECT_FALSE(is_being_sent(notebook_id));
}

// The staff queue's operations, with a scripted answer or failure of `submit`.
class ScriptedAdapter final : public LosAdapter {
 public:
  // submit() looks at these in a fixed order: a stop source comes first, then an answer, and the
  // failure text is used when neither is set.
  std::optional<json::Value> answer;
  std::string failure;
  bool rejection = false;
  std::stop_source* stop_on_submit = nullptr;

  std::string_view name() const override { return "staff"; }
  // This call and most of the others go to the real staff adapter, so payload, redaction and the
  // reading of the id behave as in use and the test scripts the outcome alone.
  ProviderProposal setup_options(LosGateway& g, std::stop_token s) const override {
    return staff().setup_options(g, s);
  }
  std::vector<std::string> check_setup(const json::Value& v) const override {
    return staff().check_setup(v);
  }
  bool offers_collateral(const json::Value& v, std::string_view c) const override {
    return staff().offers_collateral(v, c);
  }
  std::vector<std::string> missing_fields(const Application& a, const forms::FormSchema& f,
                                          const json::Value& v) const override {
    return staff().missing_fields(a, f, v);
  }
  json::Value build_payload(const Application& a, const json::Value& v, std::string_view n,
                            const platform::Env& e) const override {
    return staff().build_payload(a, v, n, e);
  }
  void test(chat::ChatHost& h, std::stop_token s) const override { staff().test(h, s); }
  json::Value test_payload(const json::Value& v, std::string_view l, std::string_view r,
                           const platform::Env& e) const override {
    return staff().test_payload(v, l, r, e);
  }
  void redact_payload(json::Value& p, std::optional<std::string_view> ssn) const override {
    staff().redact_payload(p, ssn);
  }
  json::Value submit(LosGateway&, const json::Value&, std::stop_token) const override {
    if (stop_on_submit != nullptr) {
      // The stop is requested before the throw, so the sender meets an exception while its token
      // is already stopped, as when a real call is interrupted.
      stop_on_submit->request_stop();
      throw LendingError("stopped");
    }
    if (answer) return *answer;
    throw LendingError(failure);
  }
  std::optional<std::string> read_application_id(const json::Value& a) const override {
    return staff().read_application_id(a);
  }
  // The answer's note is returned as it is, so a number echoed by the loan system reaches the
  // sender and has to be masked there. A note that is present must be a string, since it is read
  // without a check.
  std::string submitted_message(const json::Value& a) const override {
    const json::Value* note = a.find("note");
    return note != nullptr ? std::string(note->as_string()->view()) : "done";
  }
  // The exception is ignored; the case decides how its failure is classed.
  bool is_rejection(const std::exception_ptr&) const override { return rejection; }
  ExistingApplication find_existing(LosGateway& g, std::string_view n, std::string_view l,
                                    std::optional<std::string_view> e,
                                    std::stop_token s) const override {
    return staff().find_existing(g, n, l, e, s);
  }
  json::Value status(LosGateway& g, std::string_view i, std::string_view t,
                     std::stop_token s) const override {
    return staff().status(g, i, t, s);
  }

 private:
  static const LosAdapter& staff() { return los_adapter("staff"); }
};

TEST_F(SubmitTest, EachOutcomeIsStoredMaskedAsTheSystemAnswered) {
  constexpr std::string_view kUncertainStart = "The loan system may already have the application.";
  // A case without an answer makes submit() throw the failure text. An absent error means that
  // none may be stored.
  struct Case {
    const char* name;
    std::optional<std::string_view> answer;
    std::string_view failure;
    bool rejection;
    Status status;
    std::string_view message_start;
    std::optional<std::string_view> error;
  };
  // Masking puts one dot in place of each digit and keeps the hyphens, so 123-45-6789 becomes
  // groups of three, two and four dots. An answer without an id is not counted as a failure: the
  // application may have arrived, so it is unknown, like a timeout.
  const Case cases[] = {
      {"an id, echoing the number",
       R"({"applicationId":"A-1","note":"got 123-45-6789 / 123456789"})", "", false,
       Status::Submitted,
       "got \u2022\u2022\u2022-\u2022\u2022-\u2022\u2022\u2022\u2022 / \u2022\u2022\u2022",
       std::nullopt},
      {"no id", R"({"note":"ok"})", "", false, Status::Unknown, kUncertainStart,
       "The loan system answered without an application number."},
      {"a rejection", std::nullopt, "refused 123456789", true, Status::Rejected,
       "The loan system did not accept the application: refused \u2022",
       "refused \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
      {"an unknown failure", std::nullopt, "timed out", false, Status::Unknown, kUncertainStart,
       "timed out"},
  };
  for (const Case& c : cases) {
    ScriptedAdapter adapter;
    if (c.answer) adapter.answer = json::parse(*c.answer);
    adapter.failure = std::string(c.failure);
    adapter.rejection = c.rejection;
    // Each case needs a new approval, because the one before was used up and the stored revision
    // has moved on since.
    token = std::string("token ") + c.name;
    approve();
    const SubmissionReport report =
        submit_application(context, *schema, nullptr, token, "123-45-6789", std::nullopt, nullptr,
                           &sealer, {}, &adapter);
    EXPECT_EQ(report.status, c.status) << c.name;
    // The message is compared by its start, as the uncertain ones go on after the shared first
    // sentence.
    EXPECT_TRUE(report.message.starts_with(c.message_start)) << c.name << ": " << report.message;
    const Application stored = load_application(context);
    EXPECT_EQ(stored.submission->status, c.status) << c.name;
    EXPECT_EQ(stored.submission->error,
              c.error ? std::optional<std::string>(*c.error) : std::nullopt)
        << c.name;
    // Artifacts pile up over the cases, so each round also searches those left by the earlier
    // ones.
    for (const std::string& text : artifact_texts()) {
      EXPECT_EQ(text.find("123456789"), std::string::npos) << c.name;
      EXPECT_EQ(text.find("123-45-6789"), std::string::npos) << c.name;
    }
    // Settle an uncertain or sent attempt so the next case can send again.
    Application reset = stored;
    reset.submission->status = Status::Rejected;
    // The base is the revision just loaded, so this save is accepted and the next approve() picks
    // up its result.
    save_application(context, reset, stored.revision, *schema);
  }
}

TEST_F(SubmitTest, AStopDuringTheSendLeavesThePendingRecordAndNoSendingEntry) {
  std::stop_source stop;
  ScriptedAdapter adapter;
  adapter.stop_on_submit = &stop;
  // A stopped send throws instead of returning a report, unlike the failures in the cases above.
  EXPECT_THROW(submit_application(context, *schema, nullptr, token, "123456789", std::nullopt,
                                  nullptr, &sealer, stop.get_token(), &adapter),
               LendingError);
  // The guard was released while the exception unwound, so the notebook is not blocked for later
  // sends.
  EXPECT_FALSE(is_being_sent(notebook_id));
  const Application stored = load_application(context);
  ASSERT_TRUE(stored.submission.has_value());
  // The stop came while the loan system was being called, so the outcome cannot be known and the
  // record stays pending. With no send in progress, it is shown as unknown in the check below.
  EXPECT_EQ(stored.submission->status, Status::Pending);
  EXPECT_EQ(copy_lending_record(notebook_id, stored)->status, Status::Unknown);
}

TEST(SubmissionErrors, AreMaskedAndBounded) {
  // The text is 17 + 5000 bytes long, with the number at the front so that it survives the cut.
  const std::string long_text = "echo 123-45-6789 " + std::string(5000, 'x');
  const std::string bounded = bounded_error_text(long_text, "123456789");
  // The extra 3 bytes are the ellipsis in UTF-8. A dot also takes 3 bytes, so masking nine digits
  // adds 18; as the result shows no such growth, the cut is made after masking.
  EXPECT_EQ(bounded.size(), kSubmissionErrorMaxBytes + 3);
  EXPECT_TRUE(
      bounded.starts_with("echo \u2022\u2022\u2022-\u2022\u2022-\u2022\u2022\u2022\u2022 "));
  EXPECT_TRUE(bounded.ends_with("x\u2026"));
  // A text under the limit is masked but gets no ellipsis.
  EXPECT_EQ(bounded_error_text("short 123456789", "123456789"),
            "short \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

}  // namespace
}  // namespace norva::loan_application
