// The inference settings kept in the runtime-state store: reading one (of the eight keys only),
// a provider's key, and listing them.
//
// Nothing here writes a setting. A store failure becomes the inference error Transport
// "runtime-state settings failed: {}"; a key outside the eight is InvalidRequest
// "unsupported inference setting key \"{}\"". Threads: any (the store serialises itself).
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference-service/src/records.hpp"
#include "norva-inference/src/error.hpp"

namespace norva::runtime_state {
class RuntimeStateStore;
}

namespace norva::inference_service {

// Transport "runtime-state settings failed: {}" around the store error `cause`.
inference::InferenceError runtime_state_settings_error(const std::exception& cause);

// The stored value of one setting key, or none when it has no row.
std::optional<std::string> get_inference_setting(runtime_state::RuntimeStateStore& store,
                                                 std::string_view key);

// The stored API key of `provider`; none for "local" (without reading the store).
std::optional<std::string> read_provider_key_setting(runtime_state::RuntimeStateStore& store,
                                                     inference::InferenceProviderId provider);

// The rows of the eight keys, by key.
std::vector<InferenceSetting> list_inference_settings(runtime_state::RuntimeStateStore& store);

}  // namespace norva::inference_service
