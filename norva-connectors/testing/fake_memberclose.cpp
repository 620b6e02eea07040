/*
 * Runs each GET or POST through one handler, which records it with the base path cut off, takes
 * the next reply queued for its "METHOD target" and falls back to `State::fixed` when none is
 * left. The handler, on the server's threads, and the accessors, on the test's thread, meet in one
 * shared `State` under its mutex. Sign-in is a target like the others here, so a queued reply can
 * stand in for it too.
 */
#include "norva-connectors/testing/fake_memberclose.hpp"

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors::testing {

namespace {

constexpr std::string_view kBasePath = "/api/v1";

}  // namespace

struct FakeMemberClose::State {
  mutable std::mutex mutex;
  std::string client_id;
  std::string client_secret;
  std::string sign_in = R"({"access_token":"token-1","expires_in":3600,"sandbox":true,)"
                        R"("abilities":["orders:read","orders:write"]})";
  std::map<std::string, std::deque<FakeReply>, std::less<>> queued;
  std::vector<FakeRequest> seen;
  size_t tokens = 0;

  // Runs with `mutex` held by the handler, since it reads the credentials and `sign_in` and raises
  // `tokens`. It doesn't look at the Authorization header: the order and document paths answer
  // without a sign-in.
  FakeReply fixed(const FakeRequest& request) {
    const std::string& target = request.target;
    if (request.method == "POST" && target == "/auth/token") {
      json::Value body;
      try {
        body = json::parse(request.body);
      } catch (const std::exception&) {
        return {400, R"({"message":"unreadable"})"};
      }
      const json::Value* id = body.is_object() ? body.find("client_id") : nullptr;
      const json::Value* secret = body.is_object() ? body.find("client_secret") : nullptr;
      // A body that isn't an object, or a member that is missing or not a string, ends in the same
      // 401 as wrong credentials; only text that doesn't parse gives 400.
      if (id == nullptr || secret == nullptr || !id->is_string() || !secret->is_string() ||
          id->as_string()->view() != client_id || secret->as_string()->view() != client_secret) {
        return {401, R"({"message":"invalid client"})"};
      }
      // Counts sign-ins accepted here; a refused one or one answered from the queue leaves the
      // count alone.
      ++tokens;
      return {200, sign_in};
    }
    if (request.method == "GET") {
      if (target == "/statuses") return {200, R"({"data":["open","closed"]})"};
      if (target == "/products") return {200, R"({"data":[{"id":42,"slug":"title-search"}]})"};
      // The list is matched with or without a query, so "/orders?page=2" gets the empty list while
      // "/orders/7" falls through to the single record below.
      if (target.starts_with("/orders?") || target == "/orders") {
        return {200, R"({"data":[],"meta":{"total":0}})"};
      }
      if (target.starts_with("/documents/")) return {200, "%PDF-1.7 fake"};
      if (target.starts_with("/orders/") || target.starts_with("/products/")) {
        return {200, R"({"data":{"id":1}})"};
      }
    }
    // A prefix match: creating an order and posting to a path below one, such as
    // "/orders/7/notes", both give 201 with id 7.
    if (request.method == "POST" && target.starts_with("/orders")) {
      return {201, R"({"data":{"id":7,"sandbox":false}})"};
    }
    return {404, R"({"message":"no such path"})"};
  }
};

// `state_` is built before `server_`, whose handler takes its own share of it.
FakeMemberClose::FakeMemberClose(std::string client_id, std::string client_secret)
    : state_(std::make_shared<State>()), server_([state = state_](httplib::Server& s) {
        const auto handle = [state](const httplib::Request& req, httplib::Response& res) {
          FakeRequest request = record_fake_request(req, kBasePath);
          FakeReply reply;
          {
            const std::lock_guard lock(state->mutex);
            state->seen.push_back(request);
            // The key holds the query as sent, so a reply queued for "GET /orders" doesn't serve
            // "GET /orders?page=2".
            const auto it = state->queued.find(request.method + " " + request.target);
            // A used-up queue stays in the map as an empty deque, hence the second test before
            // `front`.
            if (it != state->queued.end() && !it->second.empty()) {
              reply = std::move(it->second.front());
              it->second.pop_front();
            } else {
              reply = state->fixed(request);
            }
          }
          send_fake_reply(reply, res);
        };
        s.Get(".*", handle);
        s.Post(".*", handle);
      }) {
  state_->client_id = std::move(client_id);
  state_->client_secret = std::move(client_secret);
}

std::string FakeMemberClose::base_url() const { return server_.url(kBasePath); }

void FakeMemberClose::set_sign_in_answer(std::string json) {
  const std::lock_guard lock(state_->mutex);
  state_->sign_in = std::move(json);
}

void FakeMemberClose::queue(std::string_view method, std::string_view target, FakeReply reply) {
  const std::lock_guard lock(state_->mutex);
  state_->queued[std::string(method) + " " + std::string(target)].push_back(std::move(reply));
}

std::vector<FakeRequest> FakeMemberClose::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<FakeRequest> FakeMemberClose::calls() const {
  std::vector<FakeRequest> out;
  // `requests()` returns a copy made under the lock, so its elements can be moved out without
  // touching the record.
  for (FakeRequest& request : requests()) {
    if (request.target != "/auth/token") out.push_back(std::move(request));
  }
  return out;
}

size_t FakeMemberClose::sign_ins() const {
  const std::lock_guard lock(state_->mutex);
  return state_->tokens;
}

}  // namespace norva::connectors::testing
