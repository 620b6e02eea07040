// Plugin files: one SQLite database (name ending in ".norvapl") that carries one assistant:
// manifest rows, the tools the assistant is allowed, skills along with their reference files, and a
// seal with the SHA-256 of a canonical body made from all the rest (plus, for a file a
// publisher signed, that publisher's key id and signature).
//
// open_plugin_file opens a file read-only in SQLite's immutable mode (it never writes, locks or
// journals it), checks it in a fixed order under a bounded SQLite work budget, and loads it;
// write_plugin_file creates a new file (never replacing one) and returns its seal. Each call
// opens and closes its own connection; nothing is cached.
//
// Both are synchronous, block the calling thread for their whole run, and throw PluginError.
// Any thread; calls on different threads share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-plugins/src/error.hpp"
#include "norva-plugins/src/manifest.hpp"
#include "norva-plugins/src/signature.hpp"

namespace norva::plugins {

inline constexpr uint32_t kPluginApplicationId = 0x4E504C31;  // "NPL1"
inline constexpr uint64_t kPluginFileSizeLimit = 33554432;    // 32 MiB
inline constexpr size_t kPluginSkillLimit = 64;
inline constexpr size_t kPluginRefLimit = 4096;
inline constexpr uint64_t kPluginSkillBytesLimit = 16777216;  // skill bodies and references
inline constexpr size_t kPluginGrantLimit = 256;
// SQLite virtual-machine instructions per tick of the read budget, and ticks per open.
inline constexpr int kReadBudgetTickInstructions = 100000;
inline constexpr int kReadBudgetTicks = 2000;

struct PluginFile {
  PluginTrust trust;
  std::string path;  // display text
  PluginManifest manifest;
  std::vector<std::string> grants;  // ascending
  std::vector<PluginSkill> skills;  // ascending by name, refs ascending by path
  PluginSeal seal;
};

// What the writer writes.
struct PluginContent {
  PluginManifest manifest;
  std::vector<std::string> grants;
  std::vector<PluginSkill> skills;
};

// Opens, checks and loads the plugin file at `path`. `trusted` may be empty: the trust is then
// unverified or unsigned.
PluginFile open_plugin_file(const std::filesystem::path& path, const TrustedPublisherKeys& trusted);

// Writes a new plugin file at `path` (refusing a path where anything exists) and returns its
// seal, stamped with `env`'s time; signed when `signer` is given. A failure after the file was
// created removes it.
PluginSeal write_plugin_file(PluginContent content, const std::filesystem::path& path,
                             platform::Env& env, const PublisherSigner* signer = nullptr);

// The canonical body: compact JSON {"grants":[..],"meta":{..},"skills":[..]} with every list
// sorted by bytes, references by their SHA-256 (see read.cpp for the exact form).
std::string canonical_plugin_body(const MetaRows& meta, const std::vector<std::string>& grants,
                                  const std::vector<PluginSkill>& skills);
// SHA-256 as 64 lowercase hexadecimal characters.
std::string plugin_body_sha256(std::string_view body);

// The first skill whose name is `name` (same bytes), or null.
const PluginSkill* find_plugin_skill(const PluginFile& file, std::string_view name) noexcept;
// The content of the first reference of that skill whose path is `path` (same bytes), or none
// when the skill or the path is missing.
std::optional<std::string_view> find_skill_reference(const PluginFile& file, std::string_view skill,
                                                     std::string_view path) noexcept;

// The read budget of the opens on this thread, which open_plugin_file installs as the SQLite
// progress callback of its connection (called every kReadBudgetTickInstructions instructions):
// adds one to the thread's count and answers whether the count is now past kReadBudgetTicks,
// when SQLite interrupts the running statement. The count runs across every statement of one
// open; reset_plugin_read_budget, which each open calls first, sets it to 0.
bool plugin_read_budget() noexcept;
void reset_plugin_read_budget() noexcept;

// Test hook: while alive, opens on this thread get `ticks` ticks of the read budget instead of
// kReadBudgetTicks.
class ScopedReadBudget {
 public:
  explicit ScopedReadBudget(int ticks);
  ~ScopedReadBudget();
  ScopedReadBudget(const ScopedReadBudget&) = delete;
  ScopedReadBudget& operator=(const ScopedReadBudget&) = delete;

 private:
  int previous_;
};

}  // namespace norva::plugins
