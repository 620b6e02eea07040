// A browser session over the scripted host whose DevTools commands a test answers per method,
// with the commands the page received in order.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "engine_fixture.hpp"
#include "norva-browser/src/session/session.hpp"

#include "norva-json/src/writer.hpp"

namespace norva::browser::test_support {

// Plays the page's side of a session: DevTools commands arrive at one "cdp" handler, which records
// them in order and answers from a table keyed by method. Tests fill that table, where a later
// entry replaces an earlier one for the same method, and post page events in the other direction
// through the session's link. A method without an entry is answered with an empty object, so a
// test sets up just what it cares about. The record and the table share one mutex.
struct PageFixture : EngineFixture {
  // Answers one command from its parameters; nothing leaves it unanswered.
  using Command = std::function<std::optional<HostAnswer>(const json::Value& params)>;

  explicit PageFixture(testing::ShortLimits limits = {})
      : EngineFixture(limits, {{"bank.example", {"127.0.0.1"}}}) {
    opened = open("s1", {"bank.example"});
    // The session takes over the queue that open made, so events posted on the link reach it. The
    // dereference needs the queue to be still there, so nothing may take it earlier.
    session = std::make_shared<BrowserSession>(opened.session, opened.link->policy(),
                                               std::move(*opened.session->take_events()));
    lock_session_state(*session)->main_frame_id = "F1";
    host->on("cdp", [this](const json::Value& request) -> std::optional<HostAnswer> {
      const std::string method = request.find("method")->as_string()->str();
      const json::Value& params = *request.find("params");
      Command command;
      {
        const std::lock_guard lock(mutex);
        // Tree fetches are recorded by name alone; other lines are the method, a space and the
        // parameters as JSON.
        sent.push_back(method == "Accessibility.getFullAXTree"
                           ? method
                           : method + " " + json::to_string(params));
        auto found = commands.find(method);
        if (found != commands.end()) command = found->second;
      }
      if (!command) return HostAnswer::value(json::Value::object());
      // Runs on a copy after the lock is released, so a command may itself call on or
      // commands_sent without deadlocking on the mutex.
      return command(params);
    });
    host->on("armDownload", testing::ScriptedHost::ok());
  }

  void on(const std::string& method, Command command) {
    const std::lock_guard lock(mutex);
    commands[method] = std::move(command);
  }
  void answer(const std::string& method, std::string_view result) {
    on(method, [value = parsed(result)](const json::Value&) { return HostAnswer::value(value); });
  }
  void fail(const std::string& method, std::string error) {
    on(method, [error](const json::Value&) { return HostAnswer::failure(error); });
  }
  // A canned accessibility tree.
  void tree(std::string_view nodes) {
    answer("Accessibility.getFullAXTree", std::string(R"({"nodes":)") + std::string(nodes) + "}");
  }
  // A DevTools event from the page.
  void event(const char* method, const char* params) {
    opened.link->post(page_event::Cdp{method, parsed(params)});
  }
  std::vector<std::string> commands_sent() {
    const std::lock_guard lock(mutex);
    return sent;
  }
  size_t count(const std::string& method) {
    size_t n = 0;
    // Matches by prefix because parameters follow the method, so a name that begins a longer
    // method's name counts both.
    for (const std::string& line : commands_sent()) n += line.starts_with(method) ? 1 : 0;
    return n;
  }

  Opened opened;
  std::shared_ptr<BrowserSession> session;
  std::mutex mutex;
  std::map<std::string, Command> commands;
  std::vector<std::string> sent;
};

// One accessibility node.
inline std::string ax_node(std::string_view role, std::string_view name, int backend) {
  // Doubled braces are fmt's escape for literal ones. to_string adds the quotes and escapes the
  // text, so names may hold quotes.
  return fmt::format(R"({{"role":{{"value":{}}},"name":{{"value":{}}},"backendDOMNodeId":{}}})",
                     json::to_string(json::Value(role)), json::to_string(json::Value(name)),
                     backend);
}

}  // namespace norva::browser::test_support
