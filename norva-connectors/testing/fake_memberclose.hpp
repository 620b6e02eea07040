// A fake MemberClose on a free loopback port, for the tests of the "memberclose" connector and
// of the tools above it. It signs clients in at POST "/api/v1/auth/token" (`client_id` and
// `client_secret` must match, else 401) and answers the catalogue, order, child-list, write and
// download paths with small fixed answers; a test changes what a path answers by queueing replies
// for "METHOD /path?query" (below the base path), each used once, and reads every request it got.
//
// Test code only. The fake serves from a thread of its own: read and set it through its methods.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-connectors/testing/local_http.hpp"

namespace norva::connectors::testing {

class FakeMemberClose {
 public:
  FakeMemberClose(std::string client_id = "client-1", std::string client_secret = "secret-1");

  // "http://127.0.0.1:{port}/api/v1".
  std::string base_url() const;
  // The sign-in answer's members (a JSON object text) for every later sign-in.
  void set_sign_in_answer(std::string json);
  // Queues `reply` for the next request of `method` to `target`.
  void queue(std::string_view method, std::string_view target, FakeReply reply);
  std::vector<FakeRequest> requests() const;
  // The requests other than sign-ins.
  std::vector<FakeRequest> calls() const;
  size_t sign_ins() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LocalHttpServer server_;
};

}  // namespace norva::connectors::testing
