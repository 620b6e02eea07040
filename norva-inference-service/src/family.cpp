#include "norva-inference-service/src/family.hpp"

#include <optional>
#include <string>
#include <vector>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-inference-service/src/kit_errors.hpp"
#include "norva-inference-service/src/records.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference-service/src/services.hpp"
#include "norva-inference/src/gate.hpp"
#include "norva-inference/src/policy.hpp"
#include "norva-inference/src/probe.hpp"
#include "norva-json/src/record.hpp"

namespace norva::inference_service {

namespace {

using dispatch::Call;
using inference::InferenceProviderId;
using json::parse_params;
using json::value_to_json;

InferenceService service(Call& call) { return InferenceService::for_kit(call.kit); }

// A provider named by the caller; any other text refuses the call.
InferenceProviderId parse_provider_param(std::string_view name) {
  try {
    return sdk::parse_inference_provider(name);
  } catch (const sdk::SdkError& e) {
    const std::string_view message =
        e.envelope() != nullptr ? std::string_view(e.envelope()->message) : e.what();
    throw dispatch::CallFailure::invalid_params("invalid inference provider: " +
                                                std::string(message));
  }
}

// ---- handlers ----------------------------------------------------------------------------------

std::string apply_gate(Call& call) {
  auto p = parse_params<ApplyGateParams>(call.params);
  const InferenceProviderId provider = parse_provider_param(p.provider);
  const std::shared_ptr<inference::InferenceLog> log = kit_inference_log();
  inference::GateOutcome gated =
      inference::apply_capability_gate(p.request, provider, p.policy, log.get());
  GateDecisionReply out{std::move(gated.request), CapabilityDecision{}};
  if (gated.rejection) {
    out.decision.reason = std::move(gated.rejection);
  } else {
    out.decision.allowed = true;
    out.decision.stripped = gated.stripped;
  }
  return value_to_json(out);
}

std::string get_setting(Call& call) {
  auto p = parse_params<inference::SettingKeyParams>(call.params);
  return value_to_json(service(call).setting(p.key));
}

std::string parse_policy(Call& call) {
  auto p = parse_params<ParsePolicyParams>(call.params);
  std::optional<inference::ResolvedInferencePolicy> policy =
      inference::parse_inference_settings(p.value);
  // The caller asked about this document: an object of which nothing could be used is the empty
  // policy "{}", and only a value that is no object at all answers null.
  if (!policy && p.value.is_object()) policy.emplace();
  return value_to_json(policy);
}

std::string list_settings(Call& call) { return value_to_json(service(call).list_settings()); }

std::string merge_policies(Call& call) {
  auto p = parse_params<MergePoliciesParams>(call.params);
  return value_to_json(inference::merge_policies(p.policies));
}

std::string probe_anthropic(Call& call) {
  auto p = parse_params<inference::ProbeAnthropicParams>(call.params);
  return value_to_json(service(call).probe_anthropic(p));
}

std::string get_provider_api_key(Call& call) {
  auto p = parse_params<ProviderParams>(call.params);
  const InferenceProviderId provider = parse_provider_param(p.provider);
  return value_to_json(service(call).provider_api_key(provider));
}

std::string fallback_anthropic(Call& call) {
  auto p = parse_params<FallbackAnthropicParams>(call.params);
  return value_to_json(inference::fallback_inference_policy(p.enabled));
}

std::string resolve_profile_model(Call& call) {
  auto p = parse_params<ResolveProfileModelParams>(call.params);
  const InferenceProviderId provider = parse_provider_param(p.provider);
  return value_to_json(inference::resolve_profile_model(p.policy, provider, p.profile_id));
}

constexpr dispatch::Method kJson[] = {
    {"inference.applyGate", apply_gate},
    {"inference.getSetting", get_setting},
    {"inference.parsePolicy", parse_policy},
    {"inference.listSettings", list_settings},
    {"inference.mergePolicies", merge_policies},
    {"inference.probeAnthropic", probe_anthropic},
    {"inference.getProviderApiKey", get_provider_api_key},
    {"inference.fallbackAnthropic", fallback_anthropic},
    {"inference.resolveProfileModel", resolve_profile_model},
};

}  // namespace

const dispatch::FamilyTable kInferenceFamily{.name = "inference", .json = kJson};

}  // namespace norva::inference_service
