// The run state of one Dalvo evaluation, and its binding to the evaluating thread.
//
// DalvoRunState is the one record through which the members of `norva`, of the top-level
// `browser` and the legacy globals reach the run they serve: the run context, the tools, the
// checked header, the context views, the bound parameters, the host, and what the run gathers
// (written artifacts, the document-type index, the browser part). The evaluation task builds it,
// binds it with with_run_state for exactly as long as the evaluation body runs, and drops it.
//
// Ownership: the state owns its run time, copies and tools; `host` and the shared maps of `run`
// are handles shared with the caller, only read here.
//
// Threads: a state lives on one thread, the one that evaluates its script; the binding is per
// thread, so two evaluations on two threads each see only their own state. No lock is taken: the
// fields that change (`written_artifacts`, `document_type_index`, `browser`) are touched by one
// member at a time, never while script code runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "norva-dalvo/src/params.hpp"
#include "norva-dalvo/src/roles.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe/src/doc_type/doc_type.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-recipe/src/tool.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat

namespace norva::dalvo {

// The run's own single-thread run time. Host operations block the thread that calls them and
// watch a stop token, so the run time is the evaluating thread itself: block_on runs the
// operation there with the run's stop token. The run stops when the caller's stop token is
// requested or stop() is called; the evaluation's cancel flag follows it.
//
// It also keeps the script's own time: the time since the run time was built, less the time
// spent inside block_on (waiting for the host, a tool, a model or a person), which the script's
// time limit does not count.
//
// Built and used by the evaluating thread; stop() and the cancel flag may be used from any.
class RunRuntime {
 public:
  // The script's time is read on `env`'s monotonic clock.
  explicit RunRuntime(platform::Env& env, std::stop_token caller = {});
  RunRuntime(const RunRuntime&) = delete;
  RunRuntime& operator=(const RunRuntime&) = delete;
  ~RunRuntime();

  std::stop_token stop_token() const noexcept { return stop_.get_token(); }
  // The flag the interpreter checks at each step (EvalOptions::cancel).
  const std::atomic<bool>* cancel_flag() const noexcept { return &cancelled_; }
  void stop() noexcept;

  // Runs `op` (a host operation or a tool's work, taking the run's stop token) to its end and
  // answers its result; its exception propagates unchanged.
  template <class Op>
  auto block_on(Op&& op) -> decltype(op(std::stop_token())) {
    const Waiting waiting(*this);
    return std::forward<Op>(op)(stop_.get_token());
  }

  // The time the script has taken itself: since the run time was built, less the time inside
  // block_on (an outer one only, when they nest).
  std::chrono::nanoseconds script_time() const;

 private:
  struct Waiting {
    RunRuntime& rt;
    explicit Waiting(RunRuntime& r);
    ~Waiting();
  };
  std::chrono::steady_clock::time_point now() const;

  platform::Env* env_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point waiting_since_;
  std::chrono::nanoseconds waited_{0};
  int waiting_depth_ = 0;
  std::stop_source stop_;
  std::atomic<bool> cancelled_{false};
  std::unique_ptr<std::stop_callback<std::function<void()>>> follow_;
};

// The run's browser session as the guard keeps it; the guard's own type derives from this.
class BrowserSessionSlot {
 public:
  virtual ~BrowserSessionSlot() = default;
  // Closes the session; `failed` says the evaluation ended in an error. Whatever closing
  // reports is ignored, so this cannot throw.
  virtual void finish_run(bool failed, std::stop_token stop) noexcept = 0;
};

// The browser part of a run: empty when the state is built.
struct BrowserRunPart {
  std::set<std::string, std::less<>> used_labels;
  std::unique_ptr<BrowserSessionSlot> session;
  uint32_t step_counter = 0;
};

// The artifact bytes one run may write in all: beyond any report, workbook or document a recipe
// makes, and a bound on a script that would fill the disk.
inline constexpr uint64_t kMaxRunArtifactBytes = uint64_t(256) << 20;

struct DalvoRunState {
  std::unique_ptr<RunRuntime> runtime;
  recipe::RecipeRunContext run;
  recipe::RecipeTools tools;
  recipe_check::DalvoHeader header;
  std::vector<ContextView> context_views;
  std::shared_ptr<chat::ChatHost> host;
  BoundParams params;

  // Changed during the run.
  std::vector<std::pair<std::string, std::string>> written_artifacts;  // (id, type), in order
  // The content bytes of those artifacts, and the most the run may write.
  uint64_t artifact_bytes = 0;
  uint64_t max_artifact_bytes = kMaxRunArtifactBytes;
  // The document-type taxonomy by name: built once, by the first member that needs it.
  std::optional<recipe::TaxonomyIndex> document_type_index;
  BrowserRunPart browser;
};

// The inputs the run road prepares and the evaluation task moves into the state.
struct RunStateInputs {
  recipe::RecipeRunContext run;
  recipe::RecipeTools tools;
  recipe_check::DalvoHeader header;
  std::vector<ContextView> context_views;
  std::shared_ptr<chat::ChatHost> host;
  BoundParams params;
};

// Builds the state around `runtime`, with everything that changes empty.
std::unique_ptr<DalvoRunState> make_run_state(std::unique_ptr<RunRuntime> runtime,
                                              RunStateInputs inputs);

// Binds `state` to the calling thread, runs `body`, restores the thread's previous binding (also
// when `body` throws) and answers what `body` answers.
template <class Body>
auto with_run_state(DalvoRunState& state, Body&& body) -> decltype(body());

// The state bound to the calling thread, or null.
DalvoRunState* bound_run_state() noexcept;
// The state bound to the calling thread; without one, DalvoError Internal "a Dalvo member was
// called outside a recipe run".
DalvoRunState& current_run_state();

namespace detail {
// Swaps the calling thread's binding with `state`; answers the previous one.
DalvoRunState* exchange_bound_state(DalvoRunState* state) noexcept;
}  // namespace detail

template <class Body>
auto with_run_state(DalvoRunState& state, Body&& body) -> decltype(body()) {
  struct Restore {
    DalvoRunState* previous;
    ~Restore() { detail::exchange_bound_state(previous); }
  } restore{detail::exchange_bound_state(&state)};
  return std::forward<Body>(body)();
}

}  // namespace norva::dalvo
