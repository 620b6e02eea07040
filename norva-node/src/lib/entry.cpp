/*
 * Keeps one lasting record per surface function and runs calls through it. entry_for() makes or
 * finds the record under a lock, and run_entry() marks it as current on the thread and opens its
 * span around the body.
 */
#include "norva-node/src/lib/entry.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "norva-sdk/src/log.hpp"

namespace norva::node {

namespace {

thread_local const Entry* t_current = nullptr;

bool has_spans(std::string_view name) {
  return name != "cancelChat" && name != "registerBrowserTransport";
}

}  // namespace

const Entry& entry_for(const char* name, CallImpl impl) {
  static std::mutex mutex;
  // Never destroyed: functions of environments that outlive static destruction still point here.
  static auto* entries = new std::map<std::pair<std::string, CallImpl>, std::unique_ptr<Entry>>();
  std::lock_guard lock(mutex);
  // The body is part of the key, so two classes may share a method name.
  auto& slot = (*entries)[{name, impl}];
  if (!slot) {
    slot = std::make_unique<Entry>(
        Entry{name, impl, has_spans(name) ? std::string(name) + "_c_callback" : ""});
  }
  return *slot;
}

const Entry* current_entry() noexcept { return t_current; }

napi_value run_entry(const Entry& entry, const Call& call) {
  // Puts the outer entry back after a nested call, also when the body throws.
  struct Restore {
    const Entry* previous;
    ~Restore() { t_current = previous; }
  } restore{t_current};
  t_current = &entry;
  std::optional<sdk::LogSpan> span;
  if (!entry.callback_span.empty()) span.emplace(kFacadeLogTarget, entry.callback_span.c_str());
  return entry.impl(call);
}

}  // namespace norva::node
