// The kit of one workspace (NorvaKit) and its configuration (NorvaKitConfig).
//
// A kit is built by the addon's openNorvaKit and shared: the NorvaKitHandle holds one
// reference and every call running on it another, so the kit lives until the last of them lets
// go. Family handlers receive it by reference for the length of one call.
//
// What the kit holds so far: its configuration and the directories the opening created. The
// workspace stores, the install ID, the browser service and the shared state behind the kit's
// state lock join it with the full opening; a store left out by the configuration makes the
// operations that need it fail with the kit's "disabled" errors (state_lock.hpp accessors).
//
// Thread-safety: the members shown here are fixed after construction and may be read from any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norva::sdk {

struct NorvaKitConfig {
  std::filesystem::path config_dir;
  std::filesystem::path notebooks_dir;
  std::filesystem::path chats_dir;
  // Each store's file; absent leaves the store out.
  std::optional<std::filesystem::path> notebook_index_path;
  std::optional<std::filesystem::path> context_store_path;
  std::optional<std::filesystem::path> catalog_path;
  std::optional<std::filesystem::path> runtime_state_path;
  std::optional<std::string> keychain_service;
  std::optional<std::string> install_token;  // presented to Norva HQ
};

// The configuration of a workspace with every store at its default file in `config_dir`
// (notebooks.norvadb, context.norvadb, catalog.norvadb, state.norvadb), the chats directory
// `config_dir`/chats, no keychain service and no install token.
NorvaKitConfig default_store_paths(const std::filesystem::path& config_dir,
                                   const std::filesystem::path& notebooks_dir);

class NorvaKit {
 public:
  // `builder_runs_dir` is the builder-runs directory in the configuration directory.
  NorvaKit(NorvaKitConfig config, std::filesystem::path builder_runs_dir);
  NorvaKit(const NorvaKit&) = delete;
  NorvaKit& operator=(const NorvaKit&) = delete;

  const NorvaKitConfig& config() const noexcept { return config_; }
  const std::filesystem::path& builder_runs_dir() const noexcept { return builder_runs_dir_; }

 private:
  NorvaKitConfig config_;
  std::filesystem::path builder_runs_dir_;
};

}  // namespace norva::sdk
