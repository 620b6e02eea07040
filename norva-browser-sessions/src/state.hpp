// The kit's browser state: one kit slot holding the browser host bridge (made with the kit and
// kept for its life), the browser engine (there while a browser host is registered), the live
// recordings and the digests of the drafts that passed a test run. The slot's mutex guards the
// fields; it is held only to read or swap one of them, never across a wait, and never together
// with a lock of the bridge or of a recording.
//
//   std::shared_ptr<browser::BrowserBridge> bridge = browser_registry(kit);
//   if (browser_available(kit)) { auto engine = browser_engine(kit); ... }
//
// Errors: the kit error Automation with a ready text (automation_error turns an engine error
// into one). Threads: any.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "norva-browser/src/bridge/bridge.hpp"
#include "norva-browser/src/engine.hpp"
#include "norva-browser/src/recorder/recorder.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::browser_sessions {

// A live recording (the recorder's session); recordings are started by the automation builder.
using browser::RecordingSession;

class BrowserState {
 public:
  BrowserState();
  ~BrowserState();
  BrowserState(const BrowserState&) = delete;
  BrowserState& operator=(const BrowserState&) = delete;

  // When the kit ends: the transport is replaced with none (every waiting host request fails as
  // on a replacement), the engine goes and the proxies of the sessions stop.
  void kit_ending() noexcept;

  Mutex mutex;
  std::shared_ptr<browser::BrowserBridge> bridge GUARDED_BY(mutex);
  std::shared_ptr<const browser::BrowserEngine> engine GUARDED_BY(mutex);
  std::map<std::string, std::shared_ptr<RecordingSession>, std::less<>> recordings
      GUARDED_BY(mutex);
  std::set<std::string, std::less<>> tested_drafts GUARDED_BY(mutex);
};

BrowserState& browser_state(sdk::NorvaKit& kit);

// The kit's bridge.
std::shared_ptr<browser::BrowserBridge> browser_registry(sdk::NorvaKit& kit);
// Whether a browser engine is installed (a browser host is registered). Never fails.
bool browser_available(sdk::NorvaKit& kit);
// The engine, or Automation "no browser engine is available in this app".
std::shared_ptr<const browser::BrowserEngine> browser_engine(sdk::NorvaKit& kit);
// What registerBrowserTransport calls: under the slot's mutex, for the whole swap, the bridge's
// transport is replaced (every waiting host request fails; the session table stays) and a new
// engine over the bridge is installed, or the engine removed when `transport` is null.
void set_browser_transport(sdk::NorvaKit& kit, std::shared_ptr<browser::HostTransport> transport);

// The live recording with exactly this id, or Automation "no recording {}".
std::shared_ptr<RecordingSession> find_recording(sdk::NorvaKit& kit, std::string_view id);

// Lowercase hexadecimal SHA-256 of the text's bytes.
std::string draft_digest(std::string_view script);
// Remembers a draft that passed a test run (for this kit's life only).
void remember_tested_draft(sdk::NorvaKit& kit, std::string_view script);
// Succeeds when exactly this text passed a test run; else Automation "run a passing test of this
// exact draft before saving it".
void check_tested_draft(sdk::NorvaKit& kit, std::string_view script);

// The kit error Automation whose text is the error's whole chain, outermost first, joined by
// ": ".
sdk::SdkError automation_error(const std::exception& error);

// Stops the engine's run time (the addon's run time has stopped): waits on it fail, its thread
// ends. Any thread but the engine's.
void stop_browser_engine() noexcept;

}  // namespace norva::browser_sessions
