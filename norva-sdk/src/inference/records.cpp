#include "norva-sdk/src/inference/records.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::sdk::inference {

using json::field;
using json::optional;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const SettingKeyParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SettingKeyParams>("SettingKeyParams", {field<&SettingKeyParams::key>("key")}));
  return *d;
}

const RecordDesc& record_desc(const OpenAiCompatibleOptionsJson*) {
  using O = OpenAiCompatibleOptionsJson;
  static const norva::NoDestructor<RecordDesc> d(record<O>("OpenAiCompatibleOptionsJson", {
      field<&O::api_key>("apiKey", json::secret),
      field<&O::enabled>("enabled", optional),
      field<&O::base_url>("baseURL"),
      field<&O::api_key_header>("apiKeyHeader", optional),
  }));
  return *d;
}

const RecordDesc& record_desc(const AzureFoundryOptionsJson*) {
  using O = AzureFoundryOptionsJson;
  static const norva::NoDestructor<RecordDesc> d(record<O>("AzureFoundryOptionsJson", {
      field<&O::api_key>("apiKey", json::secret),
      field<&O::enabled>("enabled", optional),
      field<&O::base_url>("baseURL"),
      field<&O::api_version>("apiVersion"),
      field<&O::api_key_header>("apiKeyHeader", optional),
  }));
  return *d;
}

}  // namespace norva::sdk::inference
