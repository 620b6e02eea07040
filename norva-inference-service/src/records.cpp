#include "norva-inference-service/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::inference_service {

using json::RecordDesc;

const RecordDesc& record_desc(const ApplyGateParams*) {
  using P = ApplyGateParams;
  static const NoDestructor<RecordDesc> d(
      json::record<P>("ApplyGateParams", {
                                             json::field<&P::request>("request"),
                                             json::field<&P::provider>("provider"),
                                             json::field<&P::policy>("policy", json::default_none),
                                         }));
  return *d;
}

const RecordDesc& record_desc(const ParsePolicyParams*) {
  static const NoDestructor<RecordDesc> d(json::record<ParsePolicyParams>(
      "ParsePolicyParams", {json::field<&ParsePolicyParams::value>("value")}));
  return *d;
}

const RecordDesc& record_desc(const MergePoliciesParams*) {
  static const NoDestructor<RecordDesc> d(json::record<MergePoliciesParams>(
      "MergePoliciesParams",
      {json::field<&MergePoliciesParams::policies>("policies", json::defaulted)}));
  return *d;
}

const RecordDesc& record_desc(const ProviderParams*) {
  static const NoDestructor<RecordDesc> d(json::record<ProviderParams>(
      "ProviderParams", {json::field<&ProviderParams::provider>("provider")}));
  return *d;
}

const RecordDesc& record_desc(const FallbackAnthropicParams*) {
  static const NoDestructor<RecordDesc> d(json::record<FallbackAnthropicParams>(
      "FallbackAnthropicParams", {json::field<&FallbackAnthropicParams::enabled>("enabled")}));
  return *d;
}

const RecordDesc& record_desc(const ResolveProfileModelParams*) {
  using P = ResolveProfileModelParams;
  static const NoDestructor<RecordDesc> d(json::record<P>(
      "ResolveProfileModelParams", {
                                       json::field<&P::policy>("policy", json::default_none),
                                       json::field<&P::provider>("provider"),
                                       json::field<&P::profile_id>("profileId"),
                                   }));
  return *d;
}

const RecordDesc& record_desc(const InferenceSetting*) {
  using S = InferenceSetting;
  static const NoDestructor<RecordDesc> d(
      json::record<S>("InferenceSetting", {
                                              json::field<&S::key>("key"),
                                              json::field<&S::value>("value", json::optional),
                                              json::field<&S::updated_at>("updatedAt"),
                                          }));
  return *d;
}

const RecordDesc& record_desc(const CapabilityDecision*) {
  using C = CapabilityDecision;
  static const NoDestructor<RecordDesc> d(json::record<C>(
      "CapabilityDecision", {
                                json::field<&C::allowed>("allowed"),
                                json::field<&C::stripped>("stripped", json::optional_omitted),
                                json::field<&C::reason>("reason", json::optional_omitted),
                            }));
  return *d;
}

const RecordDesc& record_desc(const GateDecisionReply*) {
  using G = GateDecisionReply;
  static const NoDestructor<RecordDesc> d(
      json::record<G>("GateDecisionReply", {
                                               json::field<&G::request>("request"),
                                               json::field<&G::decision>("decision"),
                                           }));
  return *d;
}

const RecordDesc& record_desc(const ProvisionedSecretsRecord*) {
  using P = ProvisionedSecretsRecord;
  static const NoDestructor<RecordDesc> d(
      json::record<P>("StoredRow", {
                                       json::field<&P::format>("format"),
                                       json::field<&P::token_id>("tokenId"),
                                       json::field<&P::blob>("blob", json::secret),
                                   }));
  return *d;
}

}  // namespace norva::inference_service
