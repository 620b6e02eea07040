#include "norva-inference-service/src/norva_token.hpp"

#include <utility>

#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::inference_service {

namespace {

struct NorvaTokenSlot {
  explicit NorvaTokenSlot(sdk::NorvaKit& kit) : token(kit.config().install_token) {}
  Mutex mutex;
  std::optional<std::string> token GUARDED_BY(mutex);
};

}  // namespace

std::optional<std::string> kit_norva_token(const sdk::NorvaKit& kit) {
  NorvaTokenSlot& slot = kit.slot<NorvaTokenSlot>();
  MutexLock lock(slot.mutex);
  return slot.token;
}

void replace_kit_norva_token(const sdk::NorvaKit& kit, std::optional<std::string> token) {
  NorvaTokenSlot& slot = kit.slot<NorvaTokenSlot>();
  MutexLock lock(slot.mutex);
  slot.token = std::move(token);
}

}  // namespace norva::inference_service
