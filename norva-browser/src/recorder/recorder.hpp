// The recorder: what a person does in a recording browser becomes recorded steps. A page script
// (page_script.js, compiled in) runs in the isolated world "norva-recorder" of every page and
// reports trusted clicks, typing, choices and keys through the binding "__norvaRecord"; the
// recording loop picks those messages up, looks the control up in the page's accessibility
// tree, and adds the matching steps to the recording's state. It also turns a download into
// the click that started it, holds a navigation to a host outside the recording's domains for
// the person's answer, and notices when the browser closes.
//
//   RecorderStart start = co_await open_recording_session(host, policy);
//   co_await perform_browser_action(*start.recording->session, Open{url});
//   push_recorded_step(*start.recording, step);
//   start_recorder_task(start.recording, std::move(start.queue));
//   ...
//   stop_recorder_task(*recording);  // the loop ends within one pass
//
// Errors: the lookups and openings throw EngineError with the text the person sees; the loop
// itself never fails (every problem becomes the state's notice or is dropped).
//
// Threads: the coroutines run on the engine's run time. The recording state's lock is held for
// one read or update, never across a DevTools call or a wait; lock_recording_state,
// push_recorded_step and stop_recorder_task from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-browser/src/queue.hpp"
#include "norva-browser/src/records.hpp"
#include "norva-browser/src/session/session.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser {

// The page script, as it is installed.
std::string_view recorder_page_script() noexcept;

inline constexpr uint64_t kRecordingDownloadLimit = 52'428'800;  // 50 MiB

// Whether `role` is one of the accessibility roles that count as a control.
bool is_control_role(std::string_view role) noexcept;

// An element the person used: its role, collapsed name, position among equal ones and flags.
struct ClickedElement {
  std::string role;
  std::string name;
  std::optional<uint32_t> nth;
  std::vector<StepFlag> flags;
};

// The state of one recording, under the recording's lock.
struct RecorderState {
  std::vector<RecordedStep> steps;
  std::vector<RecordedParam> params;
  std::vector<std::string> domains;  // as the policy allowed them at opening
  std::optional<std::string> url;
  std::optional<std::string> pending_domain;
  std::optional<std::string> pending_url;
  std::optional<std::string> notice;
  bool recording = true;
  std::vector<json::Value> changelog;
  std::optional<size_t> pending_click;
  std::map<uint64_t, ClickedElement> pressed_elements;
};

// The handle of a running recording loop: aborting it ends the loop at its next pass.
class RecorderTask {
 public:
  void abort() noexcept { aborted_.store(true); }
  bool aborted() const noexcept { return aborted_.load(); }

 private:
  std::atomic<bool> aborted_{false};
};

class RecordingStateLock;

// One live recording: the page's session, the policy whose hosts the person may approve, the
// state, and the loop's handle.
class RecordingSession {
 public:
  RecordingSession(std::shared_ptr<BrowserSession> session, std::shared_ptr<UrlPolicy> policy);

  BrowserSession& session() const noexcept { return *session_; }
  UrlPolicy& policy() const noexcept { return *policy_; }

 private:
  friend class RecordingStateLock;
  friend RecordingStateLock lock_recording_state(RecordingSession& recording);
  friend void start_recorder_task(std::shared_ptr<RecordingSession> recording,
                                  QueueReceiver<CdpEvent> queue);
  friend void stop_recorder_task(RecordingSession& recording) noexcept;

  std::shared_ptr<BrowserSession> session_;
  std::shared_ptr<UrlPolicy> policy_;
  std::mutex state_mutex_;
  RecorderState state_;  // under state_mutex_, through lock_recording_state
  std::mutex task_mutex_;
  std::shared_ptr<RecorderTask> recorder_task_;  // under task_mutex_
};

// The state under its lock, for as long as the object lives.
class RecordingStateLock {
 public:
  RecorderState& operator*() const noexcept { return *state_; }
  RecorderState* operator->() const noexcept { return state_; }

 private:
  friend RecordingStateLock lock_recording_state(RecordingSession& recording);
  RecordingStateLock(std::unique_lock<std::mutex> lock, RecorderState* state) noexcept
      : lock_(std::move(lock)), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  RecorderState* state_;
};

RecordingStateLock lock_recording_state(RecordingSession& recording);
void push_recorded_step(RecordingSession& recording, RecordedStep step);

// A recording session as it opens, with the queue of the DevTools events its page passes on.
struct RecorderStart {
  std::shared_ptr<RecordingSession> recording;
  QueueReceiver<CdpEvent> queue;
};

// Opens the session over `host` (open_browser_session), then "Runtime.enable", the binding
// "__norvaRecord" for the context "norva-recorder", the page script in that world (on every new
// document and at once), the subscriber queue, and downloads armed for recording. The first
// failure ends the opening with that error.
asio::awaitable<RecorderStart> open_recording_session(std::shared_ptr<HostSession> host,
                                                      std::shared_ptr<UrlPolicy> policy);

// Arms the next download of any type up to 50 MiB and waits for the host; never fails.
asio::awaitable<void> arm_recording_downloads(BrowserSession& session);

// Starts the recording loop on the engine's run time with a weak reference to `recording`,
// replacing an earlier handle.
void start_recorder_task(std::shared_ptr<RecordingSession> recording,
                         QueueReceiver<CdpEvent> queue);
// Takes the loop's handle out and aborts it.
void stop_recorder_task(RecordingSession& recording) noexcept;

// The recording loop. Each pass: one queued message (then the pass starts again), else the
// oldest download, else a new domain question from the blocked navigations; then it leaves
// when the recording is gone, stopped or aborted, pumps page events for up to 200 ms, and
// leaves when the browser closed.
asio::awaitable<void> record_clicks(std::weak_ptr<RecordingSession> recording,
                                    QueueReceiver<CdpEvent> queue,
                                    std::shared_ptr<const RecorderTask> task);

// The control a recorder message names, through the accessibility tree; `context` is the
// page script's execution context when the binding call named it.
asio::awaitable<ClickedElement> identify_clicked_element(std::optional<uint64_t> context,
                                                         BrowserSession& session,
                                                         const json::Value& message);
// The same, falling back on the message's hint when the lookup fails.
asio::awaitable<ClickedElement> classify_recorded_control(std::optional<uint64_t> context,
                                                          BrowserSession& session,
                                                          const json::Value& message);

// The input values of a replay, by input name.
using RecordingValues = std::map<std::string, json::Value, std::less<>>;

// Opens a new recording over `host`, replays `steps` (the first must be an Open) with the
// inputs' `values`, drops what the replay itself caused, and records on with `steps`,
// `params` and `changelog` as given.
asio::awaitable<std::shared_ptr<RecordingSession>> rerecord_from_step(
    std::vector<RecordedStep> steps, std::vector<RecordedParam> params,
    std::vector<json::Value> changelog, std::shared_ptr<HostSession> host,
    std::shared_ptr<UrlPolicy> policy, RecordingValues values);

// Opens the recording on a page the engine opened for it: the first step opens `url` (as
// given; "could not open {}: {}" when that fails) and the loop starts.
asio::awaitable<std::shared_ptr<RecordingSession>> start_recording_session(
    std::string url, std::shared_ptr<HostSession> host, std::shared_ptr<UrlPolicy> policy);

// The host of `url`, lower-cased; nothing when it does not parse or has none.
std::optional<std::string> start_url_host(std::string_view url);

// Adds `host` (trailing dots dropped, lower-cased) to the policy's hosts unless it is there.
void approve_domain(UrlPolicy& policy, std::string_view host);

}  // namespace norva::browser
