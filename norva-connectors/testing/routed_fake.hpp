// A plain-http fake of an outside service for connector tests: each request is recorded as
// "METHOD target" with its body and headers, and answered with the reply set for that text
// (kept until set again), else with what `fallback` answers (by default 200 and "{}"). A test
// sets replies and reads the requests through its methods, while the fake serves from a thread
// of its own; also `failure_text`, the text of what a call throws.
//
// Test code only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-connectors/testing/local_http.hpp"

namespace norva::connectors::testing {

struct SeenRequest {
  std::string request;  // "METHOD target"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class RoutedFake {
 public:
  // The answer to a request no reply is set for: status and body.
  using Fallback = std::function<std::pair<int, std::string>(const SeenRequest&)>;

  explicit RoutedFake(Fallback fallback = {});

  void reply(const std::string& request, int status, std::string body);
  std::vector<SeenRequest> seen() const;
  std::vector<std::string> requests() const;  // the "METHOD target" texts
  std::string url(std::string_view path = {}) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LocalHttpServer server_;
};

// The what() of the exception `run` throws, or "(no failure)".
std::string failure_text(const std::function<void()>& run);

}  // namespace norva::connectors::testing
