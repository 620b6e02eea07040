// The lending service below its family: the guide-session checks on a real workspace, the
// lending gateway through the connector gate, and the error table.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-lending/src/gateway.hpp"
#include "norva-lending/src/reconcile.hpp"
#include "norva-lending/src/service.hpp"
#include "norva-lending/src/sessions.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/tools/application_tools.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::lending {
namespace {

// Turns a throw into its text, so one string comparison covers both outcomes: "no error" means the
// body returned. Something thrown that is not a std::exception passes through and fails the test.
std::string failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A failure with a cause.
class Failure : public norva::Error {
 public:
  Failure(const std::string& message, std::exception_ptr cause)
      : Error(message, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "test"; }
  int kind_code() const noexcept override { return 0; }
};

class GuideSessionTest : public notebooks::testing::KitTest {
 protected:
  // Initialised after the KitTest base is constructed and before SetUp runs, so it relies on the
  // base constructor having made `kit`.
  std::string session_id = chat_sessions::create_chat_session(*kit, "Loan", kit->env()).id;
};

// Runs both checks on every row. The lending check admits either guide, the member check the
// member guide alone, and a known agent does not help when the session does not exist.
TEST_F(GuideSessionTest, OnlyAnExistingSessionOfAGuide) {
  struct Case {
    std::string session;
    std::string agent;
    bool lending_passes;
    bool member_passes;
  };
  // The same id in capitals must be refused: session ids are matched with their case.
  std::string upper = session_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {session_id, "lending-guide", true, false},
      {session_id, "member-guide", true, true},
      {session_id, "norva-guide", false, false},
      {session_id, "no-such-agent", false, false},
      {"no-such-session", "lending-guide", false, false},
      {upper, "member-guide", false, false},
  };
  for (const Case& c : cases) {
    const std::string lending =
        failure_of([&] { open_lending_guide_session(*kit, c.session, c.agent); });
    const std::string member =
        failure_of([&] { open_member_guide_session(*kit, c.session, c.agent); });
    // The refusal repeats the session and agent as given, for example "no-such-session is not a
    // lending guide session for lending-guide".
    EXPECT_EQ(lending, c.lending_passes
                           ? "no error"
                           : c.session + " is not a lending guide session for " + c.agent)
        << c.session << " " << c.agent;
    EXPECT_EQ(member, c.member_passes ? "no error"
                                      : c.session + " is not a member guide session for " + c.agent)
        << c.session << " " << c.agent;
  }
}

// The check takes a hold and leaves the session's notebook open in it, so a later resolve of the
// id gives the file the check settled on. Three states are tried in turn: the session file alone,
// a workspace notebook with the same id, and a renamed session file.
TEST_F(GuideSessionTest, FindsASessionFileOfAnotherNameAndHoldsTheFileResolutionOpens) {
  const std::filesystem::path file = kit->chats_dir() / (session_id + ".norvanb");
  notebooks::NotebookCallHold hold(*kit);
  open_lending_guide_session(*kit, session_id, "lending-guide", &hold);
  EXPECT_EQ(hold.resolve(session_id).path(), file);

  // A workspace notebook of the same id is what resolution opens, so the call holds that one.
  const std::filesystem::path workspace_file =
      notebooks::notebooks_registry(*kit)
          .register_notebook_file_in_index(session_id, "Shadow", std::nullopt)
          .db_path;
  // A fresh hold, since the first one already holds the chat file under this id.
  notebooks::NotebookCallHold shadowed(*kit);
  open_lending_guide_session(*kit, session_id, "lending-guide", &shadowed);
  // Canonical paths, so two spellings of one file, such as through a symbolic link, still compare
  // equal.
  EXPECT_EQ(std::filesystem::canonical(shadowed.resolve(session_id).path()),
            std::filesystem::canonical(workspace_file));

  // Only the listing finds a session file whose name is not its id.
  std::filesystem::rename(file, kit->chats_dir() / "renamed.norvanb");
  // The id is unchanged by the rename, so the check still passes.
  EXPECT_EQ(failure_of([&] { open_lending_guide_session(*kit, session_id, "lending-guide"); }),
            "no error");
  // The new file name is not an id, so it is refused although a file of that name is there.
  EXPECT_EQ(failure_of([&] { open_lending_guide_session(*kit, "renamed", "lending-guide"); }),
            "renamed is not a lending guide session for lending-guide");
}

// The scripted host hands out the test connector host as its ConnectorHost. The fixture shares
// ownership, so a test can change the grants after the host has it.
struct GatewayFixture {
  std::shared_ptr<chat::testing::ScriptedChatHost> host =
      std::make_shared<chat::testing::ScriptedChatHost>();
  std::shared_ptr<connectors::testing::TestConnectorHost> connectors =
      std::make_shared<connectors::testing::TestConnectorHost>();
  GatewayFixture() { host->provide<connectors::ConnectorHost>(connectors); }
};

// Starts with no grants: submission is off for both systems and each call fails with the gate's
// own text, for a different reason. Then both are granted and submission turns on.
TEST(LendingGateway, PassesOnlyWhatTheGateAdmits) {
  GatewayFixture f;
  LendingLosGateway staff = lending_connector_context(f.host, "staff");
  EXPECT_TRUE(staff.context().by_host());
  EXPECT_FALSE(staff.submission_enabled({}));
  EXPECT_EQ(failure_of([&] { staff.call_operation("get_loan_products", json::Value(), {}); }),
            "connect: unsupported provider `staff`");
  LendingLosGateway sync1 = lending_connector_context(f.host, "sync1");
  EXPECT_FALSE(sync1.submission_enabled({}));
  // A mutating operation, so the refusal names the grant it lacks, `mutate-sync1`.
  EXPECT_EQ(failure_of([&] { sync1.call_operation("create_application", json::Value(), {}); }),
            "connect: mutating operation `sync1`/`create_application` is disabled: this install's "
            "Norva token does not grant `mutate-sync1`.");

  // Granted, staff passes the gate (the kit's gateway needs no grant for it).
  f.connectors->granted = {"staff", "sync1"};
  EXPECT_TRUE(lending_connector_context(f.host, "staff").submission_enabled({}));
  EXPECT_TRUE(lending_connector_context(f.host, "sync1").submission_enabled({}));
}

// Translation gives nothing for an error that is already the kit's, shown here as "unchanged".
// Another error becomes a kit error whose text joins its causes, outermost first.
TEST(LendingErrors, KitErrorsPassAndTheRestCarryTheirCauses) {
  const auto translated = [](std::exception_ptr error) {
    const std::optional<sdk::SdkError> kit_error = translate_lending_error(error);
    return kit_error ? std::string(kit_error->what()) : std::string("unchanged");
  };
  // Three levels deep, so the join must follow the whole chain and not just the first cause.
  const std::exception_ptr chained = std::make_exception_ptr(Failure(
      "outer", std::make_exception_ptr(Failure(
                   "first", std::make_exception_ptr(loan_application::LendingError("second"))))));
  EXPECT_EQ(translated(chained), "outer: first: second");
  EXPECT_EQ(translated(std::make_exception_ptr(loan_application::LendingError("refused"))),
            "refused");
  EXPECT_EQ(translated(std::make_exception_ptr(lending_error("kept"))), "unchanged");
  // No staff name gives the plain string "member"; a name gives an object, here with "staff" set
  // to "pat".
  EXPECT_EQ(actor_value(std::nullopt).as_string()->view(), "member");
  EXPECT_EQ(actor_value("pat").find("staff")->as_string()->view(), "pat");
  EXPECT_EQ(loan_application::collateral_refusal_text().size(), 110u);
}

namespace la = loan_application;

// A workspace on a manual clock with one lending-guide session whose application holds one
// attempt, started at the clock's start.
class ReconcileTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  // Starts at 08:00 UTC on 7 March 2026 and moves when a test advances it, so the waiting time can
  // be tested to the minute.
  std::shared_ptr<platform::ManualEnv> env = std::make_shared<platform::ManualEnv>(
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + std::chrono::hours(8), 7);
  std::shared_ptr<sdk::NorvaKit> kit = notebooks::testing::open_test_kit(dir.path(), false, env);
  std::string session_id = chat_sessions::create_chat_session(*kit, "Loan", *env).id;
  // Taken once, so it stays at the clock's start after a test advances the clock. The stored
  // attempt and the sealed value must carry this same text to match.
  std::string started_at = platform::format_rfc3339_utc(env->now());

  // Stores the application with a submission of `status` to `los`.
  void attempt(la::Status status, std::optional<std::string> los) {
    const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), kit.get());
    const auto host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
    const chat::ChatContext context = chat_service::with_shared_host(
        chat_service::new_tool_context(*host, session_id, kLendingGuideKey), host);
    la::Application application = la::load_application(context);
    // Replaces the whole submission, so a second call in one test leaves nothing of the first
    // attempt.
    application.submission = la::Submission{};
    application.submission->status = status;
    application.submission->started_at = started_at;
    // The number a sealed value must carry to belong to this attempt: `keep_sealed(4, ...)`
    // matches and `keep_sealed(3, ...)` does not.
    application.submission->approved_revision = 4;
    application.submission->los = std::move(los);
    // Passes the revision just loaded along with the changed application.
    la::save_application(context, application, application.revision,
                         *la::shared_lending_form_schema());
  }

  // Seals a value in the session's notebook with the revision and start time of the attempt it was
  // kept for. Those two tie it to an attempt.
  void keep_sealed(uint64_t revision, std::string attempt_started) {
    auto notebook = credentials_service::open_registered_notebook(*kit, session_id, *env);
    json::Value meta = json::Value::object();
    meta["applicationRevision"] = json::Value(revision);
    meta["attemptStartedAt"] = json::Value(attempt_started);
    credentials_service::seal_value(*notebook, "lending.ssn", "v1:sealed", meta);
  }

  // Folds a result into one string: the result word, then a space and the loan system's id when
  // there is one, as in "matched " and the id. A thrown error gives its text instead, so refusals
  // and results are compared alike.
  std::string outcome(bool clear, std::optional<std::string> staff = "pat") {
    try {
      const SubmissionResult result =
          reconcile_submission_attempt(*kit, session_id, "lending-guide", staff, clear, nullptr);
      return result.result + (result.los_application_id ? " " + *result.los_application_id : "");
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // Loads through a new host, so it sees what was saved and not a copy held by the call under
  // test. The application must already have a submission, since the optional is read unchecked.
  la::Status stored_status() {
    const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), kit.get());
    const auto host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
    return la::load_application(chat_service::new_tool_context(*host, session_id, "lending-guide"))
        .submission->status;
  }
};

// The steps build on each other: the staff check comes before any attempt is stored, a settled
// attempt is refused, and a pending one can be cleared once 15 minutes have passed since its
// start.
TEST_F(ReconcileTest, AStaffQueueAttemptAfterACompleteSearch) {
  EXPECT_EQ(outcome(false, std::nullopt), "Only staff can reconcile a submission");
  attempt(la::Status::Submitted, "staff");
  EXPECT_EQ(outcome(false), "Only an attempt whose outcome is unknown can be reconciled.");
  attempt(la::Status::Pending, "staff");  // not being sent here: unknown
  env->advance(std::chrono::minutes(14));
  // At 08:14 the attempt is 14 minutes old, so clearing is refused; one minute later it is
  // allowed.
  EXPECT_EQ(outcome(true), "tooSoon");
  env->advance(std::chrono::minutes(1));
  // Without `clear` the search just reports, and the attempt stays open for the calls below.
  EXPECT_EQ(outcome(false), "noMatch");
  keep_sealed(3, started_at);  // another attempt's number
  EXPECT_EQ(outcome(false), "noMatch");
  EXPECT_EQ(outcome(true), "cleared");
  // Clearing closes the attempt as rejected, not as unknown.
  EXPECT_EQ(stored_status(), la::Status::Rejected);
}

// Revision 4 and the start time both agree with the attempt, so it counts as sent and is stored as
// submitted, with the session id as its id in the staff queue. The clock has not moved: a match
// does not wait for the 15 minutes.
TEST_F(ReconcileTest, TheSealedNumberOfTheAttemptFindsIt) {
  attempt(la::Status::Unknown, "staff");
  keep_sealed(4, started_at);
  EXPECT_EQ(outcome(false), "matched " + session_id);
  EXPECT_EQ(stored_status(), la::Status::Submitted);
}

// With no system recorded the search goes to Sync1, which needs a legal name; this application has
// none, so it stops with that error. A recorded system the build does not know is refused by name
// instead of falling back to Sync1.
TEST_F(ReconcileTest, ARecordWithoutItsSystemIsSearchedInSync1) {
  attempt(la::Status::Unknown, std::nullopt);
  EXPECT_EQ(outcome(false), "The application has no legal name to search by.");
  attempt(la::Status::Unknown, "sync9");
  EXPECT_EQ(outcome(false), "sync9 is not a loan system this build can reach.");
}

}  // namespace
}  // namespace norva::lending
