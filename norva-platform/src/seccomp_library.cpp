// libseccomp, bound on the first call of any of its functions: only the filter of the Typst
// program is made with it (in the parent, before the child starts). The definitions below take
// the library's own names (as openssl_library.cpp does); when the library cannot be loaded,
// seccomp_init answers null and no filter is made.
#include <seccomp.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

struct Seccomp {
  decltype(&::seccomp_export_bpf) seccomp_export_bpf = nullptr;
  decltype(&::seccomp_init) seccomp_init = nullptr;
  decltype(&::seccomp_release) seccomp_release = nullptr;
  decltype(&::seccomp_rule_add_array) seccomp_rule_add_array = nullptr;
};

void bind_seccomp(const DynamicLibrary& l, Seccomp& t, std::string& f) {
  l.bind("seccomp_export_bpf", t.seccomp_export_bpf, f);
  l.bind("seccomp_init", t.seccomp_init, f);
  l.bind("seccomp_release", t.seccomp_release, f);
  l.bind("seccomp_rule_add_array", t.seccomp_rule_add_array, f);
}

const LazyLibrary<Seccomp>& seccomp() {
  static const NoDestructor<LazyLibrary<Seccomp>> lib("libseccomp.so.2", bind_seccomp);
  return *lib;
}

// The most comparisons one rule takes (as libseccomp itself checks).
constexpr unsigned kMaxRuleArguments = 6;

}  // namespace
}  // namespace norva::platform

using norva::platform::Seccomp;
using norva::platform::seccomp;

extern "C" {

int seccomp_export_bpf(const scmp_filter_ctx ctx, int fd) {
  return seccomp().call(&Seccomp::seccomp_export_bpf, -ENOSYS, ctx, fd);
}
scmp_filter_ctx seccomp_init(uint32_t def_action) {
  return seccomp().call(&Seccomp::seccomp_init, nullptr, def_action);
}
void seccomp_release(scmp_filter_ctx ctx) { seccomp().call(&Seccomp::seccomp_release, ctx); }

// The comparisons come as arguments after `arg_cnt`, as libseccomp's own seccomp_rule_add reads
// them into an array.
int seccomp_rule_add(scmp_filter_ctx ctx, uint32_t action, int syscall, unsigned int arg_cnt, ...) {
  if (arg_cnt > norva::platform::kMaxRuleArguments) return -EINVAL;
  scmp_arg_cmp args[norva::platform::kMaxRuleArguments];
  va_list list;
  va_start(list, arg_cnt);
  for (unsigned i = 0; i < arg_cnt; ++i) args[i] = va_arg(list, scmp_arg_cmp);
  va_end(list);
  return seccomp().call(&Seccomp::seccomp_rule_add_array, -ENOSYS, ctx, action, syscall, arg_cnt,
                        args);
}

}  // extern "C"
