// The method routers of the kit's JSON calls.
//
// A method name is a family, a dot and an operation ("notebooks.list"); the family is the text
// before the first dot. dispatch_method() finds the family in the family table (families.hpp)
// and either hands the call, unchanged, to the family's handler, or, for a family served in
// place, runs the operation whose full name matches. A family or operation that nothing serves,
// including one whose subsystem is not built yet, gives UnknownMethod with the whole method
// name ("unknown norva-sdk method: {}"). dispatch_stream_method() does the same for the four
// stream families of callStreamJson.
//
// The routers read no parameters, take no lock, write and log nothing; matching is by exact
// bytes (no trimming, no case folding) and copies nothing but the method name of an
// UnknownMethod reply. A reply of a handler or operation is returned unchanged.
//
// Threads: dispatch_method runs on the call pool, any number at once; dispatch_stream_method
// blocks the worker thread of the streaming call that runs it until the operation ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "norva-dispatch/src/facade_reply.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::dispatch {

// The part of `method` before its first "." (the whole method when it has none), as a view
// into `method`.
std::string_view method_namespace(std::string_view method) noexcept;

// Routes one callJson call; `params` is the JSON text ("{}" when JavaScript gave none).
FacadeReply dispatch_method(sdk::NorvaKit& kit, std::string_view method, std::string_view params);

// Queues one event JSON text for the JavaScript callback of a streaming call, without blocking.
// Callable from any thread.
using EventSink = std::function<void(std::string event_json)>;

// Routes one callStreamJson call and runs its stream operation to its end on the calling
// thread.
FacadeReply dispatch_stream_method(sdk::NorvaKit& kit, std::string_view method,
                                   std::string_view params, const EventSink& events);

}  // namespace norva::dispatch
