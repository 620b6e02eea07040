/*
 * Answers whether memory may run for a kit and on whose behalf, and keeps the memory store
 * compact. The switches are read anew from the runtime state on each call, while the owner sits in
 * a per-kit slot guarded by a mutex, with the OS login name as fallback. Both read as absent on
 * failure, so memory_enabled_for_chat closes rather than throws, and only require_memory_owner
 * turns a missing owner into an error. Chat activity is one atomic for the whole process, shared
 * by all kits. The login name and the tool names are computed on first use and kept.
 */
#include "norva-memory/src/settings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

#include "norva-catalog-store/src/file.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

constexpr std::string_view kLogTarget = "norva_memory";

// The owner setting of one kit.
struct OwnerSlot {
  Mutex mutex;
  MemoryOwnerSetting setting GUARDED_BY(mutex);
};

// The fixed ASCII set keeps the result independent of the locale, unlike std::isspace.
bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A tool known only by its name: enough to learn which names the configuration registers.
class NamedTool final : public chat::Tool {
 public:
  explicit NamedTool(std::string_view name) : name_(name) {}
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{name_, {}, json::Value()};
  }
  chat::ToolOutput call(json::Value, const chat::ChatContext&, std::stop_token) const override {
    return chat::ToolOutput::plain({});
  }

 private:
  std::string name_;
};

}  // namespace

std::optional<std::string> read_memory_setting(sdk::NorvaKit& kit, std::string_view key) {
  try {
    runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
    if (store == nullptr) return std::nullopt;
    return store->get_runtime_state_value(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool chat_mode_allowed(sdk::NorvaKit& kit) {
  // An empty optional never equals a string, so a missing or unreadable setting reads as off; so
  // does "True", as the match is exact.
  return read_memory_setting(kit, kAllowChatModeSetting) == "true";
}

bool memory_capture_enabled(sdk::NorvaKit& kit) {
  return read_memory_setting(kit, kMemoryCaptureSetting) == "on";
}

bool memory_enabled_for_chat(sdk::NorvaKit& kit) {
  return memory_owner(kit).has_value() && memory_capture_enabled(kit) && chat_mode_allowed(kit);
}

void set_memory_owner(sdk::NorvaKit& kit, MemoryOwnerSetting setting) {
  OwnerSlot& slot = kit.slot<OwnerSlot>();
  MutexLock lock(slot.mutex);
  slot.setting = std::move(setting);
}

std::optional<std::string> memory_owner(sdk::NorvaKit& kit) {
  // The setting is copied out in an inner scope so that the mutex is free before os_login_name
  // runs; a slow account lookup would otherwise block set_memory_owner.
  MemoryOwnerSetting setting;
  {
    OwnerSlot& slot = kit.slot<OwnerSlot>();
    MutexLock lock(slot.mutex);
    setting = slot.setting;
  }
  if (setting.owner) return setting.owner;
  // An unset os_account defers to the kit configuration, while an explicit false overrides a
  // configuration that has it on.
  if (!setting.os_account.value_or(kit.config().os_identity)) return std::nullopt;
  return os_login_name();
}

std::string require_memory_owner(sdk::NorvaKit& kit) {
  if (auto owner = memory_owner(kit)) return std::move(*owner);
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Memory, "memory is not available on this host");
}

sdk::SdkError unknown_memory_item(std::string_view name) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Memory,
                                  "no remembered item '" + std::string(name) + "'");
}

namespace {

std::optional<std::string> read_os_login_name() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when no entry matches and then leaves `found` null, so both the
  // result and the pointer are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr)
    return std::nullopt;
  // pw_name points into `buffer`, so the name must be copied before this function returns.
  std::string name = trimmed(found->pw_name);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> os_login_name() {
  // The account does not change while the process runs, and the account database may be slow
  // to ask (a directory service): it is asked once.
  static const NoDestructor<std::optional<std::string>> name(read_os_login_name());
  return *name;
}

namespace {

// Unix seconds at which the last chat turn began; 0 while none did.
std::atomic<int64_t> last_turn_started{0};

}  // namespace

void note_chat_turn_started(std::chrono::system_clock::time_point when) {
  // The cast drops the fraction: a turn begun at 100.9 s is kept as 100 and looks up to a second
  // older than it is. The latest call wins, even with an earlier time.
  last_turn_started.store(
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
}

bool chat_recently_active(std::chrono::system_clock::time_point now,
                          std::chrono::nanoseconds quiet) {
  if (notebooks::any_ingesting()) return true;
  const int64_t started = last_turn_started.load();
  if (started == 0) return false;
  // With a start of 100 s and a quiet period of 30 s, 129.5 s is still active and 130 s is not. A
  // `now` before the start gives a negative age and counts as active.
  return now.time_since_epoch() - std::chrono::seconds(started) < quiet;
}

const std::vector<std::string>& registered_tool_names() {
  static const NoDestructor<std::vector<std::string>> names([] {
    const chat::ToolRegistry registry =
        chat::default_turn_config([](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
          return std::make_shared<NamedTool>(name);
        });
    return registry.order;
  }());
  return *names;
}

void compact_memory(catalog::CatalogFile& file, std::string_view owner) {
  MemoryStore store(file);
  bool pending = false;
  // The two steps fail separately: a failed vacuum must still reach the second step, which records
  // it as pending, and a successful one clears the mark left by an earlier failure.
  try {
    store.vacuum_memory_store();
  } catch (const std::exception& e) {
    pending = true;
    sdk::log_warn(kLogTarget, "memory: compaction deferred: {}", e.what());
  }
  try {
    store.set_compaction_pending(owner, pending);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "memory: could not record the compaction: {}", e.what());
  }
}

}  // namespace norva::memory
