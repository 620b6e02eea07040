// Where the chat service looks up the records that other parts of the kit own: user assistants,
// installed plugins and the manifests of feature notebooks. Each kit has one directory, kept in a
// kit slot; until an owner installs its own, the standard directory answers every lookup as for
// an absent record: no user assistant, "plugin '{}' is not installed", no manifest.
//
// Threads: any. The directory in use is swapped and read under the slot's own lock; a lookup
// runs on the copy it was handed, so a swap never disturbs a lookup under way.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "norva-chat-service/src/agents/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

class AgentDirectory {
 public:
  virtual ~AgentDirectory() = default;

  // The user assistant with this id; none when there is none or it cannot be read.
  virtual std::optional<UserAssistant> find_user_assistant(sdk::NorvaKit& kit,
                                                           std::string_view assistant_id) const;
  // The installed plugin of this key, opened and checked.
  // Throws sdk::SdkError Plugin ("plugin '{}' is not installed", and the file, seal and
  // signature failures).
  virtual PluginHandle load_installed_plugin(sdk::NorvaKit& kit, std::string_view plugin_key) const;
  // The manifest row of the feature notebook; none when it is missing or cannot be read.
  virtual std::optional<FeatureManifest> read_feature_manifest(sdk::NorvaKit& kit,
                                                               std::string_view notebook_id) const;
};

// The kit's directory (the standard one until another is set).
std::shared_ptr<const AgentDirectory> agent_directory(sdk::NorvaKit& kit);
// Replaces the kit's directory; null restores the standard one.
void set_agent_directory(sdk::NorvaKit& kit, std::shared_ptr<const AgentDirectory> directory);

}  // namespace norva::chat_service
