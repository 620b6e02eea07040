// A fake Sync1 on free loopback ports, for the tests of the "sync1" connector and of the tools
// above it. The API (plain http) signs users in at POST "/api/login" (the user name and password
// must match, else 401) and then wants "Authorization: Bearer {token}" of a token it gave out;
// it answers the branch list, the application search, GraphQL, the file upload and the comment
// patch with small fixed answers, and 404 elsewhere. With a folder of write_test_pki files
// (norva-chat-host/testing/local_https.hpp) it also runs the web app over https, which serves the
// files set with `set_file` to a signed-in caller. A test changes what a path answers by setting
// a reply for "METHOD target" (the target with its query), kept until set again, or by queueing
// replies used once (queued ones first); it reads every request each server got.
//
// Test code only. The fake serves from threads of its own: read and set it through its methods.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-connectors/testing/local_http.hpp"

namespace norva::chat_host::testing {
class LocalHttpsServer;
}

namespace norva::connectors::testing {

class FakeSync1 {
 public:
  struct Options {
    std::string username = "ann";
    std::string password = "pw";
    // The test authority's folder: the web app runs only with one.
    std::optional<std::filesystem::path> pki_dir;
  };

  FakeSync1();
  explicit FakeSync1(Options options);
  FakeSync1(const FakeSync1&) = delete;
  FakeSync1& operator=(const FakeSync1&) = delete;
  ~FakeSync1();

  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  // "https://127.0.0.1:{port}" of the web app (empty without one).
  std::string web_url() const;

  // The API's answer to "METHOD target" from now on.
  void answer(std::string_view method, std::string_view target, FakeReply reply);
  // The API's answer to the next request of "METHOD target" only.
  void queue(std::string_view method, std::string_view target, FakeReply reply);
  // The web app's bytes of file `file_id` on application `application_id`.
  void set_file(std::string_view application_id, std::string_view file_id, std::string bytes);
  void set_web_reply(std::string_view application_id, std::string_view file_id, FakeReply reply);

  // Every request of the API, sign-ins included.
  std::vector<FakeRequest> requests() const;
  // The API's requests other than sign-ins, as "METHOD target" texts.
  std::vector<std::string> calls() const;
  std::vector<FakeRequest> web_requests() const;
  size_t sign_ins() const;
  void clear_requests();
  // The CPU time the API's server threads have used so far (LocalHttpServer::cpu_time).
  std::chrono::nanoseconds api_cpu_time() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LocalHttpServer api_;
  std::unique_ptr<chat_host::testing::LocalHttpsServer> web_;
};

}  // namespace norva::connectors::testing
