// The send of a reviewed application to the staff queue on a real notebook file, with a sealing
// double: the refusals before anything is stored (the approval stays usable), the send with its
// artifact and sealed number, the failures after the pending record, and a send that is busy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/store.hpp"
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

class FakeSealer final : public SsnSealer {
 public:
  bool available = true;
  bool seal_fails = false;
  bool keep_fails = false;
  std::vector<std::pair<std::string, std::string>> kept;  // sealed text, meta

  std::optional<std::string> seal_text(std::string_view, std::string_view ssn,
                                       std::stop_token) override {
    if (seal_fails) throw LendingError("the vault is locked");
    if (!available) return std::nullopt;
    return "sealed:" + std::string(ssn.size(), '*');
  }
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
    ADD_FAILURE() << "the staff queue called its gateway";
    return {};
  }
  bool submission_enabled(std::stop_token) override { return enabled; }
  platform::Env& env() const override { return env_; }

 private:
  platform::Env& env_;
};

class SubmitTest : public testing::NotebookChatTest {
 protected:
  SharedFormSchema schema = shared_lending_form_schema();
  FakeSealer sealer;
  std::string token = "token-" + notebook_id;

  SubmitTest() {
    {
      LendingOverrides& overrides = kit->slot<LendingOverrides>();
      const MutexLock lock(overrides.mutex);
      overrides.los_provider = std::optional<std::string>("staff");
    }
    // A complete application: every required field of the apply mode answered and confirmed.
    Application application;
    application.fields["intent"] = testing::member_field("apply");
    for (int pass = 0; pass < 3; ++pass) {
      for (const std::string& key : application_required_fields(*schema, application)) {
        if (!application.fields.contains(key)) application.fields[key] = testing::member_field("1");
      }
    }
    application.fields["amount"] = testing::member_field("25000");
    save_application(context, application, 0, *schema);
    approve();
  }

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

  SubmissionReport send(std::string_view ssn = "123 45 6789", LosGateway* gateway = nullptr,
                        SsnSealer* with = nullptr) {
    return submit_application(context, *schema, nullptr, token, ssn, std::string("pat"), gateway,
                              with != nullptr ? with : &sealer);
  }

  std::string refusal(const std::function<void()>& body) {
    try {
      body();
    } catch (const LendingError& e) {
      return e.message();
    }
    return "no refusal";
  }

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
  const uint64_t revision = load_application(context).revision;
  EXPECT_EQ(refusal([&] { send("12345678"); }), "Enter a nine-digit Social Security number.");
  EXPECT_EQ(refusal([&] { send("123 45 6789", &off); }),
            "Submission is switched off for this app. Nothing was sent.");
  EXPECT_EQ(refusal([&] { send("123 45 6789", nullptr, &none); }),
            "This app cannot keep a Social Security number for staff. Nothing was sent.");
  EXPECT_EQ(refusal([&] { send("123 45 6789", nullptr, &locked); }),
            "the vault is locked. Nothing was sent.");
  {
    const SendGuard busy = begin_sending(notebook_id);
    EXPECT_EQ(refusal([&] { send(); }), "This application is already being sent.");
  }
  EXPECT_EQ(refusal([&] {
              submit_application(context, *schema, nullptr, "another-token", "123456789", {},
                                 nullptr, &sealer);
            }),
            "This approval has expired or was already used. Review the application again.");
  EXPECT_EQ(load_application(context).revision, revision);
  EXPECT_FALSE(load_application(context).submission.has_value());
  EXPECT_TRUE(sealer.kept.empty());

  // The approval is still good: the send goes through, once.
  const SubmissionReport report = send();
  EXPECT_EQ(report.status, Status::Submitted);
  EXPECT_EQ(report.los_application_id, notebook_id);
  EXPECT_EQ(report.message, kStaffReceivedMessage);
  EXPECT_EQ(refusal([&] { send(); }),
            "This approval has expired or was already used. Review the application again.");

  const Application sent = load_application(context);
  ASSERT_TRUE(sent.submission.has_value());
  EXPECT_EQ(sent.submission->status, Status::Submitted);
  EXPECT_EQ(sent.submission->approved_revision, revision);
  EXPECT_EQ(sent.submission->submitted_by, "pat");
  EXPECT_EQ(sent.submission->los, "staff");
  ASSERT_EQ(sealer.kept.size(), 1u);
  EXPECT_EQ(sealer.kept[0].second,
            fmt::format(R"({{"applicationRevision":{},"attemptStartedAt":"{}"}})", revision,
                        sent.submission->started_at));
  bool artifact = false;
  for (const std::string& text : artifact_texts()) {
    EXPECT_EQ(text.find("123456789"), std::string::npos);
    EXPECT_EQ(text.find("123-45-6789"), std::string::npos);
    artifact = artifact || text.find("<kept sealed for staff>") != std::string::npos;
  }
  EXPECT_TRUE(artifact);
  EXPECT_FALSE(is_being_sent(notebook_id));
}

TEST_F(SubmitTest, AChangeAfterTheReviewAndANumberThatCannotBeKept) {
  Application changed = load_application(context);
  const uint64_t base = changed.revision;
  changed.fields["amount"] = testing::member_field("26000");
  save_application(context, changed, base, *schema);
  EXPECT_EQ(refusal([&] { send(); }),
            "The application changed after it was reviewed. Review it again.");

  token = "second";
  approve();
  sealer.keep_fails = true;
  const SubmissionReport report = send("123-45-6789");
  EXPECT_EQ(report.status, Status::Rejected);
  EXPECT_EQ(report.message,
            "The loan system did not accept the application: The Social Security number could "
            "not be kept, so the application was not received");
  EXPECT_EQ(load_application(context).submission->status, Status::Rejected);
  EXPECT_FALSE(is_being_sent(notebook_id));
}

TEST(SubmissionErrors, AreMaskedAndBounded) {
  const std::string long_text = "echo 123-45-6789 " + std::string(5000, 'x');
  const std::string bounded = bounded_error_text(long_text, "123456789");
  EXPECT_EQ(bounded.size(), kSubmissionErrorMaxBytes + 3);
  EXPECT_TRUE(
      bounded.starts_with("echo \u2022\u2022\u2022-\u2022\u2022-\u2022\u2022\u2022\u2022 "));
  EXPECT_TRUE(bounded.ends_with("x\u2026"));
  EXPECT_EQ(bounded_error_text("short 123456789", "123456789"),
            "short \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

}  // namespace
}  // namespace norva::loan_application
