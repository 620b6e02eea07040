// Readiness over the kit: its inputs, and the sync behind hqSync.syncNow.
#include "norva-hq-sync/src/readiness/readiness.hpp"

#include "norva-host-config/src/host_config_file.hpp"
#include "norva-hq-sync/src/catalog_sync.hpp"
#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/records.hpp"
#include "norva-inference-service/src/norva_token.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::hq_sync {

namespace {

// The kit's configured assistant and the assistant check installed on it.
struct ReadinessKitSettings {
  Mutex mutex;
  std::optional<ConfiguredAssistant> assistant GUARDED_BY(mutex);
  KitAssistantCheck check GUARDED_BY(mutex);
  KitVoiceCheck voice_check GUARDED_BY(mutex);
  KitAgentReadiness agent_readiness GUARDED_BY(mutex);
};

// The sync request of a readiness call: short deadlines, a bootstrap of an empty catalog, sealed
// secrets, and a five-minute authorisation lease.
SyncNowRequest build_readiness_sync_request(const ReadinessSync& sync) {
  SyncNowRequest request;
  request.request.proxy_url = sync.address;
  request.request.norva_api_key = sync.token;
  request.request.temp_root_dir = sync.temp_dir.string();
  if (sync.runtime_state_path)
    request.request.runtime_state_path = sync.runtime_state_path->string();
  request.request.local_config_sha256.reset();
  request.request.deadline_ms = 10000;
  request.request.timeout_ms = 15000;
  request.request.force_download_config = false;
  request.request.sealed_secrets = true;
  request.auth_lease_ms = 300000;
  request.catalog_bootstrap_if_empty = true;
  return request;
}

}  // namespace

ReadinessReport run_readiness(sdk::NorvaKit& kit, bool refresh) {
  ReadinessInputs inputs;
  {
    sdk::probe_sdk_state_lock(kit.state);
    inputs.config_dir = kit.config().config_dir;
    if (kit.stores().runtime_state != nullptr)
      inputs.runtime_state_path = kit.config().runtime_state_path;
  }
  KitAssistantCheck check;
  KitVoiceCheck voice_check;
  KitAgentReadiness agent_readiness;
  {
    ReadinessKitSettings& settings = kit.slot<ReadinessKitSettings>();
    const MutexLock lock(settings.mutex);
    inputs.configured_assistant = settings.assistant;
    check = settings.check;
    voice_check = settings.voice_check;
    agent_readiness = settings.agent_readiness;
  }
  inputs.token = inference_service::kit_norva_token(kit);
  // The catalog address is the hqUrl of the workspace's host configuration.
  inputs.catalog_url =
      host_config::read_host_config_file(inputs.config_dir / "host-config.json").file.hq_url;

  ReadinessDeps deps{.clock = kit.env()};
  deps.default_address = std::string(default_hq_url());
  deps.address_refusal = [](std::string_view url) { return catalog_url_refusal(url); };
  deps.sync = [&kit](const ReadinessSync& sync) -> std::optional<std::string> {
    InstallReply reply;
    try {
      reply = sync_catalog_config(kit, build_readiness_sync_request(sync));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    if (reply.result.error) return reply.result.error;
    if (reply.install && !reply.install->installed()) {
      return std::get<std::string>(reply.install->value);
    }
    return std::nullopt;
  };
  if (check) {
    deps.assistant_check = [&kit, &check](const ConfiguredAssistant& assistant,
                                          const std::filesystem::path& config_dir,
                                          WorkspaceReadinessState& state,
                                          const std::optional<ReadinessHq>& hq) {
      return check(kit, assistant, config_dir, state, hq);
    };
  }
  if (voice_check) deps.voice_check = [&kit, &voice_check] { return voice_check(kit); };
  if (agent_readiness) {
    deps.agent_readiness = [&kit, &agent_readiness](std::string_view key) {
      return agent_readiness(kit, key);
    };
  }
  return run_readiness(inputs, refresh, deps);
}

void set_configured_assistant(sdk::NorvaKit& kit, std::optional<ConfiguredAssistant> assistant) {
  ReadinessKitSettings& settings = kit.slot<ReadinessKitSettings>();
  const MutexLock lock(settings.mutex);
  settings.assistant = std::move(assistant);
}

void set_readiness_assistant_check(sdk::NorvaKit& kit, KitAssistantCheck check) {
  ReadinessKitSettings& settings = kit.slot<ReadinessKitSettings>();
  const MutexLock lock(settings.mutex);
  settings.check = std::move(check);
}

void set_readiness_voice_check(sdk::NorvaKit& kit, KitVoiceCheck check) {
  ReadinessKitSettings& settings = kit.slot<ReadinessKitSettings>();
  const MutexLock lock(settings.mutex);
  settings.voice_check = std::move(check);
}

void set_readiness_agent_readiness(sdk::NorvaKit& kit, KitAgentReadiness readiness) {
  ReadinessKitSettings& settings = kit.slot<ReadinessKitSettings>();
  const MutexLock lock(settings.mutex);
  settings.agent_readiness = std::move(readiness);
}

AgentReadiness kit_agent_readiness(sdk::NorvaKit& kit, std::string_view agent_key) {
  KitAgentReadiness readiness;
  {
    ReadinessKitSettings& settings = kit.slot<ReadinessKitSettings>();
    const MutexLock lock(settings.mutex);
    readiness = settings.agent_readiness;
  }
  if (!readiness) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   "agent readiness is not built into this addon yet");
  }
  return readiness(kit, agent_key);
}

}  // namespace norva::hq_sync
