#include "norva-lending/src/sync1_source.hpp"

#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

namespace {

class ConnectorSync1Source final : public Sync1Source {
 public:
  explicit ConnectorSync1Source(sdk::NorvaKit& kit) : kit_(&kit) {}

  json::Value read(std::string_view operation, json::Value args) override {
    const std::shared_ptr<chat::ChatHost> host = kit_host();
    return connectors::call_connector(host->service<connectors::ConnectorHost>(),
                                      connectors::new_connector_context(), "sync1", operation,
                                      std::move(args), {});
  }

  connectors::Sync1FetchedFile download(std::string_view application_id, std::string_view file_id,
                                        const std::optional<std::string>& file_name) override {
    const std::shared_ptr<chat::ChatHost> host = kit_host();
    return connectors::download_sync1_file(host->service<connectors::ConnectorHost>(),
                                           application_id, file_id, file_name, std::nullopt, {});
  }

 private:
  std::shared_ptr<chat::ChatHost> kit_host() const {
    const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), kit_);
    return chat_host::make_kit_host(borrowed, nullptr, nullptr);
  }

  sdk::NorvaKit* kit_;
};

struct Sync1SourceSlot {
  Mutex mutex;
  std::shared_ptr<Sync1Source> source GUARDED_BY(mutex);
};

}  // namespace

std::shared_ptr<Sync1Source> kit_sync1_source(sdk::NorvaKit& kit) {
  Sync1SourceSlot& slot = kit.slot<Sync1SourceSlot>();
  const MutexLock lock(slot.mutex);
  if (!slot.source) return std::make_shared<ConnectorSync1Source>(kit);
  return slot.source;
}

void set_kit_sync1_source(sdk::NorvaKit& kit, std::shared_ptr<Sync1Source> source) {
  Sync1SourceSlot& slot = kit.slot<Sync1SourceSlot>();
  const MutexLock lock(slot.mutex);
  slot.source = std::move(source);
}

}  // namespace norva::lending
