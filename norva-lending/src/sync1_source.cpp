/*
 * Reaches Sync1 through a connector host that each source builds from the kit, with a holder in
 * the kit that can replace it. Both getters look in that holder first, so a source set there is
 * returned whichever getter is called, and the read-once choice then has no effect. With none set,
 * every call builds a new source and does not store it, so a caller must keep the one it got for
 * the settings to be read once.
 */
#include "norva-lending/src/sync1_source.hpp"

#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

namespace {

// One kit host for the source's life; with `settings_once`, the Connected Systems values are
// read once through it.
class ConnectorSync1Source final : public Sync1Source {
 public:
  // The aliasing shared_ptr with an empty owner points at the kit without owning it, so dropping
  // the host never deletes the kit.
  ConnectorSync1Source(sdk::NorvaKit& kit, bool settings_once)
      : host_(chat_host::make_kit_host(
            std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit), nullptr,
            nullptr)),
        connectors_(&host_->service<connectors::ConnectorHost>()) {
    // From here `connectors_` points into this object's own `once_`, so a copied or moved source
    // would still point at the old one.
    if (settings_once) connectors_ = &once_.emplace(*connectors_);
  }

  json::Value read(std::string_view operation, json::Value args) override {
    return connectors::call_connector(*connectors_, connectors::new_connector_context(), "sync1",
                                      operation, std::move(args), {});
  }

  connectors::Sync1FetchedFile download(std::string_view application_id, std::string_view file_id,
                                        const std::optional<std::string>& file_name) override {
    return connectors::download_sync1_file(*connectors_, application_id, file_id, file_name,
                                           std::nullopt, {});
  }

 private:
  // The kit outlives the source; the host borrows it.
  std::shared_ptr<chat::ChatHost> host_;
  // Built over the service of `host_`, hence declared after it and destroyed before it.
  std::optional<connectors::ReadOnceSettingsHost> once_;
  connectors::ConnectorHost* connectors_;
};

struct Sync1SourceSlot {
  Mutex mutex;
  std::shared_ptr<Sync1Source> source GUARDED_BY(mutex);
};

// The source set for the kit, else a new one (made outside the slot's lock).
std::shared_ptr<Sync1Source> source_of(sdk::NorvaKit& kit, bool settings_once) {
  {
    Sync1SourceSlot& slot = kit.slot<Sync1SourceSlot>();
    const MutexLock lock(slot.mutex);
    if (slot.source) return slot.source;
  }
  return std::make_shared<ConnectorSync1Source>(kit, settings_once);
}

}  // namespace

std::shared_ptr<Sync1Source> kit_sync1_source(sdk::NorvaKit& kit) { return source_of(kit, false); }

std::shared_ptr<Sync1Source> kit_sync1_check_source(sdk::NorvaKit& kit) {
  return source_of(kit, true);
}

void set_kit_sync1_source(sdk::NorvaKit& kit, std::shared_ptr<Sync1Source> source) {
  Sync1SourceSlot& slot = kit.slot<Sync1SourceSlot>();
  const MutexLock lock(slot.mutex);
  slot.source = std::move(source);
}

}  // namespace norva::lending
