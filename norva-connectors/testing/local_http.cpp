#include "norva-connectors/testing/local_http.hpp"

#include <chrono>

namespace norva::connectors::testing {

LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server&)>& routes) {
  routes(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop that comes before the listener runs is lost and the join never returns.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
  server_.stop();
  thread_.join();
}

void send_fake_reply(const FakeReply& reply, httplib::Response& res, const char* content_type) {
  res.status = reply.status;
  if (reply.drop) {
    res.set_content_provider(16, content_type,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, content_type);
}

FakeRequest record_fake_request(const httplib::Request& req, std::string_view base_path) {
  FakeRequest request{req.method, req.target, {}, req.body, {}};
  if (!base_path.empty() && request.target.starts_with(base_path)) {
    request.target.erase(0, base_path.size());
  }
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  for (const auto& [name, part] : req.files) {
    request.parts.push_back({name, part.filename, part.content_type, part.content});
  }
  return request;
}

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace norva::connectors::testing
