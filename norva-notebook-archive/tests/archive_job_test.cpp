// The archive job on real workspaces: notebooks made by the notebooks service, their file times
// set with utimensat, a manual clock, and a local HTTP server standing in for the blob service
// that records every request and answers from a script.
#include "norva-notebook-archive/src/archive_job.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "norva-crypto/src/hash.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebook-archive/src/records.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::notebook_archive {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

struct Answer {
  int status = 201;
  std::string code;  // x-ms-error-code, when not empty
};

// The blob service: answers each PUT with the next scripted answer (201 when none is left).
class FakeBlobService {
 public:
  FakeBlobService() {
    server_.Put(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void()> before;
      Answer answer;
      {
        const std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.headers, req.body});
        if (!script_.empty()) {
          answer = script_.front();
          script_.pop_front();
        }
        before = before_answer;
      }
      if (before) before();
      res.status = answer.status;
      if (!answer.code.empty()) res.set_header("x-ms-error-code", answer.code);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeBlobService() {
    server_.stop();
    thread_.join();
  }
  std::string account_url() const { return fmt::format("http://127.0.0.1:{}/devstore", port_); }
  void script(std::vector<Answer> answers) {
    const std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
  }
  std::vector<SeenRequest> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  // Runs before the answer of every request (on the server's thread).
  std::function<void()> before_answer;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::deque<Answer> script_;
};

const sys_seconds kStart = sys_days{2026y / March / 7} + 12h;

class ArchiveJobTest : public ::testing::Test {
 protected:
  ArchiveJobTest() { open_kit(dir.path()); }

  // A kit of its own in `folder`, on the test's clock.
  void open_kit(const fs::path& folder) {
    kit.reset();
    sdk::NorvaKitOptions options;
    options.config_dir = (folder / "config").string();
    options.notebooks_dir = (folder / "notebooks").string();
    options.disable_context_store = true;
    options.disable_catalog = true;
    kit = sdk::open_norva_kit(
        options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = env});
  }

  // A notebook whose file was last changed `age` before the run's start: its id.
  std::string notebook(std::string_view name, nanoseconds age = hours(1)) {
    const notebooks::NotebookSummary made = notebooks::NotebooksService(*kit).create(name, {});
    touch(made.id, age);
    return made.id;
  }
  fs::path path_of(const std::string& id) {
    for (const auto& entry : notebooks::NotebooksService(*kit).list()) {
      if (entry.id == id) return entry.db_path;
    }
    return {};
  }
  void touch(const std::string& id, nanoseconds age) {
    const int64_t at = duration_cast<nanoseconds>((kStart - age).time_since_epoch()).count();
    const timespec times[2] = {{at / 1'000'000'000, at % 1'000'000'000},
                               {at / 1'000'000'000, at % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_of(id).c_str(), times, 0), 0);
  }
  std::string job(std::string config) {
    work_queue::CreateJobInput input;
    input.name = "Archive";
    input.kind = "archive-notebooks";
    input.config = json::parse(config);
    input.interval_minutes = 60;
    return work_queue::create_job(*kit, input).id;
  }
  std::string job_to(std::string_view container = "notebooks", int quiet = 0) {
    return job(fmt::format(R"({{"accountUrl":"{}","container":"{}","quietMinutes":{}}})",
                           blobs.account_url(), container, quiet));
  }
  work_queue::JobCredentials token(std::optional<int64_t> seconds_left = 3600,
                                   std::optional<std::string> account = std::nullopt) {
    work_queue::JobCredentials c;
    work_queue::StorageCredential storage;
    storage.access_token = "storage-token";
    storage.account = std::move(account);
    if (seconds_left) {
      storage.expires_at_ms =
          duration_cast<milliseconds>(kStart.time_since_epoch()).count() + *seconds_left * 1000;
    }
    c.storage = std::move(storage);
    return c;
  }
  work_queue::JobRunOutcome run(const std::string& id, const work_queue::JobCredentials& c) {
    env->set_now(kStart);
    return run_archive_job(*kit, *kit->runtime_state().select_job(id), c);
  }
  std::string detail(const std::string& id, const work_queue::JobCredentials& c) {
    const work_queue::JobRunOutcome outcome = run(id, c);
    return outcome.status + ": " + outcome.detail.value_or("");
  }
  std::optional<std::string> state(const std::string& key) {
    return kit->runtime_state().get_runtime_state_value(key);
  }

  norva::testing::TempDir dir;
  std::shared_ptr<platform::ManualEnv> env = std::make_shared<platform::ManualEnv>(kStart, 7);
  std::shared_ptr<sdk::NorvaKit> kit;
  FakeBlobService blobs;
};

TEST_F(ArchiveJobTest, UploadsEachQuietNotebookOnceWithItsHeaders) {
  const std::string loan = notebook("Loan 1042 (Smith & Co)");
  const std::string other = notebook("Other");
  const std::string id = job_to();
  EXPECT_EQ(detail(id, token(3600, "ann@example.com")), "done: archived 2 to `notebooks`");

  const std::vector<SeenRequest> seen = blobs.seen();
  ASSERT_EQ(seen.size(), 2u);
  const ArchivedMap archived = read_archived_map(*state(archived_key(id)));
  ASSERT_EQ(archived.size(), 2u);
  for (const SeenRequest& request : seen) {
    const std::string notebook_id = request.headers.find("x-ms-meta-norvanotebookid")->second;
    const ArchiveRecord& record = archived.at(notebook_id);
    const std::string sha = crypto::sha256_hex(request.body);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.path, fmt::format("/devstore/notebooks/{}/{}.norvanb", notebook_id, sha));
    EXPECT_EQ(record.sha256, sha);
    EXPECT_EQ(record.blob, fmt::format("{}/{}.norvanb", notebook_id, sha));
    EXPECT_EQ(record.archived_at, "2026-03-07T12:00:00Z");
    EXPECT_EQ(record.modified,
              platform::format_unix_nanos(sys_time<nanoseconds>(kStart - hours(1))));
    // The body is the checked copy: a SQLite database of the notebook.
    EXPECT_EQ(request.body.rfind("SQLite format 3", 0), 0u);
    const auto header = [&](const char* name) {
      auto it = request.headers.find(name);
      return it == request.headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("Authorization"), "Bearer storage-token");
    EXPECT_EQ(header("x-ms-version"), "2023-11-03");
    EXPECT_EQ(header("x-ms-date"), "Sat, 07 Mar 2026 12:00:00 GMT");
    EXPECT_EQ(header("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(header("If-None-Match"), "*");
    EXPECT_EQ(header("Content-Type"), "application/vnd.sqlite3");
    EXPECT_EQ(header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(header("x-ms-meta-norvasha256"), sha);
    EXPECT_EQ(header("x-ms-meta-norvaarchivedat"), "2026-03-07T12:00:00Z");
    EXPECT_EQ(header("x-ms-meta-norvaversion"), "0.1.0");
    // The test server reads "%XX" in header values back to bytes ("+" stays): the encoded forms
    // themselves are checked below.
    EXPECT_EQ(header("x-ms-meta-norvaarchivedby"), "ann@example.com");
    EXPECT_EQ(header("x-ms-meta-norvanotebookname"),
              notebook_id == loan ? "Loan+1042+(Smith+&+Co)" : "Other");
  }

  // Nothing changed: nothing is sent. A mere touch re-exports the same content: unchanged, with
  // the new stamp recorded and still nothing sent.
  EXPECT_EQ(detail(id, token()), "done: archived 0 to `notebooks`; 2 unchanged");
  touch(other, minutes(30));
  EXPECT_EQ(detail(id, token()), "done: archived 0 to `notebooks`; 2 unchanged");
  EXPECT_EQ(blobs.seen().size(), 2u);
  EXPECT_EQ(read_archived_map(*state(archived_key(id))).at(other).modified,
            platform::format_unix_nanos(sys_time<nanoseconds>(kStart - minutes(30))));
}

// The copy is made and hashed on the blocking pool of the addon's run time. A run time that
// has stopped runs no task: the notebook fails with the task's failure, is not held back, and
// the next firing, with a run time that runs, archives it.
TEST_F(ArchiveJobTest, TheCopyIsMadeAndHashedOnTheBlockingPool) {
  notebook("Loan");
  const std::string id = job_to();
  std::shared_ptr<dispatch::Runtime> runtime = dispatch::attach_runtime();
  runtime->shutdown();  // still attached, but its pools take no more work
  const std::string stopped = detail(id, token());
  const std::string head =
      "failed: archived 0 to `notebooks`; 1 failed, first: Loan: export task "
      "failed: task ";
  EXPECT_TRUE(stopped.starts_with(head) && stopped.ends_with(" was cancelled")) << stopped;
  EXPECT_TRUE(blobs.seen().empty());
  EXPECT_FALSE(state(held_key(id)).has_value());
  runtime.reset();
  dispatch::detach_runtime();

  runtime = dispatch::attach_runtime();
  EXPECT_EQ(detail(id, token()), "done: archived 1 to `notebooks`");
  EXPECT_EQ(blobs.seen().size(), 1u);
  runtime.reset();
  dispatch::detach_runtime();
}

TEST(ArchiveMetadata, FormUrlencoding) {
  EXPECT_EQ(form_urlencode("Loan 1042 (Smith & Co)"), "Loan+1042+%28Smith+%26+Co%29");
  EXPECT_EQ(form_urlencode("ann@example.com"), "ann%40example.com");
  EXPECT_EQ(form_urlencode("a*b-c.d_e~f/\xc3\xa9"), "a*b-c.d_e%7Ef%2F%C3%A9");
}

TEST_F(ArchiveJobTest, DecisionsAndTokens) {
  notebook("Quiet", hours(2));
  notebook("Busy", minutes(3));
  notebook("Future", -minutes(1));
  // The window is clamped to a day for the decision; the summary prints the setting.
  const std::string slow = job_to("notebooks", 5000);
  EXPECT_EQ(detail(slow, token()),
            "done: archived 0 to `notebooks`; 3 changed in the last 5000 min, archived once quiet");
  // No access at all, or the host's reason.
  const std::string quick = job_to("notebooks", 10);
  work_queue::JobCredentials none;
  EXPECT_EQ(detail(quick, none),
            "skipped: no Azure Storage access: Microsoft 365 is not signed in; connect in "
            "Settings \u2192 Connected systems");
  none.storage_unavailable = "the sign-in was cancelled";
  EXPECT_EQ(detail(quick, none), "skipped: no Azure Storage access: the sign-in was cancelled");
  // 359 s left is 299 s usable: too short, and nothing else happened.
  EXPECT_EQ(detail(quick, token(359)),
            "skipped: the Azure Storage token has about 4 min left, too little to start an upload; "
            "the next firing asks for a fresh one");
  EXPECT_TRUE(blobs.seen().empty());
  // 360 s left is enough; a token without expiry counts 1800 s.
  EXPECT_EQ(detail(quick, token(360)),
            "done: archived 1 to `notebooks`; 2 changed in the last 10 min, archived once quiet");
  notebook("Later", hours(3));
  EXPECT_EQ(detail(quick, token(std::nullopt)),
            "done: archived 1 to `notebooks`; 1 unchanged; 2 changed in the last 10 min, archived "
            "once quiet");
}

TEST_F(ArchiveJobTest, AtMostTwentyUploadsARun) {
  for (int i = 0; i < 21; ++i) notebook(fmt::format("N{}", i));
  const std::string id = job_to();
  EXPECT_EQ(detail(id, token()), "done: archived 20 to `notebooks`; 1 more next firing");
  EXPECT_EQ(blobs.seen().size(), 20u);
}

TEST_F(ArchiveJobTest, AnswersOfTheBlobService) {
  const struct {
    std::vector<Answer> answers;
    std::string detail;
  } cases[] = {
      {{{412, ""}, {409, "BlobAlreadyExists"}}, "done: archived 2 to `notebooks`"},
      {{{401, ""}},
       "failed: archived 0 to `notebooks`; 1 failed, first: A: Azure Storage rejected the sign-in "
       "token; if this repeats, sign in to Microsoft 365 again; stopped there, since every other "
       "notebook would be refused the same way"},
      {{{403, "AuthorizationPermissionMismatch"}},
       "failed: archived 0 to `notebooks`; 1 failed, first: A: Azure Storage refused the upload "
       "(AuthorizationPermissionMismatch): the signed-in account needs a data role on container "
       "`notebooks`, such as Storage Blob Data Contributor. Owner or Contributor alone is not "
       "enough, and a new assignment can take a few minutes; stopped there, since every other "
       "notebook would be refused the same way"},
      {{{404, "ContainerNotFound"}},
       "failed: archived 0 to `notebooks`; 1 failed, first: A: container `notebooks` does not "
       "exist in that storage account; stopped there, since every other notebook would be "
       "refused the same way"},
      {{{500, "InternalError"}, {429, ""}},
       "failed: archived 0 to `notebooks`; 2 failed, first: A: Azure Storage answered HTTP 500 "
       "Internal Server Error (InternalError)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    norva::testing::TempDir fresh;
    open_kit(fresh.path());
    // Two notebooks of one name, so the first failure names it whichever is listed first.
    notebook("A", hours(2));
    notebook("A", hours(1));
    blobs.script(c.answers);
    const std::string id = job_to();
    EXPECT_EQ(detail(id, token()), c.detail);
    // Retried failures are not held back.
    EXPECT_FALSE(state(held_key(id)).has_value());
  }
}

TEST_F(ArchiveJobTest, HeldBackUntilChangedOrADayLater) {
  const std::string a = notebook("A", hours(2));
  const std::string id = job_to();
  blobs.script({{400, "InvalidBlobOrBlock"}});
  EXPECT_EQ(detail(id, token()),
            "failed: archived 0 to `notebooks`; 1 failed, first: A: Azure Storage answered HTTP "
            "400 Bad Request (InvalidBlobOrBlock)");
  const HeldMap held = read_held_map(*state(held_key(id)));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.at(a).held_at_ms, duration_cast<milliseconds>(kStart.time_since_epoch()).count());
  // Unchanged and within a day: held back, not sent again.
  EXPECT_EQ(detail(id, token()),
            "done: archived 0 to `notebooks`; 1 held back until changed, first: A: Azure Storage "
            "answered HTTP 400 Bad Request (InvalidBlobOrBlock)");
  EXPECT_EQ(blobs.seen().size(), 1u);
  // A day later it is tried again, and its hold goes once it is archived.
  env->set_now(kStart + hours(25));
  const runtime_state::Job stored = *kit->runtime_state().select_job(id);
  EXPECT_EQ(run_archive_job(*kit, stored, token(std::nullopt)).detail, "archived 1 to `notebooks`");
  EXPECT_EQ(*state(held_key(id)), "{}");
}

TEST_F(ArchiveJobTest, ADestinationEditedDuringTheRunStopsIt) {
  notebook("A");
  notebook("B");
  const std::string id = job_to();
  blobs.before_answer = [&] {
    runtime_state::JobUpdate update;
    update.id = id;
    update.name = "Archive";
    update.config_json = R"({"accountUrl":"https://elsewhere.example","container":"notebooks"})";
    update.interval_minutes = 60;
    update.enabled = true;
    update.updated_at = "2026-03-07T12:00:00.000Z";
    kit->runtime_state().update_job(update);
  };
  EXPECT_EQ(detail(id, token()),
            "done: archived 1 to `notebooks`; stopped: the job's destination changed, and the "
            "next firing archives there");
  EXPECT_EQ(blobs.seen().size(), 1u);
  EXPECT_FALSE(state(archived_key(id)).has_value());
}

TEST_F(ArchiveJobTest, SettingsMapsAndScratch) {
  const struct {
    std::string config;
    std::string error;
  } refused[] = {
      {R"({"quietMinutes":2.5})", "invalid job config: invalid number"},
      {R"({"container":"notebooks"})", "the job has no storage account URL configured"},
      {R"({"accountUrl":"https://a.example","container":"No"})",
       "`No` is not a valid container name: 3-63 lowercase letters, digits and single hyphens"},
  };
  for (const auto& c : refused) {
    const std::string id = job(c.config);
    try {
      run(id, token());
      ADD_FAILURE() << c.config;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }

  // Unreadable stored maps are kept aside before the run writes them.
  const std::string a = notebook("A");
  const std::string id = job_to();
  kit->runtime_state().upsert_runtime_state_value(archived_key(id), "[not a map",
                                                  "2026-03-07T11:00:00.000Z");
  kit->runtime_state().upsert_runtime_state_value(held_key(id), R"({"x":{"modified":"1"}})",
                                                  "2026-03-07T11:00:00.000Z");
  EXPECT_EQ(detail(id, token()), "done: archived 1 to `notebooks`");
  EXPECT_EQ(*state(archived_key(id) + ".unreadable"), "[not a map");
  EXPECT_EQ(read_archived_map(*state(archived_key(id))).count(a), 1u);
  // The held map was never written, so its text stays as it was.
  EXPECT_EQ(*state(held_key(id)), R"({"x":{"modified":"1"}})");

  // The scratch folder keeps entries of the last hour only.
  const fs::path scratch = archive_scratch_dir();
  fs::create_directories(scratch / "old-attempt");
  fs::create_directories(scratch / "new-attempt");
  const auto set_time = [](const fs::path& p, sys_seconds at) {
    const timespec times[2] = {{at.time_since_epoch().count(), 0},
                               {at.time_since_epoch().count(), 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  set_time(scratch / "old-attempt", kStart - hours(2));
  set_time(scratch / "new-attempt", kStart - minutes(30));
  EXPECT_EQ(detail(id, token()), "done: archived 0 to `notebooks`; 1 unchanged");
  EXPECT_FALSE(fs::exists(scratch / "old-attempt"));
  EXPECT_TRUE(fs::exists(scratch / "new-attempt"));
  fs::remove_all(scratch / "new-attempt");
  struct stat st {};
  ASSERT_EQ(::lstat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace norva::notebook_archive
