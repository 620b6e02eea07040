/*
 * Keeps one set of assistant functions in a slot of the kit and wraps them into callbacks for a
 * turn. Installing replaces the set under the slot's mutex; making a callback copies from it under
 * the same mutex, so later calls need no lock.
 */
#include "norva-chat-service/src/agents/assistant_hooks.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_service {

namespace {

struct AssistantHooksSlot {
  Mutex mutex;
  AssistantHooks hooks GUARDED_BY(mutex);
};

// Returns a copy made while the lock is held, so the functions themselves run outside it.
AssistantHooks installed_hooks(const sdk::NorvaKit& kit) {
  AssistantHooksSlot& slot = kit.slot<AssistantHooksSlot>();
  const MutexLock lock(slot.mutex);
  return slot.hooks;
}

}  // namespace

void install_assistant_hooks(const sdk::NorvaKit& kit, AssistantHooks hooks) {
  AssistantHooksSlot& slot = kit.slot<AssistantHooksSlot>();
  const MutexLock lock(slot.mutex);
  slot.hooks = std::move(hooks);
}

chat::SharedSkillLoadedHook new_skill_loaded_hook(sdk::NorvaKit& kit,
                                                  std::optional<std::string> assistant_id) {
  // Only the recorder is kept, as it was at this moment: a later install does not reach hooks
  // already made.
  return std::make_shared<const chat::SkillLoadedHook>(
      [kit = &kit, record = installed_hooks(kit).record_skill_loaded, id = std::move(assistant_id)](
          std::string_view plugin_key, std::string_view skill) {
        if (record) record(*kit, id, plugin_key, skill);
      });
}

chat::SharedThemeCallbacks assistant_theme_callbacks(sdk::NorvaKit& kit, std::string assistant_id) {
  AssistantHooks hooks = installed_hooks(kit);
  chat::AssistantThemeCallbacks callbacks;
  // The id is copied here because the write callback below moves it away.
  callbacks.read = [kit = &kit, read = std::move(hooks.read_theme),
                    id = assistant_id]() -> std::optional<plugins::AssistantTheme> {
    if (!read) return std::nullopt;
    return read(*kit, id);
  };
  callbacks.write =
      [kit = &kit, write = std::move(hooks.write_theme), id = std::move(assistant_id)](
          std::optional<plugins::AssistantTheme> theme) -> std::optional<std::string> {
    // A returned text means failure, so a missing writer must not return none, which would read as
    // success.
    if (!write) return fmt::format("no user assistant '{}'", id);
    return write(*kit, id, std::move(theme));
  };
  return std::make_shared<const chat::AssistantThemeCallbacks>(std::move(callbacks));
}

}  // namespace norva::chat_service
