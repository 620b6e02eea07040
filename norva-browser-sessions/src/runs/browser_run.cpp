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

// Where one step's artifacts and row go.
struct StepTarget {
  const std::string& notebook;
  const std::optional<std::string>& run_id;
  RunHost& host;
  const browser::BrowserStep& step;
};

// The ids of the step's screenshot and page snapshot artifacts, each filed when taken.
struct EvidenceIds {
  std::optional<std::string> screenshot;
  std::optional<std::string> snapshot;
};

// The step's evidence as hidden artifacts with the step references and its status; a failure
// only warns.
EvidenceIds file_evidence(const StepTarget& t, const StepBody& body) {
  const char* status = body.failure ? "failed" : "ok";
  const auto step_artifact = [&](const char* type, const char* media_type, chat::Bytes content,
                                 const char* title,
                                 const char* what) -> std::optional<std::string> {
    chat::ArtifactRefs refs =
        browser_artifact_refs(t.run_id, t.step, fmt::format("{} {}", t.step.label, title));
    refs.emplace_back("step_status", status);
    try {
      return t.host.create_artifact(t.notebook, type, media_type, std::move(content),
                                    std::move(refs));
    } catch (const std::exception& error) {
      browser::log_warning(fmt::format("{} artifact failed: {}", what, chain_text(error)));
      return std::nullopt;
    }
  };
  EvidenceIds ids;
  if (body.evidence.screenshot) {
    ids.screenshot = step_artifact("browser-step-screenshot", "image/png",
                                   *body.evidence.screenshot, "screenshot", "screenshot");
  }
  if (body.evidence.snapshot) {
    ids.snapshot = step_artifact("browser-step-snapshot", "application/json",
                                 text_bytes(json::to_string(*body.evidence.snapshot)),
                                 "page snapshot", "snapshot");
  }
  return ids;
}

// The failure the step ends with; one that is not the person's cancel is filed as a
// "browser-failure" record first (`filed` says whether that record was written).
std::exception_ptr step_failure(const StepTarget& t, const StepBody& body, const EvidenceIds& ids,
                                bool& filed) {
  if (body.failure->kind() == browser::BrowserErrorKind::Cancelled) {
    return std::make_exception_ptr(browser::EngineError(std::string(browser::kPersonChoseExit)));
  }
  const Value failed =
      failure_record(t.step, *body.failure, body.evidence, ids.screenshot, ids.snapshot);
  try {
    t.host.create_artifact(
        t.notebook, "browser-failure", "application/json", text_bytes(json::to_string(failed)),
        browser_artifact_refs(t.run_id, t.step, fmt::format("{} failure", t.step.label)));
    filed = true;
  } catch (const std::exception& error) {
    browser::log_warning(fmt::format("browser failure record failed: {}", chain_text(error)));
  }
  return std::make_exception_ptr(browser::EngineError(body.failure->message()));
}

// What the action's output becomes: a text, a review (its capture filed), a downloaded file
// handed to processing, or done.
browser::BrowserOutcome step_outcome(const StepTarget& t, browser::ActionOutput& output) {
  if (auto* text = std::get_if<out::ReadText>(&output)) return outcome::Text{std::move(text->text)};
  if (auto* seen = std::get_if<out::Reviewed>(&output)) {
    outcome::Review review{
        seen->skipped ? browser::ReviewDecision::Skip : browser::ReviewDecision::Accept, seen->note,
        std::nullopt};
    if (seen->capture) {
      chat::ArtifactRefs refs =
          browser_artifact_refs(t.run_id, t.step, fmt::format("{} review capture", t.step.label));
      refs.emplace_back("decision", "accept");
      if (!seen->note.empty()) refs.emplace_back("note", seen->note);
      if (std::optional<std::string> user = t.host.os_user())
        refs.emplace_back("reviewed_by", *user);
      review.capture_artifact_id =
          t.host.create_artifact(t.notebook, "browser-review-capture", "image/png",
                                 std::move(*seen->capture), std::move(refs));
    }
    return review;
  }
  if (auto* got = std::get_if<out::Downloaded>(&output)) {
    browser::DownloadedFile& file = got->file;
    outcome::Download download;
    download.size_bytes = file.bytes.size();
    download.sha256 = crypto::sha256_hex(file.bytes);
    download.file_name = file.name;
    const std::string source =
        fmt::format("rpa:run={}/step={}{}", t.run_id.value_or("-"), t.step.label,
                    file.source ? fmt::format(" from {}", *file.source) : std::string());
    download.staged =
        t.host.auto_process(t.notebook, file.name, file.mime, std::move(file.bytes), source);
    return download;
  }
  return outcome::Done{};
}

// The step's record and workflow row closed with its failure or its outcome. The row is only a
// view of the run: its own failure does not change the step.
void close_step(const StepTarget& t, Value& record, const std::exception_ptr& failure,
                const std::optional<browser::BrowserOutcome>& value) {
  if (failure) {
    std::string error_text;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      error_text = chain_text(error);
    }
    fail_step_record(record, error_text);
    if (t.run_id) {
      try {
        t.host.fail_step(t.notebook, *t.run_id, t.step.label, error_text);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  complete_step_record(record, std::get_if<outcome::Download>(&*value));
  if (t.run_id) {
    try {
      t.host.complete_step(t.notebook, *t.run_id, t.step.label);
    } catch (const std::exception&) {
    }
  }
}

// What a step ends with: its record for the run log and its value or its failure, with what it
// filed on the way.
struct StepEnd {
  Value record;
  std::optional<browser::BrowserOutcome> value;
  std::exception_ptr failure;
  EvidenceIds ids;
  bool failure_filed = false;  // a "browser-failure" record was written
};

// Everything after the step's body: its evidence filed, its record, its failure filed or its
// outcome made, its row closed.
StepEnd end_step(const StepTarget& t, StepBody& body) {
  StepEnd end;
  end.ids = file_evidence(t, body);
  end.record = step_record(t.step, body.evidence, end.ids.screenshot, end.ids.snapshot);
  if (body.failure) {
    end.failure = step_failure(t, body, end.ids, end.failure_filed);
  } else {
    try {
      end.value = step_outcome(t, *body.output);
    } catch (...) {
      end.failure = std::current_exception();
      end.value.reset();
    }
  }
  close_step(t, end.record, end.failure, end.value);
  return end;
}

// Whether the writes of a step's end go as one commit: not for a download, whose staging writes
// the notebook through connections of its own, nor for a review, whose capture's failure fails
// the step.
bool ends_in_one_commit(const browser::BrowserAction& action) {
  return !std::holds_alternative<act::Download>(action) &&
         !std::holds_alternative<act::Review>(action);
}

// A step end whose one commit failed: nothing it filed is stored, so its evidence is reported
// lost as each artifact's own failure would be, and its record names none of it. The row's end
// goes with it, as a failed row end does.
void lose_step_end(StepEnd& end, const std::exception& error) {
  const std::string text = chain_text(error);
  const auto lost = [&](std::optional<std::string>& id, const char* member, const char* what) {
    if (!id) return;
    browser::log_warning(fmt::format("{} artifact failed: {}", what, text));
    id.reset();
    end.record.as_object()->insert_or_assign(member, Value(nullptr));
  };
  lost(end.ids.screenshot, "screenshotArtifactId", "screenshot");
  lost(end.ids.snapshot, "snapshotArtifactId", "snapshot");
  if (end.failure_filed) {
    browser::log_warning(fmt::format("browser failure record failed: {}", text));
  }
}

}  // namespace

void RunHost::write_together(const std::string&, const std::function<void()>& body) { body(); }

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
  const StepTarget target{notebook_, run_id_, *host_, step};
  StepEnd end;
  if (ends_in_one_commit(step.action)) {
    bool began = false;
    try {
      host_->write_together(notebook_, [&] {
        began = true;
        end = end_step(target, body);
      });
    } catch (const std::exception& error) {
      if (began) {
        lose_step_end(end, error);
      } else {
        end = end_step(target, body);  // nothing was written: one write at a time instead
      }
    }
  } else {
    end = end_step(target, body);
  }
  {
    const std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(end.record));
  }
  if (end.failure) std::rethrow_exception(end.failure);
  return std::move(*end.value);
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
