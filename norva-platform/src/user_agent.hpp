// The platform part of the User-Agent that the kit's HTTP clients send: the operating system and
// the processor this build runs on, joined by a hyphen ("linux-x86_64", "macos-arm64"). Fixed at
// build time; the names are those the operating system itself uses for its CPUs.
#pragma once

#include <string_view>

namespace norva::platform {

// "linux", "macos", "windows", "freebsd".
std::string_view os_name() noexcept;
// "x86_64", "aarch64" ("arm64" on macOS), "x86", "arm", "riscv64".
std::string_view cpu_name() noexcept;
// os_name() and cpu_name() joined by a hyphen.
std::string_view platform_text() noexcept;

}  // namespace norva::platform
