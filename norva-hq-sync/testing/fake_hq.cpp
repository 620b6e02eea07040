#include "norva-hq-sync/testing/fake_hq.hpp"

#include <httplib.h>

#include <fmt/core.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace norva::hq_sync::testing {

struct FakeHq::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<FakeAnswer>> answers;
  std::map<std::string, size_t> served;
  std::vector<FakeRequest> requests;

  std::optional<FakeAnswer> next(const std::string& path) {
    const std::lock_guard lock(mutex);
    auto it = answers.find(path);
    if (it == answers.end() || it->second.empty()) return std::nullopt;
    size_t& n = served[path];
    const FakeAnswer& a = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return a;
  }
};

namespace {

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

}  // namespace

FakeHq::FakeHq() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    {
      const std::lock_guard lock(impl->mutex);
      impl->requests.push_back({req.method, req.path, header(req, "X-Norva-Token"),
                                header(req, "X-Norva-Secrets-Format")});
    }
    const std::optional<FakeAnswer> answer = impl->next(req.path);
    if (!answer) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    if (answer->declared_length) {
      const uint64_t length = *answer->declared_length;
      res.set_content_provider(length, answer->content_type,
                               [](size_t, size_t, httplib::DataSink&) {
                                 return false;  // the client refuses before reading
                               });
      return;
    }
    if (answer->chunked) {
      auto body = std::make_shared<std::string>(answer->body);
      res.set_chunked_content_provider(
          answer->content_type, [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) {
              const size_t n = std::min<size_t>(4096, body->size() - offset);
              sink.write(body->data() + offset, n);
            } else {
              sink.done();
            }
            return true;
          });
      return;
    }
    res.set_content(answer->body, answer->content_type);
  });
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHq::~FakeHq() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t FakeHq::port() const noexcept { return static_cast<uint16_t>(impl_->port); }

std::string FakeHq::base_url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

void FakeHq::answer(const std::string& path, FakeAnswer answer) {
  answer_sequence(path, {std::move(answer)});
}

void FakeHq::answer_sequence(const std::string& path, std::vector<FakeAnswer> answers) {
  const std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answers);
  impl_->served[path] = 0;
}

std::vector<FakeRequest> FakeHq::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

size_t FakeHq::count(const std::string& path) const {
  const std::lock_guard lock(impl_->mutex);
  size_t n = 0;
  for (const auto& r : impl_->requests) n += r.path == path ? 1 : 0;
  return n;
}

std::string make_tar(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [name, data] : entries) {
    char block[512] = {};
    std::memcpy(block, name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(block + 100, "0000644", 7);
    const std::string size = fmt::format("{:011o}", data.size());
    std::memcpy(block + 124, size.data(), size.size());
    block[156] = '0';
    std::memcpy(block + 257,
                "ustar\0"
                "00",
                8);
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    const std::string checksum = fmt::format("{:06o}", sum);
    std::memcpy(block + 148, checksum.data(), 6);
    block[154] = '\0';
    out.append(block, sizeof block);
    out += data;
    out.append((512 - data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace norva::hq_sync::testing
