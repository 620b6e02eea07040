/*
 * Turns raw values into the interface's own: a byte into an effect that is in range, and a static
 * settings row into a spec that owns its strings.
 */
#include "norva-connectors/src/spec/records.hpp"

namespace norva::connectors {

Effect effect_from_byte(uint8_t value) noexcept {
  // Unknown is the highest enumerator, so 3 gives Send while 4 and 200 both give Unknown.
  return value > static_cast<uint8_t>(Effect::Unknown) ? Effect::Unknown
                                                       : static_cast<Effect>(value);
}

SettingSpec setting_spec(const ConnectorSetting& row) {
  SettingSpec spec;
  spec.key = std::string(row.key);
  spec.label = std::string(row.label);
  for (const credentials_service::SettingChoice& choice : row.choices) {
    spec.choices.push_back(
        SettingChoice{std::string(choice.label), std::string(choice.value), choice.test});
  }
  if (row.placeholder) spec.placeholder = std::string(*row.placeholder);
  if (row.tied_to) spec.tied_to = std::string(*row.tied_to);
  spec.secret = row.secret;
  return spec;
}

}  // namespace norva::connectors
