/*
 * Reads inference settings out of the runtime-state store. Store reads run inside one wrapper that
 * turns a store error into an inference error, so callers handle a single error type for both a
 * refused key and a failed read. Reading a provider's key first maps the provider to its setting
 * key, then takes the same checked path as reading by key.
 */
#include "norva-inference-service/src/settings.hpp"

#include <fmt/format.h>

#include "norva-inference/src/policy.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"

namespace norva::inference_service {

using inference::InferenceError;

namespace {

// Runs a store read, turning its failure into the settings error.
template <class F>
auto settings_read(F&& read) -> decltype(read()) {
  // Only the store's own error type is translated; another exception passes through unchanged.
  try {
    return read();
  } catch (const runtime_state::RuntimeStateError& e) {
    throw runtime_state_settings_error(e);
  }
}

}  // namespace

InferenceError runtime_state_settings_error(const std::exception& cause) {
  return InferenceError::transport(
      fmt::format("runtime-state settings failed: {}", exception_text(cause)));
}

std::optional<std::string> get_inference_setting(runtime_state::RuntimeStateStore& store,
                                                 std::string_view key) {
  // Checked before the read, so a key that belongs to another part of the store, such as
  // "installId", is refused whether or not it has a row.
  if (!inference::is_inference_setting_key(key)) {
    throw InferenceError::invalid_request(
        fmt::format("unsupported inference setting key \"{}\"", key));
  }
  return settings_read([&] { return store.get_runtime_state_value(key); });
}

std::optional<std::string> read_provider_key_setting(runtime_state::RuntimeStateStore& store,
                                                     inference::InferenceProviderId provider) {
  const std::optional<std::string_view> key = inference::provider_key_setting(provider);
  if (!key) return std::nullopt;
  return get_inference_setting(store, *key);
}

std::vector<InferenceSetting> list_inference_settings(runtime_state::RuntimeStateStore& store) {
  std::vector<runtime_state::RuntimeStateRow> rows =
      settings_read([&] { return store.select_runtime_state_rows(); });
  std::vector<InferenceSetting> settings;
  for (runtime_state::RuntimeStateRow& row : rows) {
    // The store returns rows of other owners too; the key is tested before the row's strings are
    // moved out.
    if (!inference::is_inference_setting_key(row.key)) continue;
    settings.push_back(
        InferenceSetting{std::move(row.key), std::move(row.value), std::move(row.updated_at)});
  }
  return settings;
}

}  // namespace norva::inference_service
