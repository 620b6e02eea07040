/*
 * Keeps one process-wide set of the notebook references being ingested and hands out marks that
 * remove their entry when destroyed. Claims go through a single insert that tests and adds under
 * one lock, so of two callers with the same reference only one succeeds. A caller can be refused
 * at once, or poll until a deadline. References are compared as exact text.
 */
#include "norva-notebooks/src/processing/ingest_registry.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::notebooks {

namespace {

class IngestingSet {
 public:
  bool insert(std::string_view notebook_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return notebooks_.emplace(notebook_id).second;
  }
  void erase(std::string_view notebook_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    notebooks_.erase(std::string(notebook_id));
  }
  bool contains(std::string_view notebook_id) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return notebooks_.contains(std::string(notebook_id));
  }
  bool empty() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return notebooks_.empty();
  }

 private:
  Mutex mutex_;
  std::unordered_set<std::string> notebooks_ GUARDED_BY(mutex_);
};

IngestingSet& ingesting() {
  // Never destroyed, so a mark released late in shutdown still finds the set.
  static NoDestructor<IngestingSet> set;
  return *set;
}

}  // namespace

std::string concurrent_ingest_text(std::string_view notebook_id) {
  return fmt::format(
      "notebook `{}` is already being processed \u2014 concurrent ingest into the same notebook "
      "is refused; retry once the current pass finishes",
      notebook_id);
}

IngestMark::IngestMark(IngestMark&& other) noexcept
    : notebook_id_(std::move(other.notebook_id_)), held_(other.held_) {
  // The source gives up its claim; otherwise its destructor would erase the entry while the new
  // owner still runs.
  other.held_ = false;
}

IngestMark& IngestMark::operator=(IngestMark&& other) noexcept {
  if (this != &other) {
    // Frees the entry held so far, which would otherwise stay in the set once its id is
    // overwritten.
    release();
    notebook_id_ = std::move(other.notebook_id_);
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

IngestMark::~IngestMark() { release(); }

void IngestMark::release() noexcept {
  if (!held_) return;
  held_ = false;
  ingesting().erase(notebook_id_);
}

IngestMark begin_ingest(std::string_view notebook_id) {
  if (!ingesting().insert(notebook_id)) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   concurrent_ingest_text(notebook_id));
  }
  return IngestMark(std::string(notebook_id));
}

IngestMark wait_for_ingest(std::string_view notebook_id, platform::Env& env) {
  // The predicate never stops the wait, so the optional always holds a mark here; a timeout leaves
  // as an exception.
  return *wait_for_ingest_unless(
      notebook_id, [] { return false; }, env);
}

std::optional<IngestMark> wait_for_ingest_unless(std::string_view notebook_id,
                                                 const std::function<bool()>& stopped,
                                                 platform::Env& env) {
  using namespace std::chrono_literals;
  const auto deadline = env.monotonic_now() + 300s;
  while (true) {
    // Asked before each claim, so a stopped caller takes no mark even when the notebook is free.
    if (stopped()) return std::nullopt;
    if (mark_ingesting(notebook_id)) return IngestMark(std::string(notebook_id));
    // One last try at the deadline, which turns a still busy notebook into the refusal error.
    if (env.monotonic_now() >= deadline) return begin_ingest(notebook_id);
    env.sleep_for(500ms);
  }
}

// On true the caller owes the removal, through clear_ingesting or an IngestMark built on the
// reference.
bool mark_ingesting(std::string_view notebook_id) { return ingesting().insert(notebook_id); }

void clear_ingesting(std::string_view notebook_id) { ingesting().erase(notebook_id); }

bool is_ingesting(std::string_view notebook_id) { return ingesting().contains(notebook_id); }

bool any_ingesting() { return !ingesting().empty(); }

}  // namespace norva::notebooks
