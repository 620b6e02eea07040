#include "norva-browser-sessions/src/runs/browser_run.hpp"

#include <fmt/format.h>

#include "norva-browser-sessions/src/runs/run_records.hpp"
#include "norva-browser/src/actions/actions.hpp"
#include "norva-browser/src/actions/locate.hpp"
#include "norva-browser/src/ax/snapshot.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser_sessions {

namespace {

using Clock = std::chrono::steady_clock;
using json::Value;
namespace act = browser::browser_action;
namespace out = browser::action_output;
namespace outcome = browser::browser_outcome;

Value png_format() { return browser::one_member("format", Value("png")); }

// The step body's end: its evidence with the action's output or its failure.
struct StepBody {
  StepEvidence evidence;
  std::optional<browser::ActionOutput> output;
  std::optional<browser::BrowserError> failure;
};

boost::asio::awaitable<StepBody> run_step_body(browser::BrowserSession& session,
                                               const browser::BrowserAction& action) {
  StepBody body;
  const Clock::time_point start = Clock::now();
  body.evidence.url_before = session_current_url(session);
  {
    browser::SessionStateLock state = browser::lock_session_state(session);
    state->blocked_requests.clear();
    state->load_failure.reset();
    state->dialog.reset();
  }
  try {
    body.output = co_await browser::run_browser_action(session, action);
  } catch (const browser::BrowserError& error) {
    body.failure = error;
  }
  co_await browser::pump_page_events(session, Clock::duration::zero());
  if (!body.failure) {
    if (std::optional<browser::BrowserError> standing = browser::standing_failure(session)) {
      body.failure = std::move(standing);
      body.output.reset();
    }
  }
  if (!std::holds_alternative<act::AskPerson>(action)) {
    try {
      Value params = png_format();
      const Value shot = co_await session.host().cdp("Page.captureScreenshot", std::move(params));
      const Value* data = shot.is_object() ? shot.find("data") : nullptr;
      if (data != nullptr && data->is_string()) {
        body.evidence.screenshot = crypto::base64_decode(data->as_string()->view());
      }
    } catch (const std::exception& error) {
      browser::log_debug(fmt::format("screenshot failed: {}", chain_text(error)));
      body.evidence.screenshot.reset();
    }
  }
  const std::optional<std::string> snapshot_url = session_current_url(session);
  try {
    const Value tree = co_await session.host().cdp("Accessibility.getFullAXTree", Value::object());
    const Value* nodes = tree.is_object() ? tree.find("nodes") : nullptr;
    if (nodes != nullptr && nodes->is_array()) {
      body.evidence.snapshot = browser::snapshot_ax_tree(snapshot_url, *nodes->as_array());
    }
  } catch (const std::exception& error) {
    browser::log_debug(fmt::format("AX snapshot failed: {}", chain_text(error)));
  }
  {
    const browser::SessionStateLock state = browser::lock_session_state(session);
    body.evidence.url_after = state->current_url;
    body.evidence.blocked = state->blocked_requests;
  }
  body.evidence.duration_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  co_return body;
}

chat::Bytes text_bytes(const std::string& text) { return chat::Bytes(text.begin(), text.end()); }

}  // namespace

std::optional<std::string> session_current_url(browser::BrowserSession& session) {
  return browser::lock_session_state(session)->current_url;
}

RecipeBrowserRun::RecipeBrowserRun(std::string notebook, std::vector<std::string> domains,
                                   std::optional<std::string> run_id, std::shared_ptr<RunHost> host,
                                   std::shared_ptr<browser::BrowserSession> session)
    : notebook_(std::move(notebook)),
      domains_(std::move(domains)),
      run_id_(std::move(run_id)),
      host_(std::move(host)),
      session_(std::move(session)) {}

RecipeBrowserRun::~RecipeBrowserRun() {
  if (finished_) return;
  // A run dropped without its finish still closes its page.
  try {
    browser::EngineRuntime::get().run(session_->host().close());
  } catch (const std::exception& error) {
    browser::log_warning(fmt::format("closing the browser failed: {}", chain_text(error)));
  }
}

browser::BrowserOutcome RecipeBrowserRun::run_step(browser::BrowserStep step, std::stop_token) {
  if (std::optional<std::string> refused = check_hand_off_sizes(step.action)) {
    throw browser::EngineError(*refused);
  }
  if (run_id_) {
    try {
      host_->start_step(notebook_, *run_id_, step.label);
    } catch (const std::exception& error) {
      browser::log_warning(fmt::format("step row start failed: {}", chain_text(error)));
    }
  }
  StepBody body = browser::EngineRuntime::get().run(run_step_body(*session_, step.action));
  const char* status = body.failure ? "failed" : "ok";

  // A step artifact with the step references and the step's status; a failure only warns.
  const auto step_artifact = [&](const char* type, const char* media_type, chat::Bytes content,
                                 const char* title,
                                 const char* what) -> std::optional<std::string> {
    chat::ArtifactRefs refs =
        browser_artifact_refs(run_id_, step, fmt::format("{} {}", step.label, title));
    refs.emplace_back("step_status", status);
    try {
      return host_->create_artifact(notebook_, type, media_type, std::move(content),
                                    std::move(refs));
    } catch (const std::exception& error) {
      browser::log_warning(fmt::format("{} artifact failed: {}", what, chain_text(error)));
      return std::nullopt;
    }
  };
  std::optional<std::string> screenshot_id;
  if (body.evidence.screenshot) {
    screenshot_id = step_artifact("browser-step-screenshot", "image/png", *body.evidence.screenshot,
                                  "screenshot", "screenshot");
  }
  std::optional<std::string> snapshot_id;
  if (body.evidence.snapshot) {
    snapshot_id = step_artifact("browser-step-snapshot", "application/json",
                                text_bytes(json::to_string(*body.evidence.snapshot)),
                                "page snapshot", "snapshot");
  }
  Value record = step_record(step, body.evidence, screenshot_id, snapshot_id);

  std::optional<browser::BrowserOutcome> value;
  std::exception_ptr failure;
  if (body.failure) {
    if (body.failure->kind() != browser::BrowserErrorKind::Cancelled) {
      const Value failed =
          failure_record(step, *body.failure, body.evidence, screenshot_id, snapshot_id);
      try {
        host_->create_artifact(
            notebook_, "browser-failure", "application/json", text_bytes(json::to_string(failed)),
            browser_artifact_refs(run_id_, step, fmt::format("{} failure", step.label)));
      } catch (const std::exception& error) {
        browser::log_warning(fmt::format("browser failure record failed: {}", chain_text(error)));
      }
      failure = std::make_exception_ptr(browser::EngineError(body.failure->message()));
    } else {
      failure =
          std::make_exception_ptr(browser::EngineError(std::string(browser::kPersonChoseExit)));
    }
  } else {
    try {
      if (auto* text = std::get_if<out::ReadText>(&*body.output)) {
        value = outcome::Text{std::move(text->text)};
      } else if (auto* seen = std::get_if<out::Reviewed>(&*body.output)) {
        outcome::Review review{
            seen->skipped ? browser::ReviewDecision::Skip : browser::ReviewDecision::Accept,
            seen->note, std::nullopt};
        if (seen->capture) {
          chat::ArtifactRefs refs =
              browser_artifact_refs(run_id_, step, fmt::format("{} review capture", step.label));
          refs.emplace_back("decision", "accept");
          if (!seen->note.empty()) refs.emplace_back("note", seen->note);
          if (std::optional<std::string> user = host_->os_user())
            refs.emplace_back("reviewed_by", *user);
          review.capture_artifact_id =
              host_->create_artifact(notebook_, "browser-review-capture", "image/png",
                                     std::move(*seen->capture), std::move(refs));
        }
        value = std::move(review);
      } else if (auto* got = std::get_if<out::Downloaded>(&*body.output)) {
        browser::DownloadedFile& file = got->file;
        outcome::Download download;
        download.size_bytes = file.bytes.size();
        download.sha256 = crypto::sha256_hex(file.bytes);
        download.file_name = file.name;
        const std::string source =
            fmt::format("rpa:run={}/step={}{}", run_id_.value_or("-"), step.label,
                        file.source ? fmt::format(" from {}", *file.source) : std::string());
        download.staged =
            host_->auto_process(notebook_, file.name, file.mime, std::move(file.bytes), source);
        value = std::move(download);
      } else {
        value = outcome::Done{};
      }
    } catch (...) {
      failure = std::current_exception();
      value.reset();
    }
  }

  if (failure) {
    std::string error_text;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      error_text = chain_text(error);
    }
    fail_step_record(record, error_text);
    if (run_id_) {
      try {
        host_->fail_step(notebook_, *run_id_, step.label, error_text);
      } catch (const std::exception&) {
        // The step's row is only a view of the run; its own failure does not change the step.
      }
    }
  } else {
    complete_step_record(record, std::get_if<outcome::Download>(&*value));
    if (run_id_) {
      try {
        host_->complete_step(notebook_, *run_id_, step.label);
      } catch (const std::exception&) {
        // As above.
      }
    }
  }
  {
    const std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(record));
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

void RecipeBrowserRun::finish_run(bool failed, std::stop_token) {
  std::vector<Value> steps;
  {
    const std::lock_guard lock(log_mutex_);
    steps = std::exchange(log_, {});
  }
  const Value log = run_log_record(run_id_, domains_, failed, std::move(steps));
  chat::ArtifactRefs refs{{"display", "hidden"}, {"name", "browser run log"}};
  if (run_id_) refs.emplace_back("run_id", *run_id_);
  try {
    host_->create_artifact(notebook_, "browser-run-log", "application/json",
                           text_bytes(json::to_string(log)), std::move(refs));
  } catch (const std::exception& error) {
    browser::log_warning(fmt::format("browser run log failed: {}", chain_text(error)));
  }
  finished_ = true;
  try {
    browser::EngineRuntime::get().run(session_->host().close());
  } catch (const std::exception& error) {
    browser::log_warning(fmt::format("closing the browser failed: {}", chain_text(error)));
  }
}

}  // namespace norva::browser_sessions
