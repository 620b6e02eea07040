// The workstation's readiness: whether it is in step with Norva HQ and can run what it is
// configured for (runtime.readiness).
//
// One call syncs with HQ through the same sync as hqSync.syncNow, with its own short deadlines
// and temporary files in the "sync-temp" folder of the application-data directory, and folds
// the outcome into a report with one `ready` flag and at most one error. A per-workspace state
// (process-wide, keyed by the application-data directory, never written to disk) spares HQ:
// a failed sync is answered from it for 60 s, a successful one spares further syncs for 300 s,
// and a changed HQ address or install token (the fingerprint) starts afresh. `voice` is what the
// voice check installed on the kit answers (false without one), asked after the workspace's
// entry is released. A kit with a configured assistant (set by C++ callers) also runs the
// assistant check that the plugins service installs on the kit, and reports its agent key.
//
// Threads: any. Within a workspace, the HQ steps of concurrent calls take turns (the entry's
// lock stays held through the sync); separate workspaces never block one another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-json/src/record_fwd.hpp"

namespace norva::platform {
class Env;
class Environment;
}  // namespace norva::platform
namespace norva::sdk {
class NorvaKit;
}

namespace norva::hq_sync {

// One failure of a readiness step: a short code and its fixed user-facing message.
struct ReadinessError {
  std::string code;
  std::string message;
  bool operator==(const ReadinessError&) const = default;
};
const json::RecordDesc& record_desc(const ReadinessError*);

// Whether one assistant can run here: its model and, for the guides, the lending setup in force
// (absent members are left out when written).
struct AgentReadiness {
  bool ready = false;
  std::optional<ReadinessError> error = std::nullopt;
  std::optional<std::string> provider = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> rates = std::nullopt;
  std::optional<std::string> los = std::nullopt;
};
const json::RecordDesc& record_desc(const AgentReadiness*);

struct AgentReadinessRequest {
  std::string agent_key;
};
const json::RecordDesc& record_desc(const AgentReadinessRequest*);

struct ReadinessReport {
  bool ready = false;
  bool sync_ok = true;
  std::optional<ReadinessError> error;
  bool voice = false;
  std::optional<std::string> agent_key;
  std::optional<AgentReadiness> assistant;
};
const json::RecordDesc& record_desc(const ReadinessReport*);

struct ReadinessRequest {
  bool refresh = false;
};
const json::RecordDesc& record_desc(const ReadinessRequest*);

// The per-workspace state. Times are monotonic; none is a value of its own.
struct WorkspaceReadinessState {
  std::optional<ReadinessError> hq_failure;
  std::chrono::steady_clock::time_point hq_failure_at{};
  std::optional<std::chrono::steady_clock::time_point> hq_synced_at;
  std::optional<std::chrono::steady_clock::time_point> plugin_failure_at;
  uint64_t hq_fingerprint = 0;
  bool dev_plugin_installed = false;
  bool synced_since_plugin_check = false;
};

// The assistant this workstation runs: the key of its plugin and its display name.
struct ConfiguredAssistant {
  std::string plugin_key;
  std::string name;
};

// What the kit gives a readiness call.
struct ReadinessInputs {
  std::filesystem::path config_dir;
  std::optional<std::filesystem::path> runtime_state_path;
  std::optional<std::string> token;        // the install token
  std::optional<std::string> catalog_url;  // the configured catalog address
  std::optional<ConfiguredAssistant> configured_assistant;
};

// The HQ connection the assistant check may use: the chosen address and the install token.
struct ReadinessHq {
  std::string address;
  std::string token;
};

// The assistant check gives the agent key of the user assistant behind the configured one, or
// an answer explaining why there is none. Runs with the workspace's entry held and may change
// its plugin fields; `hq` is given only when this call has an address and token and no HQ error.
using AssistantCheckOutcome = std::variant<std::string, ReadinessError>;
using AssistantCheck = std::function<AssistantCheckOutcome(
    const ConfiguredAssistant& assistant, const std::filesystem::path& config_dir,
    WorkspaceReadinessState& state, const std::optional<ReadinessHq>& hq)>;

// The sync a readiness call asks for.
struct ReadinessSync {
  std::string address;
  std::string token;
  std::filesystem::path temp_dir;  // the sync-temp folder
  std::optional<std::filesystem::path> runtime_state_path;
};

struct ReadinessDeps {
  // Runs the sync; answers its failure text, or none for a success.
  std::function<std::optional<std::string>(const ReadinessSync&)> sync;
  // The catalog address rule: none for an allowed address, else the refusal's text.
  std::function<std::optional<std::string>(std::string_view url)> address_refusal;
  std::string default_address;
  const platform::Env& clock;                          // the kit's, or the test's
  const platform::Environment* environment = nullptr;  // the process's when null
  std::function<void(std::string_view)> warn;          // the warning log when empty
  // Set once the NORVA_DEV_HQ_URL notice was given; the process's flag when null.
  std::atomic<bool>* dev_hq_notice_given = nullptr;
  // Runs the assistant check; without one a configured assistant's plugin counts as not
  // installed.
  AssistantCheck assistant_check;
  // Whether voice can run here; without one `voice` is false.
  std::function<bool()> voice_check;
  // The agent readiness of the checked assistant's key; its kit errors fail the call. Without
  // one an assistant that the check found or made counts as ready.
  std::function<AgentReadiness(std::string_view agent_key)> agent_readiness;
};

enum class HqAddressKind : uint8_t { NoToken, Refused, Address };
struct HqAddressOutcome {
  HqAddressKind kind = HqAddressKind::NoToken;
  std::optional<ReadinessError> refusal;
  std::string address;
  std::string token;
};
HqAddressOutcome readiness_hq_address(const ReadinessInputs& inputs, const ReadinessDeps& deps);

// The answer to a failed sync, from its text: rejected, unreachable, or not applied.
ReadinessError classify_hq_failure(std::string_view text);
// Hashes address then token into 64 bits, the same on every run.
uint64_t readiness_fingerprint(std::string_view address, std::string_view token) noexcept;

// The readiness of the workspace in `inputs.config_dir`.
ReadinessReport run_readiness(const ReadinessInputs& inputs, bool refresh,
                              const ReadinessDeps& deps);
// The same with the kit's inputs and the catalog's sync.
ReadinessReport run_readiness(sdk::NorvaKit& kit, bool refresh);

// The kit's configured assistant (none at opening; none clears it). Any thread.
void set_configured_assistant(sdk::NorvaKit& kit, std::optional<ConfiguredAssistant> assistant);
// The assistant check the kit's readiness runs (installed by the plugins service at opening).
using KitAssistantCheck = std::function<AssistantCheckOutcome(
    sdk::NorvaKit& kit, const ConfiguredAssistant& assistant,
    const std::filesystem::path& config_dir, WorkspaceReadinessState& state,
    const std::optional<ReadinessHq>& hq)>;
void set_readiness_assistant_check(sdk::NorvaKit& kit, KitAssistantCheck check);
// The voice check the kit's readiness runs (installed by the voice subsystem at opening).
using KitVoiceCheck = std::function<bool(sdk::NorvaKit& kit)>;
void set_readiness_voice_check(sdk::NorvaKit& kit, KitVoiceCheck check);
// The agent readiness of one assistant key (runtime.agentReadiness, and readiness's assistant;
// installed by the lending service at opening). Without one: WorkflowRun "agent readiness is
// not built into this addon yet".
using KitAgentReadiness = std::function<AgentReadiness(sdk::NorvaKit& kit, std::string_view key)>;
void set_readiness_agent_readiness(sdk::NorvaKit& kit, KitAgentReadiness readiness);
AgentReadiness kit_agent_readiness(sdk::NorvaKit& kit, std::string_view agent_key);

}  // namespace norva::hq_sync
