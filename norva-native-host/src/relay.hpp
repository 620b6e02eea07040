// The relay of norva-native-host: frames from standard input go to the bridge socket and frames
// from the socket go to standard output, until one side ends.
//
// Both directions run on the calling thread, driven by poll(2): each wake-up offers both a turn,
// the first chosen at random. Within a direction a frame is read whole, then written whole before
// the next is read; frames therefore stay in order and are never joined or cut apart. Payloads are
// not looked at. The descriptors stay in blocking mode (standard input and output may be shared
// with other processes); reads happen only after poll reports data, and writes to anything but the
// socket go in pieces of PIPE_BUF bytes, which a pipe reported writable accepts without blocking.
#pragma once

#include <string>

namespace norva::platform {
class Env;
}

namespace norva::native_host {

struct RelayOutcome {
  enum class Kind {
    InputEnded,       // standard input ended at a frame boundary
    ConnectionEnded,  // the socket ended at a frame boundary
    Failed,           // either direction failed; `error` holds the text
  };
  Kind kind;
  std::string error;
};

// Relays until one direction finishes and returns its outcome; the other direction is left
// where it stands (possibly in the middle of a frame). The descriptors belong to the caller;
// `env` draws which direction goes first.
RelayOutcome relay_frames(int input_fd, int output_fd, int connection_fd, platform::Env& env);

}  // namespace norva::native_host
