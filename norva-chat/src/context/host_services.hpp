// The typed slots of a host object: the narrow host interfaces that a host serves beside the
// engine's own operations, one object per interface type.
//
// Each subsystem declares the host interface its tools and services use in its own component,
// with the records it exchanges; the kit's host object serves one object of each (one
// implementation file in norva-chat-host each), and a test's host serves a double of the one
// interface the test needs. The engine knows none of the types:
//
//   struct ZoneHost { static constexpr std::string_view kServiceName = "import zones"; ... };
//   host.provide<ZoneHost>(std::make_shared<KitZoneHost>(...));  // while the host is built
//   ZoneHost& zones = host.service<ZoneHost>();                    // by its users
//
// An interface type names itself with `static constexpr std::string_view kServiceName`, the
// words of the error of a host that does not serve it.
//
// Threads: `provide` is for the host's making, before the host is shared; afterwards the slots
// never change and any number of threads may look them up at once.
#pragma once

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace norva::chat {

class HostServices {
 public:
  // Makes `object` the host's S, replacing one provided before.
  template <class S>
  void provide(std::shared_ptr<S> object) {
    put(std::type_index(typeid(S)), std::shared_ptr<void>(std::move(object)));
  }

  // The host's S, or null when it serves none.
  template <class S>
  S* find() const noexcept {
    return static_cast<S*>(lookup(std::type_index(typeid(S))));
  }

 private:
  void put(std::type_index type, std::shared_ptr<void> object);
  void* lookup(std::type_index type) const noexcept;

  struct Slot {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  std::vector<Slot> slots_;
};

}  // namespace norva::chat
