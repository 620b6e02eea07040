/*
 * Moves frames both ways with one poll loop over two Direction objects. Each one alternates
 * between two states, reading a frame into its decoder and writing the encoded copy, and asks poll
 * only for the descriptor its state needs. Each step makes at most one read or write, so neither
 * direction holds up the other for a whole frame. The first outcome from either ends the relay.
 */
#include "norva-native-host/src/relay.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>

#include "norva-native-host/src/frame.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::native_host {

namespace {

// One direction: reads frames from `from` and writes each to `to`.
class Direction {
 public:
  Direction(int from, int to, bool to_is_socket, RelayOutcome::Kind end)
      : from_(from), to_(to), to_is_socket_(to_is_socket), end_(end) {}

  // An empty `pending_` means reading. While a frame waits to be written, no more input is taken,
  // so a slow receiver holds back its sender and at most one encoded frame is stored per
  // direction.
  pollfd poll_entry() const {
    return pending_.empty() ? pollfd{from_, POLLIN, 0} : pollfd{to_, POLLOUT, 0};
  }

  // Makes what progress the ready descriptor allows; returns the outcome once finished.
  std::optional<RelayOutcome> step() {
    try {
      if (pending_.empty()) return read_some();
      write_some();
      return std::nullopt;
    } catch (const FrameError& e) {
      return RelayOutcome{RelayOutcome::Kind::Failed, e.what()};
    }
  }

 private:
  std::optional<RelayOutcome> read_some() {
    auto space = decoder_.space();
    ssize_t n = ::read(from_, space.data(), space.size());
    if (n < 0) {
      // Nothing was transferred and no state changed, so the next poll simply offers the same read
      // again.
      if (errno == EINTR || errno == EAGAIN) return std::nullopt;
      throw FrameError::system(errno);
    }
    if (n == 0) {
      // This runs before the ordinary end is reported, so a FrameError from it reaches step() and
      // becomes Failed instead.
      decoder_.finish();
      return RelayOutcome{end_, {}};
    }
    if (auto payload = decoder_.advance(static_cast<size_t>(n))) {
      pending_ = encode_frame(*payload);
      offset_ = 0;
    }
    return std::nullopt;
  }

  void write_some() {
    const char* data = pending_.data() + offset_;
    const size_t rest = pending_.size() - offset_;
    ssize_t n;
    if (to_is_socket_) {
      // The descriptor itself is in blocking mode, so MSG_DONTWAIT keeps a large frame from
      // stalling both directions. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of
      // a SIGPIPE that could end the process.
      n = ::send(to_, data, rest, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      // With a PIPE_BUF of 4096, a 10000-byte frame leaves in at least three steps, with a poll
      // before each.
      n = ::write(to_, data, std::min<size_t>(rest, PIPE_BUF));
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      throw FrameError::system(errno);
    }
    if (n == 0) throw FrameError(FrameErrorKind::WriteZero, "write zero");
    offset_ += static_cast<size_t>(n);
    // Clearing the buffer is what switches this direction back to reading.
    if (offset_ == pending_.size()) pending_.clear();
  }

  int from_;
  int to_;
  bool to_is_socket_;
  RelayOutcome::Kind end_;
  FrameDecoder decoder_;
  std::string pending_;  // the encoded frame being written, empty while reading
  size_t offset_ = 0;
};

}  // namespace

RelayOutcome relay_frames(int input_fd, int output_fd, int connection_fd, platform::Env& env) {
  Direction up(input_fd, connection_fd, true, RelayOutcome::Kind::InputEnded);
  Direction down(connection_fd, output_fd, false, RelayOutcome::Kind::ConnectionEnded);
  Direction* directions[2] = {&up, &down};
  std::minstd_rand rng(static_cast<uint32_t>(env.random_below(UINT32_MAX)));
  std::bernoulli_distribution coin;
  for (;;) {
    pollfd fds[2] = {up.poll_entry(), down.poll_entry()};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return RelayOutcome{RelayOutcome::Kind::Failed, FrameError::system(errno).what()};
    }
    // With 1 the order is down, then up. If both could finish in this wake-up, the first one
    // decides the outcome.
    const int first = coin(rng) ? 1 : 0;
    for (int k = 0; k < 2; ++k) {
      const int i = (first + k) % 2;
      // poll also reports hang-ups and errors that were not asked for; they pass this test, and
      // the read or write in step() then finds out what happened.
      if (fds[i].revents == 0) continue;
      if (fds[i].revents & POLLNVAL)
        return RelayOutcome{RelayOutcome::Kind::Failed, FrameError::system(EBADF).what()};
      if (auto outcome = directions[i]->step()) return *outcome;
    }
  }
}

}  // namespace norva::native_host
