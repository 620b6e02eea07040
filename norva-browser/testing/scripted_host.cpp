/*
 * Stands in for the browser host in tests: send records each request, looks up a script by the
 * request's "op" and delivers the script's answer to the bridge through answer. Without a script
 * the request stays open until the test calls answer itself. One mutex guards the records, the
 * scripts and the connected flag, and it is free while a script runs.
 */
#include "norva-browser/testing/scripted_host.hpp"

#include <chrono>
#include <stdexcept>

#include "norva-json/src/record.hpp"

namespace norva::browser::testing {

// Only a weak reference is kept, so this host does not keep the bridge alive; answer does nothing
// once the bridge is gone.
ScriptedHost::ScriptedHost(std::shared_ptr<BrowserBridge> bridge) : bridge_(bridge) {}

void ScriptedHost::on(const std::string& op, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[op] = std::move(script);
}

ScriptedHost::Script ScriptedHost::ok(json::Value result) {
  // The result is copied for each call, so one script can answer many requests.
  return [result = std::move(result)](const json::Value&) { return HostAnswer::value(result); };
}

ScriptedHost::Script ScriptedHost::fail(std::string error) {
  return [error = std::move(error)](const json::Value&) { return HostAnswer::failure(error); };
}

void ScriptedHost::answer(uint64_t id, HostAnswer answer) {
  if (std::shared_ptr<BrowserBridge> bridge = bridge_.lock()) {
    deliver_browser_reply(*bridge, id, std::move(answer));
  }
}

std::vector<std::string> ScriptedHost::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

json::Value ScriptedHost::request(size_t index) const {
  std::unique_lock lock(mutex_);
  // Index 2 needs three recorded requests. The predicate is checked before waiting, so a request
  // that already came returns at once.
  if (!sent_.wait_for(lock, std::chrono::seconds(10), [&] { return texts_.size() > index; })) {
    throw std::runtime_error("the scripted host got no request " + std::to_string(index));
  }
  return json::parse_text<json::Value>(texts_[index]);
}

std::vector<std::string> ScriptedHost::ops() const {
  std::vector<std::string> out;
  for (const std::string& text : texts()) {
    const json::Value request = json::parse_text<json::Value>(text);
    const json::Value* op = request.find("op");
    // A request without a text op adds an empty string, which keeps positions in step with
    // texts().
    out.push_back(op != nullptr && op->is_string() ? op->as_string()->str() : std::string());
  }
  return out;
}

void ScriptedHost::disconnect() noexcept {
  std::lock_guard lock(mutex_);
  // Changes only what connected() reports; send still records and answers.
  connected_ = false;
}

bool ScriptedHost::connected() const noexcept {
  std::lock_guard lock(mutex_);
  return connected_;
}

void ScriptedHost::send(std::string text) noexcept {
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before parsing, so malformed text also shows up in texts().
    texts_.push_back(text);
  }
  sent_.notify_all();
  // send is noexcept, so an exception that escaped from parsing or from a script would end the
  // process.
  try {
    const json::Value request = json::parse_text<json::Value>(text);
    const json::Value* op = request.find("op");
    {
      std::lock_guard lock(mutex_);
      const auto it =
          op != nullptr && op->is_string() ? scripts_.find(op->as_string()->str()) : scripts_.end();
      if (it == scripts_.end()) return;
      // Copied out so that it runs without the mutex; a script may then call on() or texts() on
      // this host without deadlock.
      script = it->second;
    }
    std::optional<HostAnswer> answered = script(request);
    const json::Value* id = request.find("id");
    if (answered && id != nullptr && id->as_u64()) answer(*id->as_u64(), std::move(*answered));
  } catch (...) {
    // A script that throws leaves the request unanswered.
  }
}

}  // namespace norva::browser::testing
