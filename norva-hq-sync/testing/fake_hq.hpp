// A fake Norva HQ for tests: a local HTTP server on 127.0.0.1 (a free port) whose answers the
// test sets per path, and which records every request it receives.
//
// Threads: the server runs on its own thread; set answers before the requests that need them.
// The recorded requests may be read at any time (copies under a lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva::hq_sync::testing {

struct FakeAnswer {
  uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;  // e.g. "Location"
  std::chrono::milliseconds delay{0};          // before the answer's headers
  // Sends the body chunked, without a Content-Length.
  bool chunked = false;
  // Declares this Content-Length and sends no body (for "refused unread").
  std::optional<uint64_t> declared_length;
};

// An answer with `status` and `body`; set the other members on the result.
inline FakeAnswer reply(uint16_t status, std::string body = {}) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

struct FakeRequest {
  std::string method;
  std::string path;
  std::optional<std::string> token;           // X-Norva-Token
  std::optional<std::string> secrets_format;  // X-Norva-Secrets-Format
};

class FakeHq {
 public:
  FakeHq();
  ~FakeHq();
  FakeHq(const FakeHq&) = delete;
  FakeHq& operator=(const FakeHq&) = delete;

  uint16_t port() const noexcept;
  // "http://127.0.0.1:{port}".
  std::string base_url() const;

  // The answer to GET `path` from now on (404 "not found" for a path without one).
  void answer(const std::string& path, FakeAnswer answer);
  // Answers `path` with each of `answers` in turn, the last one repeated.
  void answer_sequence(const std::string& path, std::vector<FakeAnswer> answers);

  std::vector<FakeRequest> requests() const;
  // The number of requests for `path`.
  size_t count(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A tar archive (ustar headers, two trailing zero blocks) of the given entries: name, data.
std::string make_tar(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace norva::hq_sync::testing
