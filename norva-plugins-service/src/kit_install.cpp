#include "norva-plugins-service/src/kit_install.hpp"

#include <memory>
#include <utility>

#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins-service/src/assistant_check.hpp"
#include "norva-plugins-service/src/plugin_errors.hpp"
#include "norva-plugins-service/src/service.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::plugins_service {

namespace {

std::optional<inference::EffortLevel> effort_level(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "low") return inference::EffortLevel::Low;
  if (*text == "medium") return inference::EffortLevel::Medium;
  if (*text == "high") return inference::EffortLevel::High;
  if (*text == "xhigh") return inference::EffortLevel::Xhigh;
  if (*text == "max") return inference::EffortLevel::Max;
  return std::nullopt;
}

// The plugin as the chat service reads it, holding the opened file.
chat_service::PluginHandle chat_plugin(std::shared_ptr<const plugins::PluginFile> opened) {
  const plugins::PluginFile& file = *opened;
  auto out = std::make_shared<chat_service::PluginFile>();
  const plugins::PluginManifest& m = file.manifest;
  out->manifest.key = m.key;
  out->manifest.base_agent_key = m.base_agent_key;
  out->manifest.model = m.model;
  out->manifest.voice = m.voice;
  out->manifest.effort = effort_level(m.effort);
  for (const plugins::QuickToolArrangement& q : m.quick_tools) {
    chat_service::QuickToolChip chip;
    chip.tool = q.tool;
    chip.label = q.label;
    chip.icon = q.icon;
    chip.on_fields = q.fields;
    chip.off_fields = q.also_available;
    for (const auto& [name, value] : q.fixed_input) chip.fixed_input.emplace(name, value);
    chip.default_on = q.is_default;
    out->manifest.quick_tools.push_back(std::move(chip));
  }
  out->grants = file.grants;
  out->recipes = m.recipe_keys;
  out->framing = m.framing;
  out->typed_framing = m.typed_framing;
  out->spoken_framing = m.spoken_framing;
  for (const plugins::PluginSkill& skill : file.skills) {
    out->skills.push_back(
        chat_service::PluginSkill{skill.name, skill.description, skill.featured_tools});
  }
  out->file = std::move(opened);
  return out;
}

// The kit's directory with installed plugins loaded from the plugins folder.
class PluginAgentDirectory : public chat_service::AgentDirectory {
 public:
  explicit PluginAgentDirectory(std::shared_ptr<const chat_service::AgentDirectory> inner)
      : inner_(std::move(inner)) {}

  std::optional<chat_service::UserAssistant> find_user_assistant(
      sdk::NorvaKit& kit, std::string_view assistant_id) const override {
    return inner_->find_user_assistant(kit, assistant_id);
  }
  chat_service::PluginHandle load_installed_plugin(sdk::NorvaKit& kit,
                                                   std::string_view plugin_key) const override {
    return chat_plugin(with_plugin_errors([&] {
                         return plugins_service::load_installed_plugin(kit, plugin_key);
                       }).file);
  }
  std::optional<chat_service::FeatureManifest> read_feature_manifest(
      sdk::NorvaKit& kit, std::string_view notebook_id) const override {
    return inner_->read_feature_manifest(kit, notebook_id);
  }

 private:
  std::shared_ptr<const chat_service::AgentDirectory> inner_;
};

}  // namespace

void install_kit_plugins(sdk::NorvaKit& kit) {
  chat_service::set_agent_directory(
      kit, std::make_shared<const PluginAgentDirectory>(chat_service::agent_directory(kit)));
  hq_sync::set_readiness_assistant_check(
      kit, [](sdk::NorvaKit& k, const hq_sync::ConfiguredAssistant& assistant,
              const std::filesystem::path& config_dir, hq_sync::WorkspaceReadinessState& state,
              const std::optional<hq_sync::ReadinessHq>& hq) {
        return check_assistant_readiness(k, assistant, config_dir, state, hq, std::nullopt,
                                         k.env());
      });
}

}  // namespace norva::plugins_service
