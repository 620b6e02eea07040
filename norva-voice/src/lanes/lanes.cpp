/*
 * Carries commands from the short methods' threads to a running operation over two mutex-guarded
 * queues, and keeps a map of which lanes are live. LanePair::make ties both ends to the same two
 * channels and one atomic count. Copies of the inlet share a SenderHold per channel, whose
 * destructor tells the receiver that its senders have gone, while closing the inbox makes later
 * sends fail. An operation claims a key, takes from its inbox and hands the claim to remove at the
 * end.
 */
#include "norva-voice/src/lanes/lanes.hpp"

#include <deque>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::voice {

// One unbounded channel: its queue, whether its receiver still holds it, whether any sender
// does, and the receiver's waker.
class CommandChannel {
 public:
  // The open check and the queueing share one lock, so no command lands in the queue after
  // close_receiver has emptied it. The waker runs under that lock too, so it must not call back
  // into this channel.
  bool push(HostCommand command) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (!receiver_open_) return false;
    queue_.push_back(std::move(command));
    if (waker_) waker_();
    return true;
  }
  std::optional<HostCommand> pop() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    HostCommand front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }
  std::vector<HostCommand> pop_all() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    std::vector<HostCommand> out(std::make_move_iterator(queue_.begin()),
                                 std::make_move_iterator(queue_.end()));
    // The moved-from elements still stand in the queue until this clears them; without it a later
    // pop would return hollow commands and closed_for_receiver would not turn true.
    queue_.clear();
    return out;
  }
  bool receiver_open() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return receiver_open_;
  }
  bool closed_for_receiver() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    // Both conditions count: what was sent before the last inlet went is still delivered, and the
    // receiver sees the end after that.
    return !senders_open_ && queue_.empty();
  }
  void close_receiver() EXCLUDES(mutex_) {
    // Declared ahead of the lock and so destroyed after it: the dropped commands and their audio
    // buffers are freed once the mutex is released.
    std::deque<HostCommand> dropped;
    const MutexLock lock(mutex_);
    receiver_open_ = false;
    waker_ = nullptr;
    dropped.swap(queue_);
  }
  void close_senders() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    senders_open_ = false;
    if (waker_) waker_();
  }
  void set_waker(std::function<void()> waker) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    // Commands already waiting do not trigger a newly set waker, so the receiver has to look at
    // the queues itself after setting one. A null waker clears the old one.
    if (receiver_open_) waker_ = std::move(waker);
  }

 private:
  Mutex mutex_;
  std::deque<HostCommand> queue_ GUARDED_BY(mutex_);
  bool receiver_open_ GUARDED_BY(mutex_) = true;
  bool senders_open_ GUARDED_BY(mutex_) = true;
  std::function<void()> waker_ GUARDED_BY(mutex_);
};

// What every copy of a lane's inlet shares for one channel; when the last copy goes, the
// channel's senders have gone.
class SenderHold {
 public:
  explicit SenderHold(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}
  ~SenderHold() { channel_->close_senders(); }
  SenderHold(const SenderHold&) = delete;
  SenderHold& operator=(const SenderHold&) = delete;
  CommandChannel& channel() const noexcept { return *channel_; }

 private:
  std::shared_ptr<CommandChannel> channel_;
};

bool on_audio_channel(const HostCommand& command) noexcept {
  return std::holds_alternative<command::Audio>(command) ||
         std::holds_alternative<command::StartTurn>(command) ||
         std::holds_alternative<command::EndTurn>(command) ||
         std::holds_alternative<command::SetTurns>(command);
}

bool is_voice_lane(std::string_view lane) noexcept {
  return lane == kVoiceLane || lane == kDictationLane;
}

std::string unknown_lane_message(std::string_view lane) {
  return fmt::format("unknown voice lane '{}' (expected 'voice' or 'dictation')", lane);
}

std::string lane_key(std::string_view lane, std::string_view session_id) {
  std::string key;
  key.reserve(lane.size() + 1 + session_id.size());
  key.append(lane).append(":").append(session_id);
  return key;
}

// ---- inlet and inbox -------------------------------------------------------------------------

bool LaneInlet::send(HostCommand command) const {
  if (!std::holds_alternative<command::Audio>(command)) {
    const SenderHold& hold = on_audio_channel(command) ? *audio_ : *control_;
    return hold.channel().push(std::move(command));
  }
  CommandChannel& audio = audio_->channel();
  // Looked at before the cap, so that a closed lane answers false even when 50 chunks are counted.
  // The push below checks again, since the inbox may close in between.
  if (!audio.receiver_open()) return false;
  // The cap is checked on the count before this chunk: 50 may wait, not 51.
  if (pending_->fetch_add(1) >= kMaxPendingAudio) {
    // Gives the place back: with 50 waiting, fetch_add returns 50 and leaves 51, and this restores
    // 50. The chunk is lost but the lane was open, hence true.
    pending_->fetch_sub(1);
    return true;
  }
  // The count went up before this push, so a receiver that takes the chunk at once cannot lower it
  // below 0 and wrap the unsigned value.
  if (!audio.push(std::move(command))) {
    pending_->fetch_sub(1);
    return false;
  }
  return true;
}

// The control channel stands for the whole lane: LaneInbox::close shuts it second, so once it
// reads as closed the audio channel is shut too.
bool LaneInlet::live() const { return control_->channel().receiver_open(); }

LaneInbox& LaneInbox::operator=(LaneInbox&& other) noexcept {
  if (this != &other) {
    // Closes the lane held so far; otherwise its senders would go on queueing commands that nobody
    // takes.
    close();
    audio_ = std::move(other.audio_);
    control_ = std::move(other.control_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

LaneInbox::~LaneInbox() { close(); }

// A moved-from inbox has null handles, so its destructor leaves the lane it handed on open.
void LaneInbox::close() noexcept {
  if (audio_) audio_->close_receiver();
  if (control_) control_->close_receiver();
}

std::optional<HostCommand> LaneInbox::take_audio() {
  std::optional<HostCommand> command = audio_->pop();
  // Turn commands share this channel but were not counted when sent, so taking one leaves the
  // count alone.
  if (command && std::holds_alternative<command::Audio>(*command)) pending_->fetch_sub(1);
  return command;
}

std::optional<HostCommand> LaneInbox::take_control() { return control_->pop(); }

std::vector<HostCommand> LaneInbox::take_all_audio() {
  std::vector<HostCommand> commands = audio_->pop_all();
  for (const HostCommand& c : commands) {
    if (std::holds_alternative<command::Audio>(c)) pending_->fetch_sub(1);
  }
  return commands;
}

bool LaneInbox::audio_closed() const { return audio_->closed_for_receiver(); }
bool LaneInbox::control_closed() const { return control_->closed_for_receiver(); }
uint64_t LaneInbox::pending_audio() const noexcept { return pending_->load(); }

// Each channel calls the waker under its own mutex, so two sending threads may be inside it at the
// same time, one per channel.
void LaneInbox::set_waker(std::function<void()> waker) {
  audio_->set_waker(waker);
  control_->set_waker(std::move(waker));
}

void LaneInbox::clear_waker() {
  audio_->set_waker(nullptr);
  control_->set_waker(nullptr);
}

// The inbox holds the channels directly and the inlet holds them through SenderHolds, so the
// inbox's own share does not count as a sender.
LanePair LanePair::make() {
  auto audio = std::make_shared<CommandChannel>();
  auto control = std::make_shared<CommandChannel>();
  auto pending = std::make_shared<std::atomic<uint64_t>>(0);
  LanePair pair;
  pair.inlet.audio_ = std::make_shared<SenderHold>(audio);
  pair.inlet.control_ = std::make_shared<SenderHold>(control);
  pair.inlet.pending_ = pending;
  pair.inbox.audio_ = std::move(audio);
  pair.inbox.control_ = std::move(control);
  pair.inbox.pending_ = std::move(pending);
  return pair;
}

// ---- the registry ----------------------------------------------------------------------------

struct LiveLaneRegistry::State {
  mutable Mutex mutex;
  // The transparent comparison lets find look up a string_view without building a string.
  std::map<std::string, LaneInlet, std::less<>> lanes GUARDED_BY(mutex);
};

LiveLaneRegistry::LiveLaneRegistry() : state_(std::make_unique<State>()) {}
LiveLaneRegistry::~LiveLaneRegistry() = default;

LiveLaneRegistry& LiveLaneRegistry::process() {
  static NoDestructor<LiveLaneRegistry> registry;
  return *registry;
}

LaneClaim LiveLaneRegistry::claim(std::string key) {
  LanePair pair = LanePair::make();
  std::optional<LaneInlet> replaced;  // a closed lane's inlet, released after the mutex
  {
    const MutexLock lock(state_->mutex);
    auto it = state_->lanes.find(key);
    if (it != state_->lanes.end()) {
      if (it->second.live()) {
        throw sdk::SdkError::with_text(sdk::SdkErrorKind::SessionBusy,
                                       "A call is already running in this conversation.");
      }
      // If this is the last copy, its SenderHold destructors take the channel mutexes; moving it
      // out keeps that work outside the registry's lock.
      replaced = std::move(it->second);
      it->second = pair.inlet;
    } else {
      state_->lanes.emplace(key, pair.inlet);
    }
  }
  // The claim's inlet also counts as a sender: while the claim holds it, the inbox's channels do
  // not read as closed, even after the registry entry is gone.
  return LaneClaim{std::move(key), std::move(pair.inbox), std::move(pair.inlet)};
}

std::optional<LaneInlet> LiveLaneRegistry::find(std::string_view key) const {
  const MutexLock lock(state_->mutex);
  auto it = state_->lanes.find(key);
  if (it == state_->lanes.end()) return std::nullopt;
  return it->second;
}

bool LiveLaneRegistry::send(std::string_view key, HostCommand command) const {
  // The copy keeps the channels alive without the registry's lock, so a concurrent remove does no
  // harm to this send: the inbox either still accepts the command or refuses it.
  const std::optional<LaneInlet> inlet = find(key);
  return inlet && inlet->send(std::move(command));
}

void LiveLaneRegistry::remove(const LaneClaim& claim) {
  std::optional<LaneInlet> removed;  // released after the mutex
  const MutexLock lock(state_->mutex);
  auto it = state_->lanes.find(claim.key);
  if (it != state_->lanes.end() && it->second.same_lane(claim.inlet)) {
    removed = std::move(it->second);
    state_->lanes.erase(it);
  }
}

}  // namespace norva::voice
