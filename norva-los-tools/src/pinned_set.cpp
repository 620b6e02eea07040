/*
 * Reads, cleans, labels and saves a chat's pinned set, and decides whether a read of an
 * application must be refused. The set lives in artifacts: a save writes a complete new snapshot,
 * and a read takes the latest one. Code that saves on the strength of what it read must hold the
 * chat's PinLockHold across both steps, because neither parse_pin_snapshot nor save_pin_snapshot
 * takes the lock itself. The refusal functions only read and go without it. The locks are kept in
 * a process-wide map by session id, which has its own mutex.
 */
#include "norva-los-tools/src/pinned_set.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <map>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::los_tools {

namespace {

// The plain space counts as a separator, but the no-break space U+00A0 doesn't; that is why
// clean_pin_text needs a second trimming pass.
bool is_pin_separator(uint32_t cp) {
  return cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// The fixed pieces of the note for an application outside the pinned set.
constexpr std::string_view kNoteOpening = "Not read: application #";
constexpr std::string_view kNoteProvider = " in ";
constexpr std::string_view kNoteLabel = " is not in this chat's pinned applications (";
constexpr std::string_view kNoteClosing =
    "). Stay with the pinned applications, or ask the user whether to pin this one with "
    "pin_applications before reading it.";

}  // namespace

std::optional<PinSnapshot> parse_pin_snapshot(const chat::ChatContext& context,
                                              std::stop_token stop) {
  // Fetched outside the try, so an error of the host keeps its own type; only a text that doesn't
  // read becomes PinSetUnreadable.
  const std::optional<std::string> content =
      context.latest_artifact_text(kPinKind, std::move(stop));
  if (!content) return std::nullopt;
  PinSnapshot snapshot;
  try {
    snapshot = read_pin_snapshot(*content);
  } catch (const std::exception&) {
    throw LosToolsError(LosToolsErrorKind::PinSetUnreadable, "los-pin artifact is not valid JSON",
                        std::current_exception());
  }
  // An empty list counts as no set at all, so it refuses no read and lets auto_pin_application pin
  // again.
  if (snapshot.applications.empty()) return std::nullopt;
  return snapshot;
}

std::string provider_display_name(std::string_view provider) {
  if (provider == "sync1") return "Sync1";
  if (provider == "meridianlink") return "MeridianLink";
  return std::string(provider);
}

std::string clean_pin_text(std::string_view text, size_t limit) {
  std::string out;
  size_t count = 0;
  bool pending_space = false;
  size_t pos = 0;
  while (pos < text.size() && count < limit) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (is_pin_separator(cp)) {
      // A run of separators is only remembered here and written as one space when another
      // character follows. Leading runs find count at 0 and vanish; trailing runs are never
      // written.
      pending_space = count > 0;
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      // The inserted space may use up the limit. With limit 3, "ab  cd" becomes "ab " here, and
      // the trim below makes it "ab".
      if (++count == limit) break;
    }
    // Copies the bytes of the character just read, while count goes up by one however many bytes
    // it has: the limit is in code points, not bytes.
    out.append(text.substr(start, pos - start));
    ++count;
  }
  // Trailing white space goes (a no-break space copied above included).
  size_t end = 0;
  pos = 0;
  while (pos < out.size()) {
    const uint32_t cp = json::next_code_point(out, pos);
    // The end moves past each character that isn't white space, so inner white space stays and
    // only the tail is cut. Text made up of nothing but white space leaves it at 0 and comes out
    // empty.
    if (!json::is_unicode_white_space(cp)) end = pos;
  }
  out.resize(end);
  return out;
}

PinnedApp clean_pinned_app(PinnedApp app) {
  constexpr size_t kFieldLimit = 64;
  app.provider = clean_pin_text(app.provider, kFieldLimit);
  app.id = clean_pin_text(app.id, kFieldLimit);
  if (app.guid) {
    app.guid = clean_pin_text(*app.guid, kFieldLimit);
    // An empty guid must not remain: pin_set_contains compares the guid with the id asked for, and
    // a loan without an application id asks with an empty one.
    if (app.guid->empty()) app.guid.reset();
  }
  app.name = clean_pin_text(app.name, kFieldLimit);
  app.state = clean_pin_text(app.state, kFieldLimit);
  return app;
}

std::string pin_set_label(const std::vector<PinnedApp>& applications) {
  if (applications.empty()) return "no applications";
  if (applications.size() == 1) {
    const PinnedApp& app = applications.front();
    const std::string provider = provider_display_name(app.provider);
    if (app.name.empty()) return fmt::format("App #{} \u00b7 {}", app.id, provider);
    return fmt::format("App #{} \u00b7 {} \u00b7 {}", app.id, app.name, provider);
  }
  std::string label = fmt::format("{} apps", applications.size());
  for (const PinnedApp& app : applications) {
    // The first name found is used even if earlier entries have none: an unnamed application
    // followed by "A" and "B" gives "3 apps · A".
    if (!app.name.empty()) return label + " \u00b7 " + app.name;
  }
  return label;
}

std::string now_utc_text(const chat::ChatContext& context) {
  return platform::format_utc_seconds(context.host->host_env().now());
}

std::string save_pin_snapshot(const chat::ChatContext& context,
                              const std::vector<PinnedApp>& applications, const std::string& label,
                              std::string_view source_kind, std::stop_token stop) {
  // The snapshot holds just what is passed in, so a caller that adds a pin must hand over the
  // whole merged list.
  PinSnapshot snapshot;
  snapshot.version = 1;
  snapshot.pinned_at = now_utc_text(context);
  snapshot.label = label;
  json::Value::Object source;
  source.emplace("kind", json::Value(std::string(source_kind)));
  snapshot.source = json::Value(std::move(source));
  snapshot.applications = applications;
  const std::string text = json::to_json(snapshot);
  chat::NewArtifact artifact{std::string(kPinKind),
                             "application/json",
                             chat::Bytes(text.begin(), text.end()),
                             {{"label", label}, {"count", std::to_string(applications.size())}}};
  return context.save_artifact(std::move(artifact), std::move(stop));
}

void auto_pin_application(const chat::ChatContext& context, PinnedApp app,
                          std::string_view source_kind, std::stop_token stop) {
  try {
    const PinLockHold hold(context.session_id(), stop);
    // Checked under the lock: otherwise two tools running at once could both find no set, and the
    // later save would displace the first one's pin.
    if (parse_pin_snapshot(context, stop)) return;
    std::vector<PinnedApp> applications{clean_pinned_app(std::move(app))};
    if (applications.front().id.empty()) return;
    save_pin_snapshot(context, applications, pin_set_label(applications), source_kind, stop);
  } catch (const std::exception&) {
    // The automatic pin is a convenience: an unreadable set, a stopped wait or a failed save
    // leaves the chat as it was.
  }
}

std::optional<std::string> pinned_set_note(const chat::ChatContext& context,
                                           std::string_view provider,
                                           std::string_view application_id,
                                           std::optional<std::string_view> alternate_id,
                                           std::stop_token stop) {
  std::optional<PinSnapshot> snapshot;
  try {
    snapshot = parse_pin_snapshot(context, std::move(stop));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!snapshot) return std::nullopt;
  // The id may match a pinned guid too, so a caller that knows an application only by its guid can
  // pass that as application_id.
  if (pin_set_contains(snapshot->applications, provider, application_id, alternate_id)) {
    return std::nullopt;
  }
  return fmt::format("{}{}{}{}{}{}{}", kNoteOpening, application_id, kNoteProvider,
                     provider_display_name(provider), kNoteLabel, snapshot->label, kNoteClosing);
}

std::string unreadable_pin_set_text(const std::exception& error) {
  return fmt::format(
      "Error: this chat's pinned applications could not be read, so no application is read "
      "until they can: {} Ask the user to clear the pin with the \u00d7 on the pin chip.",
      chain_text(error));
}

std::optional<std::string> pinned_read_refusal(const chat::ChatContext& context,
                                               std::string_view provider,
                                               std::string_view application_id,
                                               std::optional<std::string_view> alternate_id,
                                               std::stop_token stop) {
  try {
    // Read here only for its error, since pinned_set_note answers none for an unreadable set and
    // the read would go ahead. The stop token is copied because the note needs it again.
    parse_pin_snapshot(context, stop);
  } catch (const LosToolsError& e) {
    return unreadable_pin_set_text(e);
  }
  return pinned_set_note(context, provider, application_id, alternate_id, std::move(stop));
}

struct PinLock::State {
  Mutex mutex;
  // The _any form is needed for a wait that takes a stop token and works with Mutex directly.
  std::condition_variable_any released;
  bool held GUARDED_BY(mutex) = false;
};

PinLock::PinLock() : state_(std::make_unique<State>()) {}
PinLock::~PinLock() = default;

bool PinLock::acquire(std::stop_token stop) {
  const MutexLock lock(state_->mutex);
  // The wait returns the predicate's last value, so a stop requested while the lock is free still
  // gains it. The predicate runs with the mutex held, which the thread analysis can't see inside
  // the lambda. The lock isn't recursive: a thread that already owns it would wait for itself
  // until stopped.
  const bool free = state_->released.wait(
      state_->mutex, stop, [this]() NO_THREAD_SAFETY_ANALYSIS { return !state_->held; });
  if (!free) return false;
  state_->held = true;
  return true;
}

void PinLock::release() {
  {
    const MutexLock lock(state_->mutex);
    state_->held = false;
  }
  // Notified after the mutex is dropped, so the woken thread needn't wait for it. One waiter is
  // enough, as only one can own the lock.
  state_->released.notify_one();
}

PinLock& pin_lock(std::string_view session_id) {
  struct Registry {
    Mutex mutex;
    std::map<std::string, std::unique_ptr<PinLock>, std::less<>> locks GUARDED_BY(mutex);
  };
  static NoDestructor<Registry> registry;
  const MutexLock lock(registry->mutex);
  auto it = registry->locks.find(session_id);
  if (it == registry->locks.end()) {
    it = registry->locks.emplace(std::string(session_id), std::make_unique<PinLock>()).first;
  }
  // The reference stays valid after the registry mutex is released, because entries are never
  // erased and each lock sits behind its own pointer.
  return *it->second;
}

PinLockHold::PinLockHold(std::string_view session_id, std::stop_token stop)
    : lock_(pin_lock(session_id)) {
  // Throwing from the constructor means the destructor doesn't run, so a lock that was never
  // gained isn't released.
  if (!lock_.acquire(std::move(stop))) {
    throw LosToolsError(LosToolsErrorKind::Stopped, "stopped while waiting for the pin lock");
  }
}

PinLockHold::~PinLockHold() { lock_.release(); }

}  // namespace norva::los_tools
