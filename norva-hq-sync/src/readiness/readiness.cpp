/*
 * Decides whether a workspace is ready, syncing with HQ only when the remembered outcome is too
 * old. run_readiness first settles the address and token, then takes the workspace's entry from a
 * process-wide table and holds its lock while it reuses or runs a sync and runs the assistant
 * check. After releasing the lock it asks for voice and agent readiness and folds everything into
 * one report. Failure texts go to the log, while the report carries fixed messages chosen by
 * classify_hq_failure.
 */
#include "norva-hq-sync/src/readiness/readiness.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::hq_sync {

namespace {

constexpr std::string_view kLogTarget = "norva_hq_sync::readiness";
// Both limits are exclusive and compared in whole seconds: a failure 59.9 s old counts as 59 and
// is still answered from the state, one 60 s old leads to a new sync.
constexpr auto kFailureCache = std::chrono::seconds(60);
constexpr auto kSyncWindow = std::chrono::seconds(300);

// `state` may be read or changed only with `mutex` held.
struct WorkspaceEntry {
  std::mutex mutex;  // one readiness check of the workspace at a time
  WorkspaceReadinessState state;
};

// The process-wide table of per-workspace states; entries live as long as the process.
struct ReadinessStates {
  // Guards the map alone, not the states inside the entries, and is held just for a lookup.
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<WorkspaceEntry>> entries;
};

ReadinessStates& readiness_states() {
  static NoDestructor<ReadinessStates> states;
  return *states;
}

// The flag used when the deps bring none, so the notice is given once per process rather than once
// per workspace.
std::atomic<bool>& process_dev_hq_notice() {
  static std::atomic<bool> given{false};
  return given;
}

// The folder as its components name it, so that "/w/c", "/w/c/" and "/w/./c" are one
// workspace: empty components (repeated or trailing separators) and "." after the first
// component are dropped; ".." and links are kept, and nothing is looked up on disk.
std::filesystem::path workspace_key(const std::filesystem::path& config_dir) {
  std::filesystem::path key;
  bool first = true;
  for (const std::filesystem::path& part : config_dir) {
    // "/w/./c/" splits into "/", "w", ".", "c" and an empty part, and comes out as "/w/c". A
    // leading "." is kept, so "./c" and "c" remain two workspaces.
    const bool skipped = part.empty() || (!first && part == ".");
    first = false;
    if (!skipped) key /= part;
  }
  return key;
}

// Finds or creates the entry under the table lock, which is released on return, before the caller
// locks the entry. Holding both would make a slow sync in one workspace block lookups for the
// others.
std::shared_ptr<WorkspaceEntry> workspace_entry(const std::filesystem::path& config_dir) {
  ReadinessStates& states = readiness_states();
  std::lock_guard lock(states.mutex);
  // operator[] inserts a null pointer for a new key; the next line fills it while the table lock
  // is still held, so concurrent first calls share one entry.
  std::shared_ptr<WorkspaceEntry>& entry = states.entries[workspace_key(config_dir)];
  if (!entry) entry = std::make_shared<WorkspaceEntry>();
  return entry;
}

// Whole seconds from `since` to `now`.
std::chrono::seconds elapsed(std::chrono::steady_clock::time_point since,
                             std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

void warn(const ReadinessDeps& deps, const std::string& message) {
  if (deps.warn) {
    deps.warn(message);
  } else {
    sdk::log_warn(kLogTarget, "{}", message);
  }
}

ReadinessError answer(std::string_view code, std::string_view message) {
  return ReadinessError{std::string(code), std::string(message)};
}

}  // namespace

const json::RecordDesc& record_desc(const ReadinessError*) {
  static const NoDestructor<json::RecordDesc> d(json::record<ReadinessError>(
      "ReadinessError", {
                            json::field<&ReadinessError::code>("code"),
                            json::field<&ReadinessError::message>("message"),
                        }));
  return *d;
}

// `ready`, `syncOk` and `voice` are written in every report; the optional members are left out
// when empty.
const json::RecordDesc& record_desc(const ReadinessReport*) {
  static const NoDestructor<json::RecordDesc> d(json::record<ReadinessReport>(
      "ReadinessReport",
      {
          json::field<&ReadinessReport::ready>("ready"),
          json::field<&ReadinessReport::sync_ok>("syncOk"),
          json::field<&ReadinessReport::error>("error", json::optional_omitted),
          json::field<&ReadinessReport::voice>("voice"),
          json::field<&ReadinessReport::agent_key>("agentKey", json::optional_omitted),
          json::field<&ReadinessReport::assistant>("assistant", json::optional_omitted),
      }));
  return *d;
}

const json::RecordDesc& record_desc(const AgentReadiness*) {
  using T = AgentReadiness;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "AgentReadiness", {
                            json::field<&T::ready>("ready"),
                            json::field<&T::error>("error", json::optional_omitted),
                            json::field<&T::provider>("provider", json::optional_omitted),
                            json::field<&T::model>("model", json::optional_omitted),
                            json::field<&T::rates>("rates", json::optional_omitted),
                            json::field<&T::los>("los", json::optional_omitted),
                        }));
  return *d;
}

const json::RecordDesc& record_desc(const AgentReadinessRequest*) {
  using T = AgentReadinessRequest;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("AgentReadinessRequest", {json::field<&T::agent_key>("agentKey")}));
  return *d;
}

// `refresh` may be missing and is then false, whereas an unknown key is refused.
const json::RecordDesc& record_desc(const ReadinessRequest*) {
  static const NoDestructor<json::RecordDesc> d(json::record<ReadinessRequest>(
      "ReadinessRequest", {json::field<&ReadinessRequest::refresh>("refresh", json::defaulted)},
      json::Strictness::RefuseUnknown));
  return *d;
}

// Matches words in the failure text, and the order of the tests decides: "connection closed (401)"
// holds words of both lists and counts as rejected. The status codes need their parentheses, so a
// bare 401 does not match.
ReadinessError classify_hq_failure(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters are lowered, independent of the locale. The words searched for must
  // therefore be written in lower case.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (contains_any(lower, {"(401)", "(403)", "unauthorized", "forbidden", "deauthorized",
                           "invalid api key"})) {
    return answer("hq_rejected", "Norva HQ did not accept this installation's key.");
  }
  if (contains_any(lower, {"error sending request", "timed out", "timeout", "connect", "dns",
                           "unreachable"})) {
    return answer("hq_unreachable", "Norva HQ could not be reached.");
  }
  // Everything else lands here, including local trouble such as a temporary folder that cannot be
  // created.
  return answer("sync_failed", "The configuration from Norva HQ could not be applied.");
}

uint64_t readiness_fingerprint(std::string_view address, std::string_view token) noexcept {
  // FNV-1a over the address, a separator that neither text holds, and the token.
  uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&hash](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
  };
  mix(address);
  // The length is given explicitly because a view built from "\0" alone would be empty. Without
  // the separator, "ab" with "c" and "a" with "bc" would hash the same.
  mix(std::string_view("\0", 1));
  mix(token);
  return hash;
}

HqAddressOutcome readiness_hq_address(const ReadinessInputs& inputs, const ReadinessDeps& deps) {
  HqAddressOutcome outcome;
  // Without an install token there is nothing to sync with, so the outcome stays NoToken, which
  // run_readiness does not count as an error.
  if (!inputs.token) return outcome;
  const platform::Environment& environment =
      deps.environment != nullptr ? *deps.environment : platform::process_environment();
  // An address of whitespace alone counts as not configured. The view points into `inputs`, so the
  // outcome takes a copy.
  const std::string_view configured =
      inputs.catalog_url ? json::trim_unicode(*inputs.catalog_url) : std::string_view();
  if (configured.empty()) {
    std::optional<std::string> dev = environment.get("NORVA_DEV_HQ_URL");
    std::atomic<bool>& given =
        deps.dev_hq_notice_given != nullptr ? *deps.dev_hq_notice_given : process_dev_hq_notice();
    // The exchange comes last so that the flag is set only when there is something to report.
    // Being atomic, it lets just one of several concurrent calls give the notice.
    if (dev && !dev->empty() && !given.exchange(true)) {
      warn(deps,
           "NORVA_DEV_HQ_URL is no longer read and is ignored, so readiness syncs from Norva HQ; "
           "set the catalog address instead: Norva:CatalogUrl (NorvaKitConfig.CatalogUrl) or "
           "NorvaKitConfig.catalog_url");
    }
  }
  if (!configured.empty()) {
    if (std::optional<std::string> refusal =
            deps.address_refusal ? deps.address_refusal(configured) : std::nullopt) {
      // The detailed reason goes to the log; the caller gets a fixed message.
      warn(deps, fmt::format("{}; not syncing", *refusal));
      outcome.kind = HqAddressKind::Refused;
      outcome.refusal = answer("sync_failed", "The catalog address is not allowed.");
      return outcome;
    }
    outcome.address = std::string(configured);
  } else {
    outcome.address = deps.default_address;
  }
  outcome.kind = HqAddressKind::Address;
  outcome.token = *inputs.token;
  return outcome;
}

ReadinessReport run_readiness(const ReadinessInputs& inputs, bool refresh,
                              const ReadinessDeps& deps) {
  const platform::Env& clock = deps.clock;
  // Settled before any lock is taken, as it needs nothing from the workspace's state.
  const HqAddressOutcome hq = readiness_hq_address(inputs, deps);
  std::shared_ptr<WorkspaceEntry> entry;
  try {
    entry = workspace_entry(inputs.config_dir);
  } catch (const std::system_error&) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::PoisonedLock, "readiness state poisoned");
  }

  std::optional<ReadinessError> hq_error;
  std::optional<AssistantCheckOutcome> assistant;
  {
    // Held through the sync and the assistant check, so a second call for the same workspace waits
    // and then reuses the first one's outcome. The block ends before the voice and agent checks,
    // which run without the lock.
    std::lock_guard hold(entry->mutex);
    WorkspaceReadinessState& state = entry->state;
    // A refresh forgets the plugin fields whatever the address outcome; the HQ fields are reset
    // further down, once there is an address.
    if (refresh) {
      state.dev_plugin_installed = false;
      state.plugin_failure_at.reset();
    }
    if (hq.kind == HqAddressKind::Refused) {
      hq_error = hq.refusal;
    } else if (hq.kind == HqAddressKind::Address) {
      const uint64_t fingerprint = readiness_fingerprint(hq.address, hq.token);
      // Remembered outcomes belong to one address and token pair. A new state has fingerprint 0
      // but also no outcomes, so its first call syncs in either case.
      if (refresh || fingerprint != state.hq_fingerprint) {
        state.hq_failure.reset();
        state.hq_synced_at.reset();
        state.plugin_failure_at.reset();
        state.synced_since_plugin_check = false;
        state.hq_fingerprint = fingerprint;
      }
      const auto now = clock.monotonic_now();
      // hq_failure_at has meaning only while hq_failure is set. Take a success at 0 s and a failed
      // sync at 300 s: a call at 359 s repeats the failure, and one at 360 s syncs again, because
      // the old success is past its window too.
      if (state.hq_failure && elapsed(state.hq_failure_at, now) < kFailureCache) {
        hq_error = state.hq_failure;
      } else if (state.hq_synced_at && elapsed(*state.hq_synced_at, now) < kSyncWindow) {
        hq_error.reset();
      } else {
        std::optional<std::string> failure;
        const std::filesystem::path temp_dir = inputs.config_dir / "sync-temp";
        std::error_code ec;
        // A folder that already exists is no error. If it cannot be made, the sync is skipped and
        // the reason is treated, and remembered, like a failed sync.
        std::filesystem::create_directories(temp_dir, ec);
        if (ec) {
          failure = ec.message();
        } else {
          failure =
              deps.sync(ReadinessSync{hq.address, hq.token, temp_dir, inputs.runtime_state_path});
        }
        if (failure) {
          warn(deps, fmt::format("readiness: HQ sync failed: {}", *failure));
          hq_error = classify_hq_failure(*failure);
          state.hq_failure = hq_error;
          // The clock is read again after the sync, so the time the sync took does not shorten the
          // wait before the next attempt.
          state.hq_failure_at = clock.monotonic_now();
        } else {
          state.hq_failure.reset();
          state.hq_synced_at = clock.monotonic_now();
          state.synced_since_plugin_check = true;
        }
      }
    }
    if (inputs.configured_assistant) {
      std::optional<ReadinessHq> connection;
      // The check gets a connection only if HQ answered well now or within the window; a
      // remembered failure withholds it as well.
      if (hq.kind == HqAddressKind::Address && !hq_error) {
        connection = ReadinessHq{hq.address, hq.token};
      }
      // The check works on the state while this thread holds the entry's lock, so it must not
      // start another readiness call for the same workspace, which would need that lock.
      assistant =
          deps.assistant_check
              ? deps.assistant_check(*inputs.configured_assistant, inputs.config_dir, entry->state,
                                     connection)
              : AssistantCheckOutcome(answer("plugin_unavailable",
                                             "This assistant's plugin is not installed here yet."));
    }
  }

  ReadinessReport report;
  // Also true when no sync was attempted for want of a token.
  report.sync_ok = !hq_error.has_value();
  report.voice = deps.voice_check ? deps.voice_check() : false;
  // With no configured assistant, HQ alone decides.
  if (!assistant) {
    report.ready = !hq_error.has_value();
    if (!report.ready) report.error = hq_error;
    return report;
  }
  if (const std::string* key = std::get_if<std::string>(&*assistant)) {
    report.agent_key = *key;
    if (!deps.agent_readiness) {
      // The agent key is enough here, even with an HQ error, which then shows only as a false
      // `syncOk`.
      report.ready = true;
      return report;
    }
    // The assistant decides; a standing HQ failure then shows only in `syncOk`.
    AgentReadiness agent = deps.agent_readiness(*key);
    report.ready = agent.ready;
    // An HQ error takes precedence over the agent's own. With HQ failing and the agent ready, the
    // report has `ready` true, `syncOk` false and no error.
    if (!agent.ready) report.error = hq_error ? hq_error : agent.error;
    report.assistant = std::move(agent);
    return report;
  }
  report.ready = false;
  // No agent key was found, so the check's answer explains why, unless an HQ error stands, which
  // is reported first.
  report.error = hq_error ? *hq_error : std::get<ReadinessError>(*assistant);
  return report;
}

}  // namespace norva::hq_sync
