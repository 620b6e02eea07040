// The streaming chat methods of callStreamJson: chat.run (one typed message, answered as one
// turn) and chat.drain (everything waiting in a session's outbox, turn after turn), with the
// sink that hands each event of a turn to JavaScript.
//
// chat.run registers one cancel flag for the session before its turn starts and removes it when
// the turn ends; the reply is the turn's result, every failure of the turn the call's failure
// (a busy session among them: chat.run does not wait). chat.drain claims the session's drain
// (a second drain of the session answers {turns 0, failed 0, alreadyDraining true} at once),
// then delivers the outbox pass by pass, each pass with a cancel flag of its own registered only
// while it runs; a busy session is waited out 500 ms at a time, at most 120 times in one call.
//
// Threads: both methods run to their end on the thread that runs the streaming call (the
// addon's call pool) and block it; events are queued for JavaScript from that thread without
// ever waiting for it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/dispatch_records.hpp"
#include "norva-chat/src/cancel.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-dispatch/src/family.hpp"

namespace norva::chat_service {

// How many times one chat.drain waits for a busy session before it gives up.
inline constexpr unsigned kMaxBusyWaits = 120;

// What a drain does outside itself; the stream fills these with the outbox, the delivery and a
// real sleep, tests with fakes.
struct DrainSteps {
  // The session's queued message ids in outbox order; throws the listing's failure.
  std::function<std::vector<std::string>()> list;
  // One delivery pass over `ids`; throws the pass's failure (sdk::SdkError SessionBusy when the
  // session is busy).
  std::function<void(const std::vector<std::string>& ids,
                     const std::shared_ptr<chat::ChatCancel>& cancel)>
      pass;
  // The 500 ms wait before a busy session is looked at again.
  std::function<void()> busy_wait;
};

// The drain loop of chat.drain for one session: claims the drain, delivers until the outbox is
// empty (looking once more after releasing the claim), a pass leaves it as it found it, or the
// busy waits run out. If listing fails, the drain stops with that error; a pass that fails is
// counted in both `turns` and `failed`, and draining continues.
DrainResult drain_session(std::string_view session_id, const DrainSteps& steps);

// A sink that queues each event's JSON text on the streaming call's callback, never blocking.
chat::ChatEventSink stream_sink(const dispatch::EventSink& events);

// The stream handlers of the family table (chat.run, chat.drain).
std::string run_chat_turn_stream(dispatch::Call& call);
std::string drain_chat_stream(dispatch::Call& call);

}  // namespace norva::chat_service
