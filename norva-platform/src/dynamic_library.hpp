// A system library opened at run time, on first use, instead of being linked: the program then
// starts without mapping it and its dependencies.
//
// The library stays loaded for the life of the process (its threads and process-wide state
// outlive any one user). Symbols are bound by name into function pointers of the types the
// library's own headers declare.
//
// LazyLibrary holds such a table of function pointers for the files that give a library's
// functions their own names (openssl_library.cpp, zip_library.cpp and the like, as
// curl_library.cpp does by hand): the callers keep calling the library's functions as its
// headers declare them, nothing links the library, and the first call opens it.
//
// Threads: any thread; a library is usually opened once, behind a function-local static.
#pragma once

#include <dlfcn.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace norva::platform {

class DynamicLibrary {
 public:
  // Opens `file` by the system's search (RTLD_NOW, RTLD_LOCAL, never unloaded); none, with the
  // loader's reason in `why`, when it cannot be loaded.
  static std::optional<DynamicLibrary> open(const char* file, std::string& why);

  // The functions the process has already, found as a linked library's names would be (the
  // program, the libraries loaded with it and those loaded globally), but never this program's
  // own definitions: a name defined here is one that a file like openssl_library.cpp forwards
  // (a program that links the library too may export it).
  // `label` names the library in failures.
  static DynamicLibrary in_process(std::string label) {
    return DynamicLibrary(RTLD_DEFAULT, std::move(label));
  }

  // "libcurl" for "libcurl.so.4".
  static std::string label_of(const char* file);

  // Binds the function `name` into `out`; when the library has none, `out` is null and
  // "{label} has no {name}" goes into `failure` unless it already holds a reason.
  template <class Fn>
  void bind(const char* name, Fn& out, std::string& failure) const {
    out = reinterpret_cast<Fn>(symbol(name));
    if (out == nullptr && failure.empty()) failure = label_ + " has no " + name;
  }

 private:
  DynamicLibrary(void* handle, std::string label) : handle_(handle), label_(std::move(label)) {}
  void* symbol(const char* name) const;
  void* handle_;
  std::string label_;
};

// The functions of one library, bound on first use into `Table` (a struct of function pointers
// of the types the library's headers declare) by `bind_table`. Keep one in a NoDestructor,
// usually as a function-local static.
template <class Table>
class LazyLibrary {
 public:
  using Binder = void (*)(const DynamicLibrary& library, Table& table, std::string& failure);

  // Opens `file` and binds the table from it.
  LazyLibrary(const char* file, Binder bind_table) { bind_file(file, bind_table); }

  // Binds the table from the process when it has every function already (a Node.js that
  // carries a library of its own exports its functions, and a second copy must not be mixed
  // with it), else from `file`.
  static LazyLibrary prefer_process(const char* file, Binder bind_table) {
    LazyLibrary lib;
    bind_table(DynamicLibrary::in_process(DynamicLibrary::label_of(file)), lib.table_,
               lib.failure_);
    if (!lib.failure_.empty()) {
      lib = LazyLibrary();
      lib.bind_file(file, bind_table);
    } else {
      lib.from_process_ = true;
    }
    return lib;
  }

  // Binds the table from the process only (a library whose companion was bound from there, so
  // that one copy is never mixed with another); fails when the process lacks a function.
  static LazyLibrary in_process_only(const char* file, Binder bind_table) {
    LazyLibrary lib;
    bind_table(DynamicLibrary::in_process(DynamicLibrary::label_of(file)), lib.table_,
               lib.failure_);
    lib.from_process_ = lib.failure_.empty();
    return lib;
  }

  // The bound table, or null when the library could not be bound.
  const Table* table() const noexcept { return failure_.empty() ? &table_ : nullptr; }
  // Why the library could not be bound; empty when it was.
  const std::string& failure() const noexcept { return failure_; }
  // Whether the table was bound from the process's own functions.
  bool from_process() const noexcept { return from_process_; }

  // The table's function `fn` called with `args`, or `otherwise` when the library could not be
  // bound.
  template <class Fn, class... A, class R = std::invoke_result_t<const Fn&, A...>,
            std::enable_if_t<!std::is_void_v<R>, int> = 0>
  R call(Fn Table::*fn, std::type_identity_t<R> otherwise, A&&... args) const {
    return failure_.empty() ? (table_.*fn)(std::forward<A>(args)...) : otherwise;
  }
  // The same for a function without a result: nothing happens when the library is not there.
  template <class Fn, class... A,
            std::enable_if_t<std::is_void_v<std::invoke_result_t<const Fn&, A...>>, int> = 0>
  void call(Fn Table::*fn, A&&... args) const {
    if (failure_.empty()) (table_.*fn)(std::forward<A>(args)...);
  }

 private:
  LazyLibrary() = default;
  void bind_file(const char* file, Binder bind_table) {
    std::string why;
    const std::optional<DynamicLibrary> library = DynamicLibrary::open(file, why);
    if (library) {
      bind_table(*library, table_, failure_);
    } else {
      failure_ = DynamicLibrary::label_of(file) + " could not be loaded: " + why;
    }
  }

  Table table_{};
  std::string failure_;
  bool from_process_ = false;
};

}  // namespace norva::platform
