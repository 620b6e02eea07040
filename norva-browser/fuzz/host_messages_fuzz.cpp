// libFuzzer target for what the browser host sends the engine: the replies, page events and
// downloads that the bridge routes, the DevTools events a session reads into its page state,
// and the checks of a downloaded file. The input is one message a line, a JSON object:
//
//   {"event": method, "params": value, "session": id}   a page or DevTools event
//   {"reply": id, "ok": bool, "result": value, "error": text}
//   {"download": {"bytes": text, "mime": text, "name": text, "chain": [url...]},
//    "expect": {"expectMime": text, "maxBytes": n}}      armed first when "expect" is given
//   {"refused": reason}
//
// Each input runs on a bridge of its own with one session "s1" (DOMAINS bank.example) over the
// test network, whose names resolve from a fixed table and never through the system. After each
// message the session's events are pumped; the page state keeps its bounds, a download that a
// check accepts carries a safe name, and every failure is the engine's own error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cmake/fuzz_fault.hpp"
#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-browser/src/bridge/host_session.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-browser/src/json_members.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-browser/src/session/session.hpp"
#include "norva-browser/testing/test_network.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

using namespace norva;
using namespace norva::browser;
using norva::fuzz::fault;

namespace {

const std::shared_ptr<const BrowserNetwork>& network() {
  static const auto* n = new std::shared_ptr<const BrowserNetwork>(testing::test_network(
      std::make_shared<testing::TestNameResolver>(testing::TestNameResolver::Names{
          {"bank.example", {"127.0.0.1"}}, {"files.bank.example", {"10.0.0.1"}}})));
  return *n;
}

uint64_t number_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->as_u64().value_or(0) : 0;
}

void check_name(std::string_view name) {
  if (name.empty() || !json::is_valid_utf8(name) || json::char_count(name) > 120) {
    fault("an unsafe download name", name);
  }
  size_t first = 0;
  if (name.front() == '.' || json::is_unicode_white_space(json::next_code_point(name, first))) {
    fault("a download name that starts with a dot or a blank", name);
  }
  for (size_t at = 0; at < name.size();) {
    const uint32_t c = json::next_code_point(name, at);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\' || c == '"' || c == '*' ||
        c == ':' || c == '<' || c == '>' || c == '?' || c == '|') {
      fault("a download name with a character it may not hold", name);
    }
  }
}

struct Page {
  Page() {
    auto [sender, receiver] = make_queue<PageEvent>();
    policy = new_url_policy({"bank.example"}, network());
    link = std::make_shared<SessionLink>(std::move(sender), policy);
    bridge->put_session("s1", link);
    host = std::make_shared<HostSession>("s1", bridge, link, std::move(receiver));
    session = std::make_shared<BrowserSession>(host, policy, std::move(*host->take_events()));
    auto [copies_in, copies_out] = make_queue<CdpEvent>();
    set_event_subscriber(*session, std::move(copies_in));
    copies.emplace(std::move(copies_out));
  }

  void pump() {
    EngineRuntime::get().run(pump_page_events(*session, std::chrono::steady_clock::duration{}));
    while (copies->try_receive()) {
    }
  }

  void message(const json::Value& m) {
    if (const json::Value* method = m.find("event"); method != nullptr && method->is_string()) {
      const json::Value* params = m.find("params");
      deliver_browser_event(*bridge, text_member(m, "session").value_or("s1"),
                            method->as_string()->view(), params ? *params : json::Value());
    } else if (const json::Value* id = m.find("reply"); id != nullptr) {
      const uint64_t n = id->as_u64().value_or(0);
      const std::shared_ptr<BrowserBridge::ReplySlot> slot = bridge->add_pending(n % 4 + 1);
      const json::Value* ok = m.find("ok");
      const json::Value* result = m.find("result");
      HostAnswer answer = ok != nullptr && ok->as_bool().value_or(false)
                              ? HostAnswer::value(result ? *result : json::Value())
                              : HostAnswer::failure(text_member(m, "error").value_or(""));
      deliver_browser_reply(*bridge, n, std::move(answer));
      bridge->take_pending(n % 4 + 1);
    } else if (const json::Value* d = m.find("download"); d != nullptr && d->is_object()) {
      if (const json::Value* e = m.find("expect"); e != nullptr && e->is_object()) {
        link->arm(DownloadExpectation{text_member(*e, "expectMime").value_or(""),
                                      number_of(*e, "maxBytes")});
      }
      HostDownload file;
      const std::string bytes = text_member(*d, "bytes").value_or("");
      file.bytes.assign(bytes.begin(), bytes.end());
      file.mime_type = text_member(*d, "mime").value_or("");
      file.suggested_name = text_member(*d, "name").value_or("");
      if (const json::Value* chain = d->find("chain"); chain != nullptr && chain->is_array()) {
        for (const json::Value& url : *chain->as_array()) {
          if (url.is_string()) file.url_chain.push_back(url.as_string()->str());
        }
      }
      EngineRuntime::get().run(deliver_download(bridge, "s1", std::move(file)));
    } else if (std::optional<std::string> reason = text_member(m, "refused")) {
      EngineRuntime::get().run(deliver_download(bridge, "s1", HostDownloadRefusal{*reason}));
    }
    pump();
  }

  void check() {
    std::deque<std::variant<DownloadedFile, std::string>> downloads;
    {
      const SessionStateLock state = lock_session_state(*session);
      if (state->recent_blocked_navigations.size() > 20) fault("blocked navigations kept");
      downloads = std::move(state->received_downloads);
    }
    (void)standing_failure(*session);
    for (auto& download : downloads) {
      auto* file = std::get_if<DownloadedFile>(&download);
      if (file == nullptr) continue;
      check_name(sanitize_download_name(file->name));
      const DownloadExpectation expectation{file->mime, 1 << 20};
      try {
        const DownloadedFile accepted = check_download(std::move(*file), expectation);
        check_name(accepted.name);
      } catch (const BrowserError&) {
      }
    }
  }

  std::shared_ptr<BrowserBridge> bridge = std::make_shared<BrowserBridge>(network());
  std::shared_ptr<UrlPolicy> policy;
  std::shared_ptr<SessionLink> link;
  std::shared_ptr<HostSession> host;
  std::shared_ptr<BrowserSession> session;
  std::optional<QueueReceiver<CdpEvent>> copies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Page page;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    json::Value message;
    try {
      message = json::parse(line, json::Input::Bytes);
    } catch (const json::Error&) {
      continue;
    }
    if (message.is_object()) page.message(message);
  }
  page.check();
  check_name(sanitize_download_name(input));
  return 0;
}
