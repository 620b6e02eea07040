// The per-kit table of job kinds and work-item kinds. The work queue knows no kind's work: the
// addon fills the table when it opens a kit (one line per kind), and the queue reaches a kind's
// work only through it. A kind that no line supplies fails its job run or its item, never
// succeeds.
//
// Threads: any thread; the table guards itself and never holds its lock while a runner runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-platform/src/mutex.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-work-queue/src/keeper.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::work_queue {

// The sign-in material the host holds for one job run (RunNowParams, grouped).
struct MailCredential {
  std::string access_token;
  std::optional<std::string> mailbox;
};
struct StorageCredential {
  std::string access_token;
  std::optional<std::string> account;
  std::optional<int64_t> expires_at_ms;
};
struct JobCredentials {
  std::optional<MailCredential> mail;
  std::optional<StorageCredential> storage;
  std::optional<std::string> storage_unavailable;
};

// What one job run gives: its status word and summary.
struct JobRunOutcome {
  std::string status;
  std::optional<std::string> detail;
};

using JobRunner =
    std::function<JobRunOutcome(sdk::NorvaKit&, const runtime_state::Job&, const JobCredentials&)>;

// What one finished item gives: the stored result (JSON text), the notebook and run it made, and
// the intake answer `workQueue.run` carries (JSON text).
struct ItemRunOutcome {
  std::optional<std::string> result_json;
  std::optional<std::string> notebook_id;
  std::optional<std::string> run_id;
  std::optional<std::string> intake_json;
};

struct ItemKind {
  // Runs the claimed item to its end; a throw fails the item with the throw's text.
  std::function<ItemRunOutcome(sdk::NorvaKit&, const runtime_state::WorkItem&,
                               IntakeNotebookKeeper&)>
      run;
  // The dedup-key prefix that no two running items may share (the exclusive claim), or none for
  // a plain claim. A throw refuses the run.
  std::function<std::optional<std::string>(const runtime_state::WorkItem&)> exclusive_prefix;
  // Throws when the item cannot be retried (its stored request does not read).
  std::function<void(const runtime_state::WorkItem&)> check_retry;
  // The notebook an item without one already has through its kind (an earlier item's), which
  // a failed run still names.
  std::function<std::optional<std::string>(sdk::NorvaKit&, const runtime_state::WorkItem&)>
      known_notebook;
};

struct EnqueueSync1Params;
struct EnqueueParams;

// `workQueue.enqueueSync1`: the Sync1 enqueue of the lending service, answering the written
// IntakeOutcome. `workQueue.resolveRoute`: the routing rule of a queue name, answering the
// written IntakeRoute or "null".
using Sync1Enqueue = std::function<std::string(sdk::NorvaKit&, const EnqueueSync1Params&)>;
using RouteResolver = std::function<std::string(sdk::NorvaKit&, std::string_view queue)>;
// `workQueue.enqueueNotification`: the e-mail notice enqueue of document intake, answering the
// written IntakeOutcome.
using NoticeEnqueue = std::function<std::string(sdk::NorvaKit&, const EnqueueParams&)>;

class KindTable {
 public:
  void set_sync1_enqueue(Sync1Enqueue enqueue) EXCLUDES(mutex_);
  void set_route_resolver(RouteResolver resolver) EXCLUDES(mutex_);
  void set_notice_enqueue(NoticeEnqueue enqueue) EXCLUDES(mutex_);
  std::optional<NoticeEnqueue> notice_enqueue() const EXCLUDES(mutex_);
  std::optional<Sync1Enqueue> sync1_enqueue() const EXCLUDES(mutex_);
  std::optional<RouteResolver> route_resolver() const EXCLUDES(mutex_);

  void add_job_kind(std::string kind, JobRunner runner) EXCLUDES(mutex_);
  void add_item_kind(std::string kind, ItemKind item_kind) EXCLUDES(mutex_);
  std::optional<JobRunner> job_runner(std::string_view kind) const EXCLUDES(mutex_);
  std::optional<ItemKind> item_kind(std::string_view kind) const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::vector<std::pair<std::string, JobRunner>> jobs_ GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, ItemKind>> items_ GUARDED_BY(mutex_);
  std::optional<Sync1Enqueue> sync1_enqueue_ GUARDED_BY(mutex_);
  std::optional<RouteResolver> route_resolver_ GUARDED_BY(mutex_);
  std::optional<NoticeEnqueue> notice_enqueue_ GUARDED_BY(mutex_);
};

// The kit's table (a kit slot).
KindTable& kind_table(sdk::NorvaKit& kit);

}  // namespace norva::work_queue
