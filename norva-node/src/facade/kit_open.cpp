#include "norva-node/src/facade/kit_open.hpp"

#include "norva-node/src/facade/pending.hpp"

namespace norva::node {

std::shared_ptr<sdk::NorvaKit> open_norva_kit(const KitConfigJs&) {
  throw NotBuiltError(Subsystem::HostConfig);
}

}  // namespace norva::node
