/*
 * Keeps one host kind for the whole process in an atomic and derives the User-Agent from it. Kinds
 * and texts convert through one table, and user_agent picks its cached text by whether a kind is
 * recorded yet.
 */
#include "norva-sdk/src/kit_host_kind.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <string>

#include "norva-platform/src/user_agent.hpp"

namespace norva::sdk {

namespace {

// Positions must match the HostKind values, as both conversions use the index: "web-server" at 7
// is WebServer.
constexpr std::array<std::string_view, 10> kTexts = {
    "electron", "cli",      "ios",        "nuget",   "node",
    "android",  "composer", "web-server", "menubar", "systray"};

// The recorded kind's value plus one; 0 while none is recorded.
std::atomic<uint8_t> recorded{0};

std::string build_user_agent(std::optional<HostKind> kind) {
  if (!kind) return fmt::format("norva-agent/{} ({})", kKitVersion, platform::platform_text());
  return fmt::format("norva-agent/{} ({}; {})", kKitVersion, host_kind_text(*kind),
                     platform::platform_text());
}

}  // namespace

std::string_view host_kind_text(HostKind kind) noexcept {
  return kTexts[static_cast<size_t>(kind)];
}

std::optional<HostKind> parse_host_kind(std::string_view text) noexcept {
  for (size_t i = 0; i < kTexts.size(); ++i) {
    if (kTexts[i] == text) return static_cast<HostKind>(i);
  }
  return std::nullopt;
}

bool set_host_kind(HostKind kind) noexcept {
  uint8_t none = 0;
  // Stores only over 0, so the first caller wins a race. Node, value 4, is stored as 5, which
  // keeps Electron, value 0, distinct from nothing recorded.
  return recorded.compare_exchange_strong(none, static_cast<uint8_t>(kind) + 1,
                                          std::memory_order_acq_rel);
}

std::optional<HostKind> recorded_host_kind() noexcept {
  const uint8_t value = recorded.load(std::memory_order_acquire);
  if (value == 0) return std::nullopt;
  return static_cast<HostKind>(value - 1);
}

std::string_view user_agent() {
  const std::optional<HostKind> kind = recorded_host_kind();
  if (!kind) {
    // Cached apart from the text with a kind, so an early call does not fix the later User-Agent.
    static const norva::NoDestructor<std::string> without_kind(build_user_agent(std::nullopt));
    return *without_kind;
  }
  // The kind never changes once recorded, so one text serves the rest of the process.
  static const norva::NoDestructor<std::string> with_kind(build_user_agent(kind));
  return *with_kind;
}

}  // namespace norva::sdk
