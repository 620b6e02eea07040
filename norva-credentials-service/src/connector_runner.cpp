/*
 * Keeps one connector runner per kit, in a mutex-guarded slot held by the kit itself. Installing
 * stores a shared pointer there; a lookup copies it out, or throws while the slot is still empty.
 */
#include "norva-credentials-service/src/connector_runner.hpp"

#include <utility>

#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::credentials_service {

namespace {

struct ConnectorRunnerSlot {
  Mutex mutex;
  std::shared_ptr<const KitConnectorRunner> runner GUARDED_BY(mutex);
};

}  // namespace

void install_connector_runner(const sdk::NorvaKit& kit,
                              std::shared_ptr<const KitConnectorRunner> runner) {
  ConnectorRunnerSlot& slot = kit.slot<ConnectorRunnerSlot>();
  const MutexLock lock(slot.mutex);
  slot.runner = std::move(runner);
}

std::shared_ptr<const KitConnectorRunner> kit_connector_runner(const sdk::NorvaKit& kit) {
  // The pointer is copied under the lock and used after it, so a long connector call does not hold
  // up other threads. The caller's share keeps the runner alive if another is installed meanwhile.
  std::shared_ptr<const KitConnectorRunner> runner;
  {
    ConnectorRunnerSlot& slot = kit.slot<ConnectorRunnerSlot>();
    const MutexLock lock(slot.mutex);
    runner = slot.runner;
  }
  if (!runner) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::ConnectedSystems,
                                   "the connectors are not built into this kit");
  }
  return runner;
}

}  // namespace norva::credentials_service
