/*
 * Serves an API and, given a certificate folder, a web app from one `State`, so a token handed out
 * by the API's sign-in also opens the web app's files. An API request is recorded, checked for a
 * token unless it is a sign-in, then answered from the first source that has a reply: the queue,
 * the kept answers, the fixed ones. `api` and `web` each hold the state's mutex while they choose
 * a reply, and the reply is sent after they return. The setters and readers take the same mutex,
 * so a test can change answers between requests.
 */
#include "norva-connectors/testing/fake_sync1.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "norva-chat-host/testing/local_https.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors::testing {

namespace {

// Compares the name exactly, letter case included, and returns the first match; a missing header
// gives an empty string, which `signed_in` refuses.
std::string header_value(const FakeRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return {};
}

// Builds the whole target the web app looks up, query included: application "12" and file "34"
// give "/api/applications/12/files/34?includeDeleted=false". A request with another query or none
// finds no file.
std::string file_key(std::string_view application_id, std::string_view file_id) {
  return "/api/applications/" + std::string(application_id) + "/files/" + std::string(file_id) +
         "?includeDeleted=false";
}

}  // namespace

struct FakeSync1::State {
  mutable std::mutex mutex;
  std::string username;
  std::string password;
  std::map<std::string, std::deque<FakeReply>, std::less<>> queued;
  std::map<std::string, FakeReply, std::less<>> answers;
  std::map<std::string, FakeReply, std::less<>> files;  // by the web app's target
  std::vector<FakeRequest> seen;
  std::vector<FakeRequest> web_seen;
  size_t tokens = 0;

  // Tokens are numbered from 1, so the count alone tells which were given out: with `tokens` at 2,
  // "token-1" and "token-2" pass and "token-3" doesn't. Earlier tokens stay valid after a new
  // sign-in, and at 0 none passes.
  bool signed_in(const FakeRequest& request) const {
    const std::string auth = header_value(request, "Authorization");
    for (size_t n = 1; n <= tokens; ++n) {
      if (auth == "Bearer token-" + std::to_string(n)) return true;
    }
    return false;
  }

  // Called from `api` with `mutex` held. Unreadable JSON gives 400; a missing, non-string or wrong
  // user name or password gives 401, and neither uses up a token number.
  FakeReply sign_in(const FakeRequest& request) {
    json::Value body;
    try {
      body = json::parse(request.body);
    } catch (const std::exception&) {
      return {400, R"({"title":"unreadable"})"};
    }
    const json::Value* user = body.is_object() ? body.find("username") : nullptr;
    const json::Value* secret = body.is_object() ? body.find("password") : nullptr;
    if (user == nullptr || secret == nullptr || !user->is_string() || !secret->is_string() ||
        user->as_string()->view() != username || secret->as_string()->view() != password) {
      return {401, R"({"title":"Invalid credentials"})"};
    }
    // Raised before the reply is built, so the first sign-in gets "token-1" and `signed_in`
    // accepts it from the next request on.
    ++tokens;
    return {200, R"({"access_token":"token-)" + std::to_string(tokens) + R"(","expires_in":3600})"};
  }

  FakeReply fixed(const FakeRequest& request) const {
    const std::string& target = request.target;
    if (request.method == "GET" && target == "/api/branches") return {200, R"([{"id":1}])"};
    if (request.method == "POST" && target == "/api/applications/search") {
      return {200, R"({"results":[],"totalResults":0})"};
    }
    if (request.method == "POST" && target == "/graphql") return {200, R"({"data":null})"};
    // Needs at least one multipart part: a POST to the same target with a plain body falls through
    // to the 404.
    if (request.method == "POST" && target.ends_with("/files") && !request.parts.empty()) {
      return {201, R"({"id":9001})"};
    }
    if (request.method == "PATCH" && target.starts_with("/api/applications/")) return {204, ""};
    return {404, ""};
  }

  // Locks once for the whole choice; `signed_in`, `sign_in` and `fixed` rely on that and take no
  // lock themselves, as the mutex isn't recursive.
  FakeReply api(const FakeRequest& request) {
    const std::lock_guard lock(mutex);
    seen.push_back(request);
    const std::string key = request.method + " " + request.target;
    // Handled ahead of the token check, because a caller signing in has no token yet. A queued
    // reply here skips `sign_in`, so it doesn't raise `tokens`: a token named in it is accepted
    // only if its number was already given out.
    if (request.method == "POST" && request.target == "/api/login") {
      const auto it = queued.find(key);
      if (it != queued.end() && !it->second.empty()) {
        FakeReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
      return sign_in(request);
    }
    // Comes before the queue is read, so a refused request leaves the queued reply for the next
    // one that is signed in.
    if (!signed_in(request)) return {401, ""};
    if (const auto it = queued.find(key); it != queued.end() && !it->second.empty()) {
      FakeReply reply = std::move(it->second.front());
      it->second.pop_front();
      return reply;
    }
    // Returns a copy, so the answer serves repeated requests, whereas a queued reply is moved out
    // and gone.
    if (const auto it = answers.find(key); it != answers.end()) return it->second;
    return fixed(request);
  }

  // Keeps its own record in `web_seen`, apart from the API's, and looks only in `files`; queued
  // and kept answers don't apply here.
  FakeReply web(const FakeRequest& request) {
    const std::lock_guard lock(mutex);
    web_seen.push_back(request);
    if (!signed_in(request)) return {401, ""};
    if (const auto it = files.find(request.target); it != files.end()) return it->second;
    return {404, ""};
  }
};

FakeSync1::FakeSync1() : FakeSync1(Options{}) {}

FakeSync1::FakeSync1(Options options)
    : state_(std::make_shared<State>()), api_([state = state_](httplib::Server& s) {
        const auto handle = [state](const httplib::Request& req, httplib::Response& res) {
          send_fake_reply(state->api(record_fake_request(req)), res);
        };
        s.Get(".*", handle);
        s.Post(".*", handle);
        s.Patch(".*", handle);
        s.Put(".*", handle);
      }) {
  state_->username = std::move(options.username);
  state_->password = std::move(options.password);
  // Without a folder `web_` stays null, and `web_url` returns an empty string.
  if (options.pki_dir) {
    web_ = std::make_unique<chat_host::testing::LocalHttpsServer>(
        *options.pki_dir, [state = state_](httplib::SSLServer& s) {
          s.Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
            send_fake_reply(state->web(record_fake_request(req)), res, "application/octet-stream");
          });
        });
  }
}

// Defined here, where `LocalHttpsServer` is a complete type; the header only declares it, and
// `unique_ptr` needs the full type to delete it.
FakeSync1::~FakeSync1() = default;

std::string FakeSync1::base_url() const { return api_.url(); }

std::string FakeSync1::web_url() const { return web_ ? web_->url("") : std::string(); }

void FakeSync1::answer(std::string_view method, std::string_view target, FakeReply reply) {
  const std::lock_guard lock(state_->mutex);
  // Replaces an earlier answer for the same key, while `queue` appends, so queued replies come out
  // in the order they were added.
  state_->answers.insert_or_assign(std::string(method) + " " + std::string(target),
                                   std::move(reply));
}

void FakeSync1::queue(std::string_view method, std::string_view target, FakeReply reply) {
  const std::lock_guard lock(state_->mutex);
  state_->queued[std::string(method) + " " + std::string(target)].push_back(std::move(reply));
}

void FakeSync1::set_file(std::string_view application_id, std::string_view file_id,
                         std::string bytes) {
  // A file is a 200 reply under the same key as `set_web_reply`, so whichever of the two was
  // called last for a file decides what is served.
  set_web_reply(application_id, file_id, FakeReply{200, std::move(bytes)});
}

void FakeSync1::set_web_reply(std::string_view application_id, std::string_view file_id,
                              FakeReply reply) {
  const std::lock_guard lock(state_->mutex);
  state_->files.insert_or_assign(file_key(application_id, file_id), std::move(reply));
}

std::vector<FakeRequest> FakeSync1::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<std::string> FakeSync1::calls() const {
  std::vector<std::string> out;
  for (const FakeRequest& request : requests()) {
    if (request.target != "/api/login") out.push_back(request.method + " " + request.target);
  }
  return out;
}

std::vector<FakeRequest> FakeSync1::web_requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->web_seen;
}

size_t FakeSync1::sign_ins() const {
  const std::lock_guard lock(state_->mutex);
  return state_->tokens;
}

// Empties both records but keeps the tokens, queued replies, answers and files: a signed-in client
// stays signed in and `sign_ins` goes on counting.
void FakeSync1::clear_requests() {
  const std::lock_guard lock(state_->mutex);
  state_->seen.clear();
  state_->web_seen.clear();
}

std::chrono::nanoseconds FakeSync1::api_cpu_time() const { return api_.cpu_time(); }

}  // namespace norva::connectors::testing
