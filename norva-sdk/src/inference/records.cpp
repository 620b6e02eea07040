#include "norva-sdk/src/inference/records.hpp"

namespace norva::sdk::inference {

using json::field;
using json::optional;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const SettingKeyParams*) {
  static const RecordDesc d = record<SettingKeyParams>("SettingKeyParams", {field<&SettingKeyParams::key>("key")});
  return d;
}

const RecordDesc& record_desc(const OpenAiCompatibleOptionsJson*) {
  using O = OpenAiCompatibleOptionsJson;
  static const RecordDesc d = record<O>("OpenAiCompatibleOptionsJson", {
      field<&O::api_key>("apiKey", json::secret),
      field<&O::enabled>("enabled", optional),
      field<&O::base_url>("baseURL"),
      field<&O::api_key_header>("apiKeyHeader", optional),
  });
  return d;
}

const RecordDesc& record_desc(const AzureFoundryOptionsJson*) {
  using O = AzureFoundryOptionsJson;
  static const RecordDesc d = record<O>("AzureFoundryOptionsJson", {
      field<&O::api_key>("apiKey", json::secret),
      field<&O::enabled>("enabled", optional),
      field<&O::base_url>("baseURL"),
      field<&O::api_version>("apiVersion"),
      field<&O::api_key_header>("apiKeyHeader", optional),
  });
  return d;
}

}  // namespace norva::sdk::inference
