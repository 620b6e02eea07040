/*
 * Copies notebooks that have gone quiet into an Azure Storage container and reports the run as a
 * status with a detail text. run_archive_job checks the config and credentials, then hands over to
 * an ArchiveRun, whose run() passes over notebooks that need no upload now and calls upload() for
 * the rest. upload() snapshots a notebook into a scratch folder, hashes the copy and PUTs it, then
 * ends in succeeded() or failed() unless the token has too little time left. Both maintain two
 * maps, archived and held back, loaded before the loop and stored under the job's id. Writes to
 * them go through save(), which rereads the job and stops the run once its destination has
 * changed.
 */
#include "norva-notebook-archive/src/archive_job.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norva-crypto/src/hash.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/probe.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-archive/src/destination.hpp"
#include "norva-notebook-archive/src/records.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::notebook_archive {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

constexpr int64_t kScratchMaxAgeSeconds = 3600;
// 24 hours: after that a held back notebook is tried again even if its file has not changed.
constexpr int64_t kHoldMs = 86'400'000;
constexpr int64_t kMaxQuietMinutes = 1440;
// Counts calls of upload() in one run, so failures and copies that turn out to be unchanged use up
// the limit too.
constexpr size_t kMaxAttempts = 20;
constexpr int64_t kMaxUsableSeconds = 1800;
// With less usable token time than this no upload starts; the notebook counts as "more next
// firing" and is not marked as failed.
constexpr int64_t kMinUploadSeconds = 300;
// One MiB: both the read size for hashing and the unit of the size-limit message, where
// 5,242,880,000 bytes come out as 5000 MiB.
constexpr uint64_t kPiece = 1'048'576;
constexpr uint64_t kMaxUploadBytes = 5'242'880'000;
constexpr std::string_view kDestinationChanged =
    "stopped: the job's destination changed, and the next firing archives there";
constexpr std::string_view kNotSignedIn =
    "Microsoft 365 is not signed in; connect in Settings \u2192 Connected systems";

int64_t to_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// The token time an upload may use: to the expiry less a minute, 0 to 1800 s; 1800 s without one.
int64_t usable_seconds(const work_queue::StorageCredential& token,
                       std::chrono::system_clock::time_point now) {
  if (!token.expires_at_ms) return kMaxUsableSeconds;
  const int64_t left_ms = *token.expires_at_ms - to_ms(now);
  // The minute taken off ends an upload before the token does. A token with 400 s left gives 340;
  // one with 30 s left gives -30, which the clamp turns into 0; 1860 s or more gives 1800.
  const int64_t usable = left_ms / 1000 - 60;
  return std::clamp<int64_t>(usable, 0, kMaxUsableSeconds);
}

// The file's modification time in nanoseconds since the epoch, or none when it cannot be read.
std::optional<int64_t> modified_nanos(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The id becomes both a file name in the scratch folder and the first segment of the blob name, so
// separators and dots are refused: an id such as "../x" would otherwise lead out of the folder.
bool usable_blob_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The scratch folder, made with mode 0700 when missing; an error text when it is a link, no
// folder or not this user's.
std::optional<std::string> prepare_scratch(const fs::path& dir) {
  // An existing entry is no error here, but it may be something other than a folder or belong to
  // another user, so the checks below run in both cases.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fmt::format("scratch directory: {}", std::strerror(errno));
  }
  struct stat st {};
  // lstat looks at the entry itself. With stat, a link to a folder of this user's would pass the
  // test below.
  if (::lstat(dir.c_str(), &st) != 0)
    return fmt::format("scratch directory: {}", std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fmt::format("scratch directory: {} is not a folder of this user's own", dir.string());
  }
  return std::nullopt;
}

// Removes every entry of the scratch folder older than an hour, links included as links.
void clean_scratch(const fs::path& dir, std::chrono::system_clock::time_point start) {
  // A returned text means the folder was refused, so nothing in it is removed.
  if (prepare_scratch(dir)) return;
  // In seconds, to compare with st_mtim: a start at 10000 gives 6400, and entries last modified
  // before that go. An hour is twice the longest upload deadline of 1800 s, which leaves room for
  // a folder that another run is still using.
  const int64_t cutoff = to_ms(start) / 1000 - kScratchMaxAgeSeconds;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (static_cast<int64_t>(st.st_mtim.tv_sec) < cutoff) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);  // a link is removed, never followed
    }
  }
}

// The "x-ms-error-code" value when it holds only visible ASCII and tabs.
std::optional<std::string> error_code_of(const inference::HttpResponse& response) {
  std::optional<std::string> code = response.header("x-ms-error-code");
  if (!code || code->empty()) return std::nullopt;
  // The code goes into the run's detail: it carries back no token.
  code = response.redact(std::move(*code));
  // The test runs on the redacted text. A code that fails it is treated as absent, so the status
  // alone then decides how the answer is handled.
  const bool visible = std::all_of(code->begin(), code->end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c < 0x7f);
  });
  return visible ? code : std::nullopt;
}

// How a step of an upload on the blocking pool failed: the step itself (its error's text), or
// the task that was to run it, which did not complete (the run time stopped before it ran, or
// it ended without a result).
struct StepFailed {
  std::string message;
};
struct TaskFailed {
  std::string message;
};

// A step that reads or writes a whole notebook copy, on the blocking pool when the run time is
// there (on this thread otherwise). A failed task is "{task} task failed: {}".
template <class T, class F>
std::variant<T, StepFailed, TaskFailed> blocking_step(std::string_view task, F step) {
  // Catches the step's own exceptions inside the task, so they come back as StepFailed and a
  // BlockingTaskError is left to mean that the task itself failed. Callers depend on the
  // difference: a failed task does not hold a notebook back.
  const auto guarded = [&step]() -> std::variant<T, StepFailed, TaskFailed> {
    try {
      return step();
    } catch (const std::exception& e) {
      return StepFailed{chain_text(e)};
    }
  };
  if (!dispatch::current_runtime()) return guarded();
  try {
    return dispatch::run_blocking(guarded);
  } catch (const dispatch::BlockingTaskError& e) {
    return TaskFailed{fmt::format("{} task failed: {}", task, e.what())};
  }
}

// One run's view and counts.
class ArchiveRun {
 public:
  // Keeps the job by reference, so the job must outlive the run. container_ is the trimmed name
  // for messages, while config_.container stays as configured because save() compares it with the
  // stored config.
  ArchiveRun(sdk::NorvaKit& kit, const runtime_state::Job& job, const ArchiveConfig& config,
             std::string container_url, const work_queue::StorageCredential& token)
      : kit_(kit),
        job_(job),
        config_(config),
        container_url_(std::move(container_url)),
        container_(json::trim_unicode(config.container)),
        token_(token),
        start_(kit.env().now()) {}

  work_queue::JobRunOutcome run() {
    const fs::path scratch = archive_scratch_dir();
    clean_scratch(scratch, start_);
    // A negative setting counts as 0 and a day is the most. The bound also keeps the conversion to
    // nanoseconds below far inside int64_t: 1440 minutes are 86,400,000,000,000 ns.
    const int64_t quiet = std::clamp<int64_t>(config_.quiet_minutes, 0, kMaxQuietMinutes);

    const std::vector<notebooks::NotebookSummary> listing =
        notebooks::NotebooksService(kit_).list();
    runtime_state::RuntimeStateStore& store = kit_.runtime_state();
    archived_ = read_map<ArchivedMap>(store, archived_key(job_.id), read_archived_map,
                                      archived_unreadable_);
    held_ = read_map<HeldMap>(store, held_key(job_.id), read_held_map, held_unreadable_);

    const int64_t start_ns =
        std::chrono::duration_cast<nanoseconds>(start_.time_since_epoch()).count();
    const int64_t quiet_ns = quiet * 60 * 1'000'000'000;
    // The order of the tests matters: notebooks that are running, unchanged, held back or recently
    // changed are sorted out first, so they never use up the attempt limit or get counted as
    // waiting for the next firing.
    for (const notebooks::NotebookSummary& entry : listing) {
      if (stopped_) break;
      const std::optional<int64_t> modified = modified_nanos(entry.db_path);
      if (!modified) continue;
      // The time is read before the copy is made. If the notebook is written to during the upload,
      // its file time no longer matches the stored stamp and a later run looks at it again.
      const std::string stamp =
          platform::format_unix_nanos(std::chrono::sys_time<nanoseconds>(nanoseconds(*modified)));
      if (entry.running_workflow) {
        ++running_;
        continue;
      }
      // Equal stamps settle it without opening the file. A changed stamp is no proof of changed
      // content, which upload() checks by hash.
      if (auto it = archived_.find(entry.id);
          it != archived_.end() && it->second.modified == stamp) {
        ++unchanged_;
        continue;
      }
      // A hold applies only to the file state that failed and only for 24 hours; a new
      // modification time or the passing of that time lets the notebook through.
      if (auto it = held_.find(entry.id); it != held_.end() && it->second.modified == stamp &&
                                          to_ms(start_) - it->second.held_at_ms < kHoldMs) {
        ++held_back_;
        if (!first_held_) first_held_ = fmt::format("{}: {}", entry.name, it->second.reason);
        continue;
      }
      // The first test covers a write made after the run began, which would slip through with a
      // quiet time of 0. With 10 minutes, a file changed 9 minutes before the start waits and one
      // changed exactly 10 minutes before goes on.
      if (*modified > start_ns || start_ns - *modified < quiet_ns) {
        ++changed_;
        continue;
      }
      if (attempts_ >= kMaxAttempts) {
        ++more_;
        continue;
      }
      // Measured from the start of the run, so it gives the same result for every notebook.
      // upload() measures again with the current time, since earlier uploads and the hashing take
      // time from the token.
      const int64_t usable = usable_seconds(token_, start_);
      if (usable < kMinUploadSeconds) {
        ++more_;
        short_token_minutes_ = usable / 60;
        continue;
      }
      ++attempts_;
      upload(scratch, entry, stamp);
    }
    return outcome();
  }

 private:
  // A missing value gives an empty map. So does one that does not parse, but its text is handed
  // out in unreadable for save() to keep. With an empty archived map notebooks look new again, and
  // those already stored are recognised by the answer to the upload.
  template <class Map, class Reader>
  Map read_map(runtime_state::RuntimeStateStore& store, const std::string& key, Reader reader,
               std::optional<std::string>& unreadable) {
    const std::optional<std::string> text = store.get_runtime_state_value(key);
    if (!text) return {};
    try {
      return reader(*text);
    } catch (const std::exception&) {
      unreadable = *text;
      return {};
    }
  }

  // The outcome of one failed notebook: its message, whether it is held back, whether the run
  // stops.
  struct Failure {
    std::string message;
    // Failures are built as {message, hold, stop} in this order, so {text, true} holds the
    // notebook back and {text} alone leaves it to be tried at the next firing.
    bool hold = false;
    bool stop = false;
  };

  // Makes one attempt at a notebook. The stamp is the file time that run() read, and it is stored
  // with the result whether the notebook is archived or held back.
  void upload(const fs::path& scratch, const notebooks::NotebookSummary& entry,
              const std::string& stamp) {
    if (!usable_blob_id(entry.id)) {
      return failed(
          entry, stamp,
          {"its id cannot be used in a blob name; re-import it to give it a new one", true});
    }
    // A fresh folder for each attempt keeps copies of the same notebook by overlapping runs apart.
    const fs::path attempt = scratch / kit_.env().new_uuid();
    std::error_code made;
    fs::create_directories(attempt, made);
    if (made) return failed(entry, stamp, {"scratch directory: " + made.message()});
    // Removes the attempt's folder on each return below. It lives until the function ends, so the
    // copy is still there while the PUT sends it.
    struct Remove {
      fs::path path;
      ~Remove() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    } remove{attempt};

    const fs::path copy = attempt / entry.id;
    fs::path source;
    try {
      // The registry object is destroyed at the end of this try block, before the long copy
      // begins; only the path is carried out.
      notebooks::LockedRegistry registry(kit_);
      source = registry->notebook_copy_source(entry.id).path;
    } catch (const std::exception& e) {
      return failed(entry, stamp, {"export failed: " + chain_text(e), true});
    }
    const auto snapshot = blocking_step<std::monostate>("export", [&] {
      notebooks::snapshot_notebook_file(entry.id, source, copy, kit_.env());
      return std::monostate();
    });
    // A task that did not complete says nothing about the notebook, so there is no hold. A refused
    // export, below, is put down to the notebook and holds it back.
    if (const auto* task = std::get_if<TaskFailed>(&snapshot)) {
      return failed(entry, stamp, {task->message});
    }
    if (const auto* refused = std::get_if<StepFailed>(&snapshot)) {
      return failed(entry, stamp, {"export failed: " + refused->message, true});
    }
    auto digest = blocking_step<CopyDigest>("hash", [&] { return hash_notebook_copy(copy); });
    if (const auto* task = std::get_if<TaskFailed>(&digest)) {
      return failed(entry, stamp, {task->message});
    }
    if (const auto* refused = std::get_if<StepFailed>(&digest)) {
      return failed(entry, stamp, {"reading the export: " + refused->message});
    }
    const CopyDigest hashed = std::get<CopyDigest>(std::move(digest));
    // The file time moved but the content is what was last archived, so only the stamp is
    // refreshed. The next run then passes over the notebook without copying and hashing it again.
    if (auto it = archived_.find(entry.id);
        it != archived_.end() && it->second.sha256 == hashed.sha256) {
      it->second.modified = stamp;
      ++unchanged_;
      return succeeded(entry);
    }
    if (hashed.length > kMaxUploadBytes) {
      return failed(entry, stamp,
                    {fmt::format("the export is {} MiB, over the {} MiB single-upload limit",
                                 hashed.length / kPiece, kMaxUploadBytes / kPiece),
                     true});
    }
    // Taken after the copy and the hash, which may have been slow. The same moment serves for the
    // remaining token time, the request's date and the archive record.
    const auto upload_time = kit_.env().now();
    const int64_t usable = usable_seconds(token_, upload_time);
    if (usable < kMinUploadSeconds) {
      ++more_;
      short_token_minutes_ = usable / 60;
      return;
    }
    // The hash in the name gives each content its own blob: changed content goes beside the
    // earlier blob and unchanged content meets the existing one.
    const std::string blob = fmt::format("{}/{}.norvanb", entry.id, hashed.sha256);
    const std::string archived_at = platform::format_utc_seconds(upload_time);

    inference::ExtraCaClient client;
    try {
      client = inference::build_extra_ca_http_client(std::string(sdk::user_agent()),
                                                     inference::process_extra_ca_bundle(),
                                                     platform::process_environment(), kit_.env());
    } catch (const std::exception& e) {
      return failed(entry, stamp, {e.what()});
    }
    inference::HttpRequest request;
    request.url = fmt::format("{}/{}/{}", container_url_, inference::encode_path_segment(entry.id),
                              inference::encode_path_segment(hashed.sha256 + ".norvanb"));
    // "If-None-Match: *" lets the PUT create a blob but never overwrite one. The notebook name is
    // free text, so it is encoded to plain ASCII before it goes into a header.
    request.headers = {
        {"Authorization", "Bearer " + token_.access_token, true},
        {"x-ms-version", "2023-11-03"},
        {"x-ms-date", platform::format_http_date(upload_time)},
        {"x-ms-blob-type", "BlockBlob"},
        {"If-None-Match", "*"},
        {"Content-Type", "application/vnd.sqlite3"},
        {"x-ms-meta-norvanotebookid", entry.id},
        {"x-ms-meta-norvanotebookname", form_urlencode(entry.name)},
        {"x-ms-meta-norvasha256", hashed.sha256},
        {"x-ms-meta-norvaarchivedat", archived_at},
        {"x-ms-meta-norvaversion", "0.1.0"},
    };
    if (token_.account) {
      request.headers.push_back({"x-ms-meta-norvaarchivedby", form_urlencode(*token_.account)});
    }
    request.body_file = copy.string();
    request.bare_headers = true;
    request.extra_ca_pem = client.extra_ca_pem;
    // Ends the request while the token still has its spare minute, and 1800 s after this point at
    // the latest.
    request.deadline = kit_.env().monotonic_now() + seconds(usable);

    uint16_t status = 0;
    std::optional<std::string> code;
    try {
      inference::HttpResponse response = client.client->put(request);
      status = response.status();
      code = error_code_of(response);
      (void)response.read_to_end();
    } catch (const std::exception& e) {
      return failed(entry, stamp, {"upload failed: " + chain_text(e)});
    }
    // 412 or BlobAlreadyExists means a blob of this name is there already. As the name holds the
    // hash of the content, that counts as archived, which also covers an earlier upload whose
    // answer or record was lost.
    if ((status >= 200 && status <= 299) || status == 412 || code == "BlobAlreadyExists") {
      archived_[entry.id] = ArchiveRecord{stamp, hashed.sha256, blob, archived_at};
      ++archived_count_;
      return succeeded(entry);
    }
    failed(entry, stamp, answer_failure(status, code));
  }

  // Turns a refused answer into a message and a choice: stop the run, hold the notebook back, or
  // neither. The 403 and 404 cases with a known code give more precise advice than the general
  // ones after them.
  Failure answer_failure(uint16_t status, const std::optional<std::string>& code) const {
    const std::string suffix = code ? fmt::format(" ({})", *code) : std::string();
    Failure f;
    if (status == 401) {
      f.message = fmt::format(
          "Azure Storage rejected the sign-in token{}; if this repeats, sign in to Microsoft 365 "
          "again",
          suffix);
    } else if (status == 403 && code == "AuthorizationPermissionMismatch") {
      f.message = fmt::format(
          "Azure Storage refused the upload{}: the signed-in account needs a data role on "
          "container `{}`, such as Storage Blob Data Contributor. Owner or Contributor alone is "
          "not enough, and a new assignment can take a few minutes",
          suffix, container_);
    } else if (status == 403) {
      f.message = fmt::format(
          "Azure Storage refused the upload{}: check the storage account's network rules and the "
          "signed-in account's role on container `{}`",
          suffix, container_);
    } else if (status == 404 && code == "ContainerNotFound") {
      f.message = fmt::format("container `{}` does not exist in that storage account", container_);
    } else {
      const std::string_view reason = inference::http_reason_phrase(status).value_or("");
      f.message = fmt::format("Azure Storage answered HTTP {}{}{}", status,
                              reason.empty() ? "" : " " + std::string(reason), suffix);
    }
    const std::string c = code.value_or("");
    // These answers concern the sign-in, the account, the container or the headers common to the
    // uploads, so going on to the next notebook would bring the same refusal.
    f.stop = status == 401 || status == 403 || c.starts_with("Container") ||
             c.starts_with("Account") || c == "UnsupportedHeader" || c == "InvalidHeaderValue" ||
             c == "MissingRequiredHeader";
    // Other 4xx answers are put down to this notebook, for example a 400 without one of the codes
    // above. 408, 429 and 5xx can pass by themselves, so a 503 neither holds nor stops, and the
    // next firing tries again.
    f.hold = !f.stop && status >= 400 && status <= 499 && status != 408 && status != 429;
    return f;
  }

  // Expects archived_ to be updated already and stores it. A hold on the notebook is dropped
  // first; if that write finds the destination changed, the archive record is not written either.
  void succeeded(const notebooks::NotebookSummary& entry) {
    if (held_.erase(entry.id) > 0 &&
        !save(held_key(job_.id), write_held_map(held_), held_unreadable_)) {
      return;
    }
    save(archived_key(job_.id), write_archived_map(archived_), archived_unreadable_);
  }

  // Counts the failure and keeps the first message for the outcome. The hold is dated now, not at
  // the start of the run, so its 24 hours begin with the failure.
  void failed(const notebooks::NotebookSummary& entry, const std::string& stamp,
              const Failure& failure) {
    ++failed_;
    if (!first_failed_) first_failed_ = fmt::format("{}: {}", entry.name, failure.message);
    if (failure.hold) {
      held_[entry.id] = HeldBack{stamp, failure.message, to_ms(kit_.env().now())};
      if (!save(held_key(job_.id), write_held_map(held_), held_unreadable_)) return;
    }
    if (failure.stop) {
      stopped_ = true;
      stopped_refused_ = true;
    }
  }

  // Writes a map while the job still points where this run started; false (and the run stops)
  // when it does not. A stored text that did not read is kept aside under "{key}.unreadable"
  // before the first write replaces it.
  bool save(const std::string& key, const std::string& text,
            std::optional<std::string>& unreadable) {
    runtime_state::RuntimeStateStore& store = kit_.runtime_state();
    bool same = false;
    if (const std::optional<runtime_state::Job> now = store.select_job(job_.id)) {
      try {
        const ArchiveConfig stored = read_archive_config(now->config_json);
        // The maps are keyed by job and an archive record does not name its destination, so a
        // record written after a change would make the notebook look archived at the new place.
        // Only the account URL and container count; a job that is gone or whose config does not
        // parse also stops the run.
        same = stored.account_url == config_.account_url && stored.container == config_.container;
      } catch (const std::exception&) {
        same = false;
      }
    }
    if (!same) {
      stopped_ = true;
      stopped_destination_ = true;
      return false;
    }
    const std::string when = platform::format_utc_millis(kit_.env().now());
    if (unreadable) {
      sdk::log_warn("archive", "the stored value of {} did not read; kept aside as {}.unreadable",
                    key, key);
      store.upsert_runtime_state_value(key + ".unreadable", *unreadable, when);
      // Cleared only once the copy is stored, so the old text is set aside a single time and later
      // writes of this map leave it alone.
      unreadable.reset();
    }
    store.upsert_runtime_state_value(key, text, when);
    return true;
  }

  // Builds the result from the counts. "skipped" is used only when the short token left the run
  // with no archive and no failure; otherwise the waiting notebooks appear as "more next firing",
  // and a single failure makes the whole run "failed".
  work_queue::JobRunOutcome outcome() const {
    if (short_token_minutes_ && archived_count_ == 0 && failed_ == 0) {
      return {"skipped",
              fmt::format("the Azure Storage token has about {} min left, too little to start an "
                          "upload; the next firing asks for a fresh one",
                          *short_token_minutes_)};
    }
    // This part is present even at 0, so the detail is never empty: "archived 2 to `backup`; 3
    // unchanged; 1 more next firing".
    std::vector<std::string> parts = {
        fmt::format("archived {} to `{}`", archived_count_, container_)};
    if (unchanged_ > 0) parts.push_back(fmt::format("{} unchanged", unchanged_));
    if (changed_ > 0) {
      parts.push_back(fmt::format("{} changed in the last {} min, archived once quiet", changed_,
                                  config_.quiet_minutes));
    }
    if (running_ > 0) parts.push_back(fmt::format("{} with a run in progress", running_));
    if (more_ > 0) parts.push_back(fmt::format("{} more next firing", more_));
    if (failed_ > 0) {
      parts.push_back(
          fmt::format("{} failed, first: {}", failed_, first_failed_.value_or("unknown")));
    }
    if (held_back_ > 0) {
      parts.push_back(fmt::format("{} held back until changed, first: {}", held_back_,
                                  first_held_.value_or("unknown")));
    }
    if (stopped_destination_) parts.emplace_back(kDestinationChanged);
    if (stopped_refused_) {
      parts.emplace_back("stopped there, since every other notebook would be refused the same way");
    }
    return {failed_ > 0 ? "failed" : "done", fmt::format("{}", fmt::join(parts, "; "))};
  }

  sdk::NorvaKit& kit_;
  const runtime_state::Job& job_;
  ArchiveConfig config_;
  std::string container_url_;
  std::string container_;
  work_queue::StorageCredential token_;
  std::chrono::system_clock::time_point start_;
  ArchivedMap archived_;
  HeldMap held_;
  // Stored texts that did not parse, set by read_map() and cleared by save(); each belongs to the
  // map of the same name.
  std::optional<std::string> archived_unreadable_;
  std::optional<std::string> held_unreadable_;
  size_t attempts_ = 0;
  uint64_t archived_count_ = 0, unchanged_ = 0, changed_ = 0, running_ = 0, more_ = 0, failed_ = 0,
           held_back_ = 0;
  std::optional<std::string> first_failed_;
  std::optional<std::string> first_held_;
  // Set once the token has under 300 usable seconds, in whole minutes rounded down: 299 s gives 4.
  std::optional<int64_t> short_token_minutes_;
  // Ends the loop in run() before the next notebook. The two flags below record why, and outcome()
  // turns them into text.
  bool stopped_ = false;
  bool stopped_destination_ = false;
  bool stopped_refused_ = false;
};

}  // namespace

// Reads the file piece by piece, so memory use stays at one MiB whatever the size of the notebook.
// The length is the sum of the bytes hashed, so it belongs to exactly the content the digest
// describes. An empty file gives length 0 and the digest of no data.
CopyDigest hash_notebook_copy(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  crypto::Sha256Stream stream;
  std::vector<char> buffer(kPiece);
  uint64_t length = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before it delivered data; the same read is simply made again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may overwrite errno, so the cause of the failed read is kept first.
      const int saved = errno;
      ::close(fd);
      throw std::runtime_error(std::strerror(saved));
    }
    if (got == 0) break;
    stream.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
    length += static_cast<uint64_t>(got);
  }
  ::close(fd);
  const crypto::Sha256Digest digest = stream.finish();
  std::string hex;
  // Two digits for each byte, so 10 becomes "0a" and the text is always 64 characters long.
  for (const uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return {hex, length};
}

// Works on bytes, not characters: "Q1 plan/é" in UTF-8 becomes "Q1+plan%2F%C3%A9". A literal plus
// sign turns into %2B, so it stays distinct from a space.
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // char may be signed; without the cast a byte from 0x80 up would be formatted as a negative
    // number.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

fs::path archive_scratch_dir() {
  // The user id in the name gives each user a separate folder under a shared temp directory, such
  // as norva-archive-1000.
  return fs::temp_directory_path() / fmt::format("norva-archive-{}", ::getuid());
}

// Checks the config before the credentials, so a bad config is refused even when nobody is signed
// in. Missing storage access only skips the firing.
work_queue::JobRunOutcome run_archive_job(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                          const work_queue::JobCredentials& credentials) {
  ArchiveConfig config;
  try {
    config = read_archive_config(json::is_blank(job.config_json) ? "{}" : job.config_json);
  } catch (const std::exception& e) {
    // The code after each refuse call relies on it not returning: the std::get<std::string> at the
    // end is valid only when the destination check gave a URL.
    work_queue::refuse(fmt::format("invalid job config: {}", e.what()));
  }
  if (json::is_blank(config.account_url)) {
    work_queue::refuse("the job has no storage account URL configured");
  }
  auto checked = check_archive_container_name(config.account_url, config.container);
  if (auto* refusal = std::get_if<DestinationRefusal>(&checked)) {
    work_queue::refuse(refusal->message);
  }
  if (!credentials.storage) {
    return {"skipped",
            fmt::format("no Azure Storage access: {}",
                        credentials.storage_unavailable.value_or(std::string(kNotSignedIn)))};
  }
  return ArchiveRun(kit, job, config, std::get<std::string>(checked), *credentials.storage).run();
}

}  // namespace norva::notebook_archive
