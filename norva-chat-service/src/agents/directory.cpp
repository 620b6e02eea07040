#include "norva-chat-service/src/agents/directory.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_service {

namespace {

// The kit's directory in use; null means the standard one.
struct DirectorySlot {
  Mutex mutex;
  std::shared_ptr<const AgentDirectory> current GUARDED_BY(mutex);
};

std::shared_ptr<const AgentDirectory> standard_directory() {
  static const NoDestructor<std::shared_ptr<const AgentDirectory>> standard(
      std::make_shared<const AgentDirectory>());
  return *standard;
}

}  // namespace

std::optional<UserAssistant> AgentDirectory::find_user_assistant(sdk::NorvaKit&,
                                                                 std::string_view) const {
  return std::nullopt;
}

PluginHandle AgentDirectory::load_installed_plugin(sdk::NorvaKit&,
                                                   std::string_view plugin_key) const {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Plugin,
                                 fmt::format("plugin '{}' is not installed", plugin_key));
}

std::optional<FeatureManifest> AgentDirectory::read_feature_manifest(sdk::NorvaKit&,
                                                                     std::string_view) const {
  return std::nullopt;
}

std::shared_ptr<const AgentDirectory> agent_directory(sdk::NorvaKit& kit) {
  DirectorySlot& slot = kit.slot<DirectorySlot>();
  {
    const MutexLock lock(slot.mutex);
    if (slot.current) return slot.current;
  }
  return standard_directory();
}

void set_agent_directory(sdk::NorvaKit& kit, std::shared_ptr<const AgentDirectory> directory) {
  DirectorySlot& slot = kit.slot<DirectorySlot>();
  const MutexLock lock(slot.mutex);
  slot.current = std::move(directory);
}

}  // namespace norva::chat_service
