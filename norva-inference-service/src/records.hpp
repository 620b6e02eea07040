// The records of the `inference` family: its parameters, its replies, and the provisioned-secrets
// record that the runtime state keeps under "provisioned_secrets_sealed".
//
// Read and written by the record engine (norva-json/src/record.hpp): members absent or null in
// an optional place count as absent, unknown members are skipped; replies are compact JSON in
// field order. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-inference/src/gate.hpp"
#include "norva-inference/src/policy.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::inference_service {

using inference::ResolvedInferencePolicy;

// inference.applyGate
struct ApplyGateParams {
  inference::CompleteRequest request;
  std::string provider;
  std::optional<inference::InferenceCapabilityPolicy> policy;
};

// inference.parsePolicy: any JSON value.
struct ParsePolicyParams {
  json::Value value;
};

// inference.mergePolicies: the layers in order, a null one absent.
struct MergePoliciesParams {
  std::vector<std::optional<ResolvedInferencePolicy>> policies;
};

// inference.getProviderApiKey: a provider name, checked by the method.
struct ProviderParams {
  std::string provider;
};

// inference.fallbackAnthropic
struct FallbackAnthropicParams {
  bool enabled = false;
};

// inference.resolveProfileModel
struct ResolveProfileModelParams {
  std::optional<ResolvedInferencePolicy> policy;
  std::string provider;
  std::string profile_id;
};

// One inference setting: a runtime-state row, or a value from elsewhere ("updatedAt" "").
struct InferenceSetting {
  std::string key;
  std::optional<std::string> value;  // written as null when absent
  std::string updated_at;
};

// What the capability gate removed.
using ModelCapabilities = inference::StrippedCapabilities;

struct CapabilityDecision {
  bool allowed = false;
  std::optional<ModelCapabilities> stripped;  // only when allowed
  std::optional<std::string> reason;          // only when refused
};

struct GateDecisionReply {
  inference::CompleteRequest request;  // gated, or as given when refused
  CapabilityDecision decision;
};

// The runtime state's record of the secrets HQ provisioned: format 1 means `blob` is a sealed-v1
// blob in standard Base64 (padding required). Duplicated or missing keys do not read.
struct ProvisionedSecretsRecord {
  uint8_t format = 0;
  std::string token_id;
  std::string blob;
};

const json::RecordDesc& record_desc(const ApplyGateParams*);
const json::RecordDesc& record_desc(const ParsePolicyParams*);
const json::RecordDesc& record_desc(const MergePoliciesParams*);
const json::RecordDesc& record_desc(const ProviderParams*);
const json::RecordDesc& record_desc(const FallbackAnthropicParams*);
const json::RecordDesc& record_desc(const ResolveProfileModelParams*);
const json::RecordDesc& record_desc(const InferenceSetting*);
const json::RecordDesc& record_desc(const CapabilityDecision*);
const json::RecordDesc& record_desc(const GateDecisionReply*);
const json::RecordDesc& record_desc(const ProvisionedSecretsRecord*);

}  // namespace norva::inference_service
