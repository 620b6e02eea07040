// A recipe run's browser page: the steps of one recipe run on one open browser session, each
// with its size check, its workflow step row, the evidence taken around its action (addresses,
// blocked requests, duration, screenshot, page snapshot), its hidden artifacts, what its result
// becomes, and its record in the run log; at the end the run log artifact and the page closed.
//
// The host calls go through RunHost, which the kit's opener serves over the kit's host object
// and notebook files (browser_pages.cpp).
//
// Threads: run_step and finish_run are called one at a time from the recipe run's thread, which
// may block; the page's DevTools work runs on the engine's run time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "norva-browser/src/page_host.hpp"
#include "norva-browser/src/session/session.hpp"
#include "norva-chat/src/context/host_records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser_sessions {

// What a run needs of its host. Each call blocks; failures are thrown.
class RunHost {
 public:
  virtual ~RunHost() = default;
  virtual std::string create_artifact(const std::string& notebook, std::string type,
                                      std::string media_type, chat::Bytes content,
                                      chat::ArtifactRefs refs) = 0;
  virtual browser::StagedSource auto_process(const std::string& notebook, std::string name,
                                             std::string media_type, std::vector<uint8_t> bytes,
                                             std::string source) = 0;
  // The account of the operating-system user, when it can be told.
  virtual std::optional<std::string> os_user() = 0;
  virtual void start_step(const std::string& notebook, const std::string& run_id,
                          const std::string& step_id) = 0;
  virtual void complete_step(const std::string& notebook, const std::string& run_id,
                             const std::string& step_id) = 0;
  virtual void fail_step(const std::string& notebook, const std::string& run_id,
                         const std::string& step_id, const std::string& error) = 0;
  // Runs `body` with the writes it makes through this host to `notebook` (artifacts and step
  // rows) in one commit; a write of it that fails alone is rolled back alone. Throws when the
  // grouped write cannot begin (then `body` has not run) or cannot commit (then nothing `body`
  // wrote stays). `body` must not wait for other connections to write the notebook. A host that
  // does not group writes runs `body` as it is.
  virtual void write_together(const std::string& notebook, const std::function<void()>& body);
};

class RecipeBrowserRun final : public browser::BrowserPage {
 public:
  RecipeBrowserRun(std::string notebook, std::vector<std::string> domains,
                   std::optional<std::string> run_id, std::shared_ptr<RunHost> host,
                   std::shared_ptr<browser::BrowserSession> session);
  ~RecipeBrowserRun() override;

  browser::BrowserOutcome run_step(browser::BrowserStep step, std::stop_token stop) override;
  void finish_run(bool failed, std::stop_token stop) override;

  browser::BrowserSession& session() const noexcept { return *session_; }

 private:
  std::string notebook_;
  std::vector<std::string> domains_;
  std::optional<std::string> run_id_;
  std::shared_ptr<RunHost> host_;
  std::shared_ptr<browser::BrowserSession> session_;
  std::mutex log_mutex_;
  std::vector<json::Value> log_;  // under log_mutex_
  bool finished_ = false;
};

// A copy of the session's current URL.
std::optional<std::string> session_current_url(browser::BrowserSession& session);

}  // namespace norva::browser_sessions
