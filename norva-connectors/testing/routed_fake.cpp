/*
 * Serves GET, POST and PUT through one handler that records each request, then picks the answer
 * under the mutex that the test's own calls also take. Handler and object share one state through
 * a shared pointer, so a reply set while the server runs applies from the next request on.
 */
#include "norva-connectors/testing/routed_fake.hpp"

#include <exception>
#include <mutex>

namespace norva::connectors::testing {

struct RoutedFake::State {
  mutable std::mutex mutex;
  Fallback fallback;
  std::map<std::string, std::pair<int, std::string>, std::less<>> replies;
  std::vector<SeenRequest> seen;
};

// state_ is declared before server_, so it exists when the handler captures it. The server may
// already be serving once the body runs, which is why the fallback is stored under the lock.
RoutedFake::RoutedFake(Fallback fallback)
    : state_(std::make_shared<State>()), server_([state = state_](httplib::Server& s) {
        const auto handle = [state](const httplib::Request& req, httplib::Response& res) {
          SeenRequest seen{req.method + " " + req.target, req.body, {}};
          for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
          std::pair<int, std::string> reply{200, "{}"};
          {
            // Held while the fallback runs, so a fallback must not call reply, seen or requests of
            // the same fake: the mutex is not recursive.
            const std::lock_guard lock(state->mutex);
            state->seen.push_back(seen);
            // The target includes the query, so a reply set for "GET /a" does not answer "GET
            // /a?x=1".
            const auto it = state->replies.find(seen.request);
            if (it != state->replies.end()) {
              reply = it->second;
            } else if (state->fallback) {
              reply = state->fallback(seen);
            }
          }
          res.status = reply.first;
          res.set_content(reply.second, "application/json");
        };
        s.Get(".*", handle);
        s.Post(".*", handle);
        s.Put(".*", handle);
      }) {
  const std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(fallback);
}

void RoutedFake::reply(const std::string& request, int status, std::string body) {
  const std::lock_guard lock(state_->mutex);
  state_->replies[request] = {status, std::move(body)};
}

std::vector<SeenRequest> RoutedFake::seen() const {
  const std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<std::string> RoutedFake::requests() const {
  std::vector<std::string> out;
  // seen() returns a copy, so moving the texts out of it leaves the record whole.
  for (SeenRequest& seen : seen()) out.push_back(std::move(seen.request));
  return out;
}

std::string RoutedFake::url(std::string_view path) const { return server_.url(path); }

std::string failure_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace norva::connectors::testing
