/*
 * Reads the chips stored for an agent and filters them against a catalogue of the quick-tool
 * labels that the standard tools offer. read_chip_overlay goes from the memory owner to the stored
 * rows and then to the catalogue, which sits in a kit slot under a mutex and is built when first
 * asked for.
 */
#include "norva-chat-service/src/agents/chip_overlay.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "norva-catalog-store/src/db.hpp"
#include "norva-error/src/error.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::proposals";

// The kit's catalogue, made on first use (outside the slot's making: that asks for the kit's
// tool source, another slot) and never changed after.
struct CatalogueSlot {
  Mutex mutex;
  std::optional<QuickToolCatalogue> catalogue GUARDED_BY(mutex);
};

// Throws when the kit has no catalogue store; read_chip_overlay catches that together with read
// failures and logs it.
std::vector<memory::QuickToolChip> stored_chips(sdk::NorvaKit& kit, std::string_view owner,
                                                std::string_view agent_key) {
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
  return memory::MemoryStore(catalog->file()).list_chip_overlay(owner, agent_key);
}

}  // namespace

QuickToolCatalogue quick_tool_catalogue_of(const chat::ToolRegistry& registry) {
  QuickToolCatalogue catalogue;
  for (const std::string& name : registry.order) {
    auto forms = registry.chips.find(name);
    // Checked before catalogue[name], which would otherwise create an entry with no labels for a
    // tool without forms.
    if (forms == registry.chips.end() || forms->second.empty()) continue;
    std::vector<std::string>& labels = catalogue[name];
    for (const chat::QuickToolChip& form : forms->second) labels.push_back(form.label);
  }
  return catalogue;
}

const QuickToolCatalogue& quick_tool_catalogue(sdk::NorvaKit& kit) {
  CatalogueSlot& slot = kit.slot<CatalogueSlot>();
  // Held while the catalogue is built, so a second caller waits instead of building another. The
  // returned reference stays usable after the lock is released because a filled catalogue is not
  // replaced.
  MutexLock lock(slot.mutex);
  if (!slot.catalogue) slot.catalogue = quick_tool_catalogue_of(default_tool_registry(kit));
  return *slot.catalogue;
}

ChipOverlay read_chip_overlay(sdk::NorvaKit& kit, std::string_view agent_key) {
  const std::optional<std::string> owner = memory::memory_owner(kit);
  if (!owner) return {};
  std::vector<memory::QuickToolChip> rows;
  try {
    rows = stored_chips(kit, *owner, agent_key);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "proposals: chip overlay unreadable: {}", exception_text(e));
  }
  ChipOverlay overlay;
  // Leaves before the catalogue is asked for, so an agent without stored chips, or with unreadable
  // ones, does not cause it to be built.
  if (rows.empty()) return overlay;
  const QuickToolCatalogue& catalogue = quick_tool_catalogue(kit);
  for (memory::QuickToolChip& row : rows) {
    auto labels = catalogue.find(row.tool);
    // Both must match: a stored chip is dropped when its tool has left the catalogue, and also
    // when the tool remains but the label was renamed.
    if (labels == catalogue.end() ||
        std::find(labels->second.begin(), labels->second.end(), row.label) == labels->second.end())
      continue;
    overlay.push_back(ChipOverlayEntry{std::move(row.tool), std::move(row.label)});
  }
  return overlay;
}

ChipOverlay quick_tool_chip_overlay(sdk::NorvaKit& kit, std::string_view agent_key) {
  return read_chip_overlay(kit, agent_key);
}

}  // namespace norva::chat_service
