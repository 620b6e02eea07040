// The small services every memory feature of a kit leans on: the two workstation switches, the
// memory owner, the memory area's kit errors, the quiet-period test, the known tool names, and
// the upkeep of the memory store.
//
// Settings and owner resolution never fail: an error reads as "not enabled" or "no owner".
// Threads: any; the runtime state serialises the setting reads, and no lock is held across the
// lookup of the OS account.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::sdk {
class NorvaKit;
class SdkError;
}  // namespace norva::sdk
namespace norva::catalog {
class CatalogFile;
}

namespace norva::memory {

// Runtime-state keys of the two switches, and the values that turn them on (exactly).
inline constexpr std::string_view kMemoryCaptureSetting = "memoryCapture";
inline constexpr std::string_view kAllowChatModeSetting = "allowChatMode";

// The setting's text; none when it is missing, the kit has no runtime state, or it cannot be read.
std::optional<std::string> read_memory_setting(sdk::NorvaKit& kit, std::string_view key);
// allowChatMode is "true".
bool chat_mode_allowed(sdk::NorvaKit& kit);
// memoryCapture is "on".
bool memory_capture_enabled(sdk::NorvaKit& kit);
// An owner, capture on and chat allowed, checked in that order (a failed check reads no more).
bool memory_enabled_for_chat(sdk::NorvaKit& kit);

// Who the kit's memory belongs to, as its C++ caller sets it: an owner text, and whether the
// login name of the OS account may stand in when no text is set (none: the kit configuration's
// `os_identity`, which the addon's kits have on).
struct MemoryOwnerSetting {
  std::optional<std::string> owner;
  std::optional<bool> os_account;
};
void set_memory_owner(sdk::NorvaKit& kit, MemoryOwnerSetting setting);

// The owner text when one is set; else, when the OS account may stand in, the login name of the
// account the process runs as (trimmed; none when empty or unknown); else none.
std::optional<std::string> memory_owner(sdk::NorvaKit& kit);
// The owner, or the Memory kit error "memory is not available on this host".
std::string require_memory_owner(sdk::NorvaKit& kit);
// The Memory kit error "no remembered item '{name}'".
sdk::SdkError unknown_memory_item(std::string_view name);

// The login name of the process's OS account, white space trimmed; none when empty or unknown.
std::optional<std::string> os_login_name();

// Whether the user is busy: an automatic processing pass holds a notebook (the process-wide
// ingest set), or the last chat turn began less than `quiet` before `now`. The chat turn reports
// its start with note_chat_turn_started (kept to the second).
bool chat_recently_active(std::chrono::system_clock::time_point now,
                          std::chrono::nanoseconds quiet);
void note_chat_turn_started(std::chrono::system_clock::time_point when);

// Names of the tools a chat turn has by default; computed once for the process.
const std::vector<std::string>& registered_tool_names();

// VACUUM and WAL truncation of the memory store, and the owner's `compaction_pending` set to
// whether it failed; failures are logged, never thrown.
void compact_memory(catalog::CatalogFile& file, std::string_view owner);

}  // namespace norva::memory
