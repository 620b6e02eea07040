/*
 * Names the build's target from compiler macros, so the answers are constants and an unlisted
 * system or processor stops the build instead of getting a wrong name.
 */
#include "norva-platform/src/user_agent.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <string>

namespace norva::platform {

std::string_view os_name() noexcept {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
#error "unsupported operating system"
#endif
}

std::string_view cpu_name() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) && defined(__APPLE__)
  // Tested before the plain __aarch64__ branch, which would otherwise catch Apple builds too.
  return "arm64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unsupported processor"
#endif
}

std::string_view platform_text() noexcept {
  // Static because the caller gets only a view: a local string would be gone on return.
  static const norva::NoDestructor<std::string> text(std::string(os_name()) + "-" +
                                                     std::string(cpu_name()));
  return *text;
}

}  // namespace norva::platform
