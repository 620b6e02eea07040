/*
 * Opens a browser session for a recipe run and ties that run to its notebook. The installed
 * callback builds a host object for the call; a session id and a URL policy then go into a
 * coroutine that opens the page and the session on it, run to its result before the run object is
 * built. The run reaches its notebook through an adapter that sends artifacts to the host object,
 * imports files through the kit and writes step rows to the notebook's file. Adapter and host
 * object get the same hold, which may be null, so that one grouped write can cover both.
 */
#include "norva-browser-sessions/src/runs/page_opener.hpp"

#include <fmt/format.h>

#include "norva-browser-sessions/src/state.hpp"
#include "norva-browser/src/engine.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-chat-host/src/browser_pages.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::browser_sessions {

namespace {

std::string now_text(platform::Env& env) { return platform::format_utc_millis(env.now()); }

// Shares ownership of the kit, the host object and the hold, so they live at least as long as a
// run that keeps this adapter. Whether `hold_` is null decides how step rows reach the file and
// whether writes are grouped.
class KitRunHost final : public RunHost {
 public:
  KitRunHost(std::shared_ptr<sdk::NorvaKit> kit, std::shared_ptr<chat::ChatHost> host,
             std::shared_ptr<notebooks::NotebookCallHold> hold)
      : kit_(std::move(kit)), host_(std::move(host)), hold_(std::move(hold)) {}

  std::string create_artifact(const std::string& notebook, std::string type, std::string media_type,
                              chat::Bytes content, chat::ArtifactRefs refs) override {
    const chat::NewArtifact artifact{std::move(type), std::move(media_type), std::move(content),
                                     std::move(refs)};
    return host_->host_create_artifact(notebook, artifact, {});
  }

  browser::StagedSource auto_process(const std::string& notebook, std::string name,
                                     std::string media_type, std::vector<uint8_t> bytes,
                                     std::string source) override {
    chat_host::ImportedStagedFile imported =
        chat_host::import_staged_file(*kit_, notebook, name, media_type, bytes, source, nullptr);
    return browser::StagedSource{std::move(imported.file_id), std::move(imported.document_ids)};
  }

  std::optional<std::string> os_user() override {
    std::optional<recipe_check::OsUser> user =
        host_->service<recipe_check::WorkstationHost>().host_os_user({});
    // No user is an ordinary answer and gives an empty result, while an exception from the lookup
    // passes through to the caller.
    if (!user) return std::nullopt;
    return std::move(user->account);
  }

  void start_step(const std::string& notebook, const std::string& run_id,
                  const std::string& step_id) override {
    // The time is read inside the callback, after the notebook has been resolved, so time spent
    // opening the file does not make the row's timestamp too early. The other two step writes do
    // the same.
    on_notebook(notebook, [&](notebook_file::NotebookDb& db) {
      db.start_workflow_run_step(run_id, step_id, now_text(kit_->env()));
    });
  }
  void complete_step(const std::string& notebook, const std::string& run_id,
                     const std::string& step_id) override {
    on_notebook(notebook, [&](notebook_file::NotebookDb& db) {
      db.complete_workflow_run_step(run_id, step_id, now_text(kit_->env()));
    });
  }
  void fail_step(const std::string& notebook, const std::string& run_id, const std::string& step_id,
                 const std::string& error) override {
    on_notebook(notebook, [&](notebook_file::NotebookDb& db) {
      db.fail_workflow_run_step(run_id, step_id, error, now_text(kit_->env()));
    });
  }

  // With the call's hold, one write of the notebook's file that the hold hands this thread's
  // operations (this host's and its host object's) while `body` runs.
  void write_together(const std::string& notebook, const std::function<void()>& body) override {
    // Without a hold there is nothing to group by: `body` runs directly, each step row opens the
    // notebook for itself, and what was written before an exception is not undone here.
    if (hold_) {
      hold_->write(notebook, body);
    } else {
      body();
    }
  }

 private:
  // The notebook's file: the call's, through its hold, or opened for this operation alone.
  template <class Body>
  void on_notebook(const std::string& notebook, Body&& body) {
    if (hold_) {
      body(hold_->resolve(notebook));
      return;
    }
    // `db` is a local that closes over this one operation, so `body` must finish with it before
    // returning and must not keep the reference.
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit_, notebook);
    body(db);
  }

  std::shared_ptr<sdk::NorvaKit> kit_;
  std::shared_ptr<chat::ChatHost> host_;
  std::shared_ptr<notebooks::NotebookCallHold> hold_;
};

// The parameters are taken by value because a coroutine copies them into its frame; references
// could dangle once the caller's arguments are gone and the coroutine is still suspended.
boost::asio::awaitable<std::shared_ptr<browser::BrowserSession>> open_session(
    std::shared_ptr<const browser::BrowserEngine> engine, std::string session_id,
    std::shared_ptr<const browser::UrlPolicy> policy) {
  // This stands outside the try on purpose: when the engine fails to open a page there is none to
  // close, and the error goes straight to the caller.
  const std::shared_ptr<browser::HostSession> page =
      co_await engine->open(std::move(session_id), policy, browser::SessionPurpose::Replay);
  std::exception_ptr failure;
  try {
    co_return co_await browser::open_browser_session(page, policy);
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // asynchronous close happens after the handler has ended.
    failure = std::current_exception();
  }
  // The page that opened is closed before the error goes back.
  try {
    co_await page->close();
  } catch (const std::exception& error) {
    // A failed close is only logged, so that the caller still receives the error that stopped the
    // session from opening.
    browser::log_warning(fmt::format("closing the browser failed: {}", chain_text(error)));
  }
  std::rethrow_exception(failure);
}

}  // namespace

std::shared_ptr<RunHost> kit_run_host(std::shared_ptr<sdk::NorvaKit> kit,
                                      std::shared_ptr<chat::ChatHost> host,
                                      std::shared_ptr<notebooks::NotebookCallHold> hold) {
  return std::make_shared<KitRunHost>(std::move(kit), std::move(host), std::move(hold));
}

// The order matters because the arguments are moved on step by step: `host` supplies the session
// id before it goes to the adapter, and `request.domains` is read for the policy before it moves
// into the run.
std::unique_ptr<RecipeBrowserRun> open_recipe_browser_run(
    const std::shared_ptr<sdk::NorvaKit>& kit, std::shared_ptr<chat::ChatHost> host,
    std::shared_ptr<notebooks::NotebookCallHold> hold, browser::BrowserPageRequest request) {
  std::shared_ptr<const browser::BrowserEngine> engine = browser_engine(*kit);
  std::string session_id = host->host_env().new_uuid();
  std::shared_ptr<const browser::UrlPolicy> policy =
      browser::new_url_policy(request.domains, engine->bridge()->shared_network());
  // `engine` is moved here, so anything needed from it, such as the network for the policy, has to
  // be fetched above. An exception from the opening leaves before any run is created.
  std::shared_ptr<browser::BrowserSession> session = browser::EngineRuntime::get().run(
      open_session(std::move(engine), std::move(session_id), std::move(policy)));
  return std::make_unique<RecipeBrowserRun>(
      std::move(request.notebook), std::move(request.domains), std::move(request.run_id),
      kit_run_host(kit, std::move(host), std::move(hold)), std::move(session));
}

void install_browser_page_opener(const sdk::NorvaKit& kit) {
  chat_host::install_browser_page_opener(
      kit,
      [](const std::shared_ptr<sdk::NorvaKit>& run_kit,
         const std::shared_ptr<inference::UsageMeter>& meter,
         const std::shared_ptr<const chat::ConversationScope>& scope,
         const std::shared_ptr<notebooks::NotebookCallHold>& hold,
         browser::BrowserPageRequest request,
         std::stop_token) -> std::unique_ptr<browser::BrowserPage> {
        // The host object is made with the same `hold` that the run receives. With different
        // holds, artifacts written through the host object and step rows written by the adapter
        // could not share one commit.
        return open_recipe_browser_run(run_kit,
                                       chat_host::make_kit_host(run_kit, meter, scope, hold), hold,
                                       std::move(request));
      });
}

}  // namespace norva::browser_sessions
