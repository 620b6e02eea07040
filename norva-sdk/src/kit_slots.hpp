// The kit's typed extension slots: one per-kit state object of each type, for the subsystems
// above the kit. A subsystem keeps what it remembers per kit (a store it opens itself, caches,
// a lock of its own) in a type of its own component and reaches it with kit.slot<T>(); the kit
// knows nothing of the type.
//
//   struct ListingMemory { std::mutex lock; ... };      // in the subsystem's component
//   ListingMemory& memory = kit.slot<ListingMemory>();  // the same object for the kit's life
//
// Lifetime: the first slot<T>() of a kit makes its T, with T(kit) where T has that constructor
// and T() otherwise; every later call returns the same object. The objects die with the kit, in
// the reverse order of their making and before the kit's stores, so a slot may hold references
// to the kit's stores and configuration. A constructor that throws leaves no slot behind: the
// next slot<T>() tries again. A slot that runs work of its own on other threads (work that may
// use other slots) gives T a `void kit_ending() noexcept` that stops the work and waits for it:
// the kit calls it on every such slot, newest first, while all slots still exist, and destroys
// none before the last of them has returned.
//
// Threads: any thread. The slot lock is held while a slot is looked up and while one is made,
// so two first calls make one object. It is not re-entrant: a slot's constructor must not ask
// the kit for another slot. What a slot's object guards inside itself is its own business; the
// slot lock is never held while it is used.
#pragma once

#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "norva-platform/src/mutex.hpp"

namespace norva::sdk {

class KitSlots {
 public:
  KitSlots() = default;
  KitSlots(const KitSlots&) = delete;
  KitSlots& operator=(const KitSlots&) = delete;
  ~KitSlots() {
    std::vector<std::pair<void*, void (*)(void*) noexcept>> enders;
    {
      const MutexLock lock(mutex_);
      for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
        if (it->ending != nullptr) enders.emplace_back(it->value.get(), it->ending);
    }
    // Without the slot lock: the work being stopped may still look slots up.
    for (const auto& [object, ending] : enders) ending(object);
    while (!slots_.empty()) slots_.pop_back();
  }

  // The T of this kit, made by `make` (a callable returning std::unique_ptr<T>) on first use.
  template <class T, class Make>
  T& get(Make&& make) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const std::type_index type(typeid(T));
    for (const Slot& slot : slots_) {
      if (slot.type == type) return *static_cast<T*>(slot.value.get());
    }
    std::unique_ptr<T> made = std::forward<Make>(make)();
    T& object = *made;
    void (*ending)(void*) noexcept = nullptr;
    if constexpr (requires(T & t) { t.kit_ending(); }) ending = &end_work<T>;
    slots_.push_back(Slot{type, Holder(made.release(), &destroy<T>), ending});
    return object;
  }

 private:
  template <class T>
  static void destroy(void* object) noexcept {
    delete static_cast<T*>(object);
  }
  template <class T>
  static void end_work(void* object) noexcept {
    static_cast<T*>(object)->kit_ending();
  }

  using Holder = std::unique_ptr<void, void (*)(void*) noexcept>;
  struct Slot {
    std::type_index type;
    Holder value;
    void (*ending)(void*) noexcept;  // null for a slot that runs no work of its own
  };

  Mutex mutex_;
  std::vector<Slot> slots_ GUARDED_BY(mutex_);
};

}  // namespace norva::sdk
