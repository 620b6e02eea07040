// NoDestructor<T>: a process-wide object that is built once and never destroyed.
//
// Process-wide objects of this system are either constexpr or live until the process ends:
// pool threads, detached threads and a worker's late clean-up may still read them while exit()
// runs the static destructors, so destroying them would hand those threads freed memory.
// Wrap such an object (a table, a registry, a mutex with its map) in NoDestructor, usually as a
// function-local static:
//
//   const std::vector<Field>& fields() {
//     static const norva::NoDestructor<std::vector<Field>> table{...};
//     return *table;
//   }
//
// The object is constructed in place on first use (thread-safe, as any function-local static)
// and its destructor never runs. Copying and moving are refused.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace norva {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Brace initialisation of aggregates and lists: NoDestructor<std::vector<int>> v{{1, 2, 3}}.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, std::initializer_list<U>>>>
  explicit NoDestructor(std::initializer_list<U> list) {
    new (storage_) T(list);
  }

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;  // deliberately leaves the object alive

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() noexcept { return get(); }
  const T& operator*() const noexcept { return get(); }
  T* operator->() noexcept { return &get(); }
  const T* operator->() const noexcept { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace norva
