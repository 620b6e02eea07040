// Parameter records of the `inference` family and the per-provider options that the inference
// registry options carry.
#pragma once

#include <optional>
#include <string>

#include "norva-json/src/record.hpp"
#include "norva-sdk/src/wire_enums.hpp"

namespace norva::sdk::inference {

// inference.getSetting (a record of its own, apart from the catalog's of the same shape)
struct SettingKeyParams {
  std::string key;
};

// Options of an OpenAI-compatible provider. The key is spelled `baseURL`.
struct OpenAiCompatibleOptionsJson {
  std::string api_key;
  std::optional<bool> enabled;
  std::string base_url;
  std::optional<ApiKeyHeader> api_key_header;
};

struct AzureFoundryOptionsJson {
  std::string api_key;
  std::optional<bool> enabled;
  std::string base_url;
  std::string api_version;
  std::optional<ApiKeyHeader> api_key_header;
};

const json::RecordDesc& record_desc(const SettingKeyParams*);
const json::RecordDesc& record_desc(const OpenAiCompatibleOptionsJson*);
const json::RecordDesc& record_desc(const AzureFoundryOptionsJson*);

}  // namespace norva::sdk::inference
