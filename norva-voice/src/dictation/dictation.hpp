// Dictation (voice.dictate): the microphone audio of the conversation's "dictation" lane relayed
// to the xAI speech-to-text service, the text shown as it is recognised
// (voice:dictation-ready, voice:dictation-partial, voice:dictation-done), and the whole
// transcript returned once the user stops and the service has given its final one (or a short
// wait has passed). The audio goes out unfiltered, and nothing is written into the chat thread.
//
// The operation is one coroutine on the call's own single-thread run time; its state is touched
// by that coroutine only. The short methods reach it through the lane's channels (lanes.hpp):
// audio chunks (each sent as one binary frame, within a bound) and the stop. On the stop, the
// chunks already waiting on the lane are sent before "audio.done"; chunks that arrive after it
// stay unsent.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "norva-voice/src/call_options.hpp"
#include "norva-voice/src/lanes/lanes.hpp"

namespace norva::voice {

struct DictationLimits {
  std::chrono::milliseconds connect{15000};  // the whole opening of the stream
  std::chrono::milliseconds chunk{5000};     // one audio chunk's send
  std::chrono::milliseconds drain{8000};     // the wait for the final transcript after the stop
};

// Runs the dictation of `session_id` to its end and answers the transcript. Before a connection
// it fails with the key check's error, or WorkflowRun "dictation could not connect: ..." (no
// event is sent then); once connected it never fails: every ending sends voice:dictation-done
// and answers what was gathered.
boost::asio::awaitable<std::string> run_dictation(const VoiceCallOptions& options,
                                                  std::string session_id, LaneInbox inbox,
                                                  DictationLimits limits = {});

}  // namespace norva::voice
