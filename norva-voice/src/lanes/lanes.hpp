// The live lanes of running voice operations: how the short voice methods reach a call,
// settings session or dictation that runs on another thread.
//
// A running operation owns one lane, "voice" (a call or a settings session) or "dictation",
// of its conversation, registered in the process-wide LiveLaneRegistry under the key
// "{lane}:{sessionId}". A lane is two unbounded first-in first-out channels of HostCommands and
// a count of the audio chunks that wait on it: the short methods send through the LaneInlet
// that the registry holds, the operation takes from its LaneInbox. Audio and the turn commands
// share the audio channel, so they stay in order; the control channel has no order relative
// to it. Dropping the inbox closes both channels: from then on every send fails and the lane
// counts as closed (a closed entry is replaced by the next claim of its key).
//
// Threads: any. The registry locks its mutex just for finding, adding or dropping a key, and
// sends only once it is unlocked. Each channel has a mutex of its own, held for one push or take.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-voice/src/records.hpp"

namespace norva::voice {

// ---- commands --------------------------------------------------------------------------------

namespace command {
struct Audio {
  std::vector<uint8_t> bytes;
};
struct StartTurn {};
struct EndTurn {};
struct SetTurns {
  TurnMode turns = TurnMode::Detected;
};
struct SendText {
  std::string text;
};
struct Stop {};
struct Playback {
  PlaybackStats stats;
};
}  // namespace command

// What a short method sends to a live lane. Audio and the three turn commands travel on the
// audio channel, the others on the control channel.
using HostCommand =
    std::variant<command::Audio, command::StartTurn, command::EndTurn, command::SetTurns,
                 command::SendText, command::Stop, command::Playback>;
bool on_audio_channel(const HostCommand& command) noexcept;

// The most audio chunks that wait on one lane; a chunk sent while this many wait is dropped.
inline constexpr uint64_t kMaxPendingAudio = 50;

// ---- lane names ------------------------------------------------------------------------------

inline constexpr std::string_view kVoiceLane = "voice";
inline constexpr std::string_view kDictationLane = "dictation";

// Whether `lane` is exactly "voice" or "dictation".
bool is_voice_lane(std::string_view lane) noexcept;
// "unknown voice lane '{}' (expected 'voice' or 'dictation')".
std::string unknown_lane_message(std::string_view lane);
// "{lane}:{sessionId}".
std::string lane_key(std::string_view lane, std::string_view session_id);

// ---- the two ends of a lane ------------------------------------------------------------------

class CommandChannel;
class SenderHold;

// The sending ends of a lane's channels and its count of waiting audio chunks: three shared
// handles, cheap to copy.
class LaneInlet {
 public:
  // Audio: queued while its channel is open and fewer than kMaxPendingAudio chunks wait (true),
  // dropped while that many wait (true), refused when the channel is closed (false). Any other
  // command: queued on its channel (true) unless the channel is closed (false).
  bool send(HostCommand command) const;
  // Whether the lane's operation still holds its inbox.
  bool live() const;
  // The audio chunks sent and not yet taken (a sender pacing itself reads it).
  uint64_t pending_audio() const noexcept { return pending_->load(); }
  // Whether both are the ends of one lane.
  bool same_lane(const LaneInlet& other) const noexcept { return control_ == other.control_; }

 private:
  friend struct LanePair;
  friend class LiveLaneRegistry;
  std::shared_ptr<SenderHold> audio_;
  std::shared_ptr<SenderHold> control_;
  std::shared_ptr<std::atomic<uint64_t>> pending_;
};

// The receiving ends, owned by the running operation; dropping it closes the lane. Taking an
// Audio lowers the count of waiting chunks by one.
class LaneInbox {
 public:
  LaneInbox(LaneInbox&& other) noexcept = default;
  LaneInbox& operator=(LaneInbox&& other) noexcept;
  LaneInbox(const LaneInbox&) = delete;
  LaneInbox& operator=(const LaneInbox&) = delete;
  ~LaneInbox();

  std::optional<HostCommand> take_audio();
  std::optional<HostCommand> take_control();
  // Every command waiting on the audio channel now, in order.
  std::vector<HostCommand> take_all_audio();
  // A channel is closed for its receiver once every sender has gone and nothing waits on it.
  bool audio_closed() const;
  bool control_closed() const;
  // The audio chunks sent and not yet taken.
  uint64_t pending_audio() const noexcept;

  // Called, from the sending thread and with the channel's own mutex held, whenever a command
  // arrives on either channel or its senders go; it must only hand the news on (post it to the
  // operation's run time). Cleared by clear_waker() and when the inbox is dropped, after which
  // it is never called again.
  void set_waker(std::function<void()> waker);
  void clear_waker();

 private:
  friend struct LanePair;
  LaneInbox() = default;
  void close() noexcept;
  std::shared_ptr<CommandChannel> audio_;
  std::shared_ptr<CommandChannel> control_;
  std::shared_ptr<std::atomic<uint64_t>> pending_;
};

// A fresh lane: its inlet and its inbox, with the count at 0.
struct LanePair {
  static LanePair make();
  LaneInlet inlet;
  LaneInbox inbox;
};

// ---- the registry ----------------------------------------------------------------------------

// A claimed lane: its key, the operation's inbox, and the inlet the claim inserted (which
// removal compares with the entry it finds).
struct LaneClaim {
  std::string key;
  LaneInbox inbox;
  LaneInlet inlet;
};

class LiveLaneRegistry {
 public:
  // The registry of the process, made on first use and never destroyed.
  static LiveLaneRegistry& process();

  LiveLaneRegistry();
  ~LiveLaneRegistry();
  LiveLaneRegistry(const LiveLaneRegistry&) = delete;
  LiveLaneRegistry& operator=(const LiveLaneRegistry&) = delete;

  // Registers a fresh lane under `key`, replacing a closed entry. Throws the kit error
  // SessionBusy "A call is already running in this conversation." while a live lane holds the
  // key; a claim that cannot register (no memory) throws and registers nothing.
  LaneClaim claim(std::string key);
  // A copy of the inlet registered under `key`, or none.
  std::optional<LaneInlet> find(std::string_view key) const;
  // The command sent to the lane under `key`: false when there is none (or it is closed),
  // otherwise as LaneInlet::send.
  bool send(std::string_view key, HostCommand command) const;
  // Removes the entry of the claim's key only when it still holds the claim's own inlet: a new
  // claim that replaced it (the old lane had closed) keeps its lane.
  void remove(const LaneClaim& claim);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norva::voice
