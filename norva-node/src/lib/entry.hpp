// What the common entry point knows of the surface item it runs: its name, its body, and its log
// spans. Every method's synchronous entry runs inside an info-level span "<name>_c_callback" and
// the work it starts on a pool inside a span "<name>" (target norva_node::facade), each only when
// the log filter enables it; `cancelChat` and `registerBrowserTransport` have none.
#pragma once

#include <string>
#include <string_view>

#include "norva-node/src/lib/call.hpp"

namespace norva::node {

inline constexpr std::string_view kFacadeLogTarget = "norva_node::facade";

struct Entry {
  const char* name;
  CallImpl impl;
  std::string callback_span;  // "<name>_c_callback"; empty for an item without spans
};

// The entry of a surface item: made once per process and kept for its life, so its address can
// be the callback data of the item in every environment.
const Entry& entry_for(const char* name, CallImpl impl);

// The item whose synchronous entry is running on this thread, or null.
const Entry* current_entry() noexcept;

// Runs `call` as the body of `entry`: marks it as this thread's running entry (for the work it
// starts) and opens its "_c_callback" span around it.
napi_value run_entry(const Entry& entry, const Call& call);

}  // namespace norva::node
