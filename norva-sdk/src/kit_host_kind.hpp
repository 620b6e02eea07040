// Which kind of host this process runs the kit in (set once, never changed), and the User-Agent
// our HTTP clients send because of it.
//
// The host kind is recorded by the first kit opening of the process; later recordings are
// ignored. Its only effect is the User-Agent: "norva-agent/0.2.0 ({host kind}; {platform})",
// or "norva-agent/0.2.0 ({platform})" while no host kind is recorded. The platform text is the
// operating system and the processor joined by a hyphen ("linux-x86_64").
//
// Threads: every function is safe to call from any thread; recording is a once-only set.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norva::sdk {

enum class HostKind : uint8_t {
  Electron,
  Cli,
  Ios,
  Nuget,
  Node,
  Android,
  Composer,
  WebServer,
  Menubar,
  Systray,
};

inline constexpr std::string_view kKitVersion = "0.2.0";

// The host kind's text ("electron", "web-server", ...).
std::string_view host_kind_text(HostKind kind) noexcept;
// The kind named exactly (case-sensitive) by `text`; none for any other text.
std::optional<HostKind> parse_host_kind(std::string_view text) noexcept;

// Records the process's host kind; answers false, changing nothing, when one was recorded.
bool set_host_kind(HostKind kind) noexcept;
// The recorded host kind, if any.
std::optional<HostKind> recorded_host_kind() noexcept;

// The User-Agent text for the host kind recorded now. Each text is built once and reused.
std::string_view user_agent();

}  // namespace norva::sdk
