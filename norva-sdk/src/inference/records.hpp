// Parameter records of the `inference` family and the per-provider options that the inference
// registry options carry.
#pragma once

#include <optional>
#include <string>

#include "norva-json/src/record.hpp"

namespace norva::sdk::inference {

// inference.getSetting (a record of its own, apart from the catalog's of the same shape)
struct SettingKeyParams {
  std::string key;
};

// Which request header carries a provider's key.
enum class ApiKeyHeader { ApiKey, Authorization };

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
const json::EnumDesc& enum_desc(const ApiKeyHeader*);
const json::RecordDesc& record_desc(const OpenAiCompatibleOptionsJson*);
const json::RecordDesc& record_desc(const AzureFoundryOptionsJson*);

}  // namespace norva::sdk::inference
