// The native values behind the instances of the four classes.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "norva-native-host/src/bridge_server.hpp"
#include "norva-node/src/lib/classes.hpp"
#include "norva-platform/src/workspace_lock.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

// A NorvaKitHandle holds one share of its kit; every call running on it holds another, so the
// kit lives until the handle is collected and the last call has settled. The handle's share is
// dropped on the blocking pool when the garbage collector finalizes the handle: the last share
// closes the kit's stores, which is file work the JavaScript thread must not wait for.
class KitHandleNative final : public Native {
 public:
  static constexpr ClassId kClass = ClassId::KitHandle;
  explicit KitHandleNative(std::shared_ptr<sdk::NorvaKit> kit) : kit_(std::move(kit)) {}
  ~KitHandleNative() override;
  ClassId class_id() const noexcept override { return kClass; }
  const std::shared_ptr<sdk::NorvaKit>& kit() const noexcept { return kit_; }

 private:
  std::shared_ptr<sdk::NorvaKit> kit_;
};

// A NorvaNodeBridge holds nothing: its methods use only their arguments.
class NodeBridgeNative final : public Native {
 public:
  static constexpr ClassId kClass = ClassId::NodeBridge;
  ClassId class_id() const noexcept override { return kClass; }
};

// A handle on a running bridge server. Collecting the instance drops the handle only: the
// server runs on until close().
class BridgeServerNative final : public Native {
 public:
  static constexpr ClassId kClass = ClassId::BridgeServer;
  explicit BridgeServerNative(native_host::BridgeServer server) : server_(std::move(server)) {}
  ClassId class_id() const noexcept override { return kClass; }
  const native_host::BridgeServer& server() const noexcept { return server_; }

 private:
  native_host::BridgeServer server_;
};

// Holds the workspace lock from lockWorkspace until release() or collection.
class WorkspaceLockNative final : public Native {
 public:
  static constexpr ClassId kClass = ClassId::WorkspaceLock;
  explicit WorkspaceLockNative(platform::WorkspaceLock lock) : lock_(std::move(lock)) {}
  ClassId class_id() const noexcept override { return kClass; }
  void release() noexcept { lock_.release(); }

 private:
  platform::WorkspaceLock lock_;
};

}  // namespace norva::node
