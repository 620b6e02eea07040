// What runs a voice call or settings session live: everything between opening
// the connection to the realtime voice service and hanging up. One loop waits on five sources
// (server events, finished tool calls, the lane's audio channel, an idle timer and the lane's
// control channel), takes one ready source per pass from a random start, and relays audio,
// transcripts and tool results between the service and the application.
//
// Threads: the loop runs as one coroutine on the call's single-thread run time and owns all of
// the session's state. Each tool call runs on a thread started for it (a tool's call blocks)
// with a stop token of its own, and hands its outcome back through a mailbox that wakes the
// loop; an outcome that arrives after the session let go of the call is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "norva-chat/src/tool.hpp"
#include "norva-voice/src/call_options.hpp"
#include "norva-voice/src/lanes/lanes.hpp"
#include "norva-voice/src/options/options.hpp"
#include "norva-voice/src/realtime/client.hpp"
#include "norva-voice/src/session/thread_turns.hpp"

namespace norva::chat {
class ChatHost;
}

namespace norva::voice {

// What a session needs of the kit's chat pieces for its tool calls.
class VoiceSessionHost {
 public:
  virtual ~VoiceSessionHost() = default;
  // Resolves the conversation's notebook scope at the start of a session that asks for it;
  // throws what keeps the session from starting.
  virtual void resolve_scope() = 0;
  // The host of one tool call (with the scope resolved again when `resolve_scope`), or the text
  // of the error that kept it from being built.
  virtual std::variant<std::shared_ptr<chat::ChatHost>, std::string> tool_host(
      bool resolve_scope) = 0;
  // The number the thread's next row would get; none when the thread cannot be read.
  virtual std::optional<uint64_t> turn_number() = 0;
};

// The loop's bounds; tests shorten them.
struct VoiceSessionLimits {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds append{5000};    // one microphone chunk handed over
  std::chrono::milliseconds delivery{5000};  // one tool result handed over
  std::chrono::milliseconds grace{5000};     // running tool calls at the end, in total
  std::chrono::milliseconds idle_floor_while_tools{300000};
  // The clock of the pending-response queue (the steady clock unless a test injects one).
  std::function<Clock::time_point()> now;
};

struct VoiceSessionSpec {
  std::shared_ptr<const VoiceCallOptions> options;
  std::string session_id;
  std::string agent_key;
  std::string resolved_agent_key;
  std::string model;
  std::string instructions;
  ResolvedVoiceSettings settings;
  std::vector<RealtimeTool> tool_definitions;
  std::shared_ptr<const chat::ToolRegistry> agent_tools;
  std::optional<std::string> opening_text;
  VoiceEventSink events;
  std::optional<LaneInbox> inbox;
  std::shared_ptr<std::atomic<bool>> restart;  // none: the session is never restarted
  bool resolve_scope = false;
  bool discard_queued = false;
  std::optional<std::string> source_reference;
  std::shared_ptr<VoiceSessionHost> host;  // none: every tool call fails without a host
  std::shared_ptr<VoiceThread> thread;     // none: nothing is written to the chat thread
  VoiceSessionLimits limits;
};

struct VoiceSessionOutcome {
  SessionTurnState state;
  bool restart = false;
  // The spec's inbox, handed back when the session ends (its waker cleared).
  std::optional<LaneInbox> inbox;
};

// Fails (as the kit's WorkflowRun) with "voice session could not connect: …"; failures before
// the connection (scope, key) pass through unchanged. Nothing is sent to the host before the
// connection exists.
boost::asio::awaitable<VoiceSessionOutcome> run_voice_session(VoiceSessionSpec spec);

// The requests for a response not yet matched by a "response.created", pruned by age.
class PendingResponses {
 public:
  using Clock = std::chrono::steady_clock;
  void push(Clock::time_point now);
  void prune(Clock::time_point now);
  // Removes the oldest; true when there was one and it was cancelled.
  bool pop(Clock::time_point now);
  // Drops the requests 1.5 s old or older and marks the rest cancelled; true when any remain.
  bool cancel(Clock::time_point now);
  size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    Clock::time_point at;
    bool cancelled = false;
  };
  void drop_older_than(Clock::time_point now, Clock::duration age);
  std::deque<Entry> entries_;
};

// The limit itself; while a tool call runs, never below `floor`.
std::chrono::milliseconds effective_idle_limit(std::chrono::milliseconds limit, bool tools_running,
                                               std::chrono::milliseconds floor);

}  // namespace norva::voice
