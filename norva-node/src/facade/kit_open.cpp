#include "norva-node/src/facade/kit_open.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "norva-node/src/facade/errors.hpp"
#include "norva-node/src/facade/pending.hpp"
#include "norva-sdk/src/display.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"

namespace norva::node {

namespace fs = std::filesystem;
using sdk::SdkError;
using sdk::SdkErrorKind;

namespace {

// Each store's file: absent when disabled, else the given path, else the default.
std::optional<fs::path> store_file(bool disabled, const std::optional<std::string>& given,
                                   const std::optional<fs::path>& fallback) {
  if (disabled) return std::nullopt;
  if (given) return fs::path(*given);
  return fallback;
}

// Creates `dir` with its missing parents (mode 0777 less the umask); an existing directory is
// fine. Fails with the kit error Io.
void create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    try {
      throw std::system_error(ec, sdk::display_path(dir));
    } catch (...) {
      throw SdkError::wrap(SdkErrorKind::Io, std::current_exception());
    }
  }
}

// Opens one workspace store, failing with the kit error of that store. No store can be opened
// yet: the stores come with the full kit opening.
[[noreturn]] void open_store(SdkErrorKind kind, Subsystem store) {
  try {
    throw NotBuiltError(store);
  } catch (...) {
    throw SdkError::wrap(kind, std::current_exception());
  }
}

// The local recipe store lies beside the catalog file; a failure only prints a line.
void attach_local_recipe_store(const std::optional<fs::path>& catalog) {
  if (!catalog) return;
  const fs::path file = catalog->parent_path() / "local.norvadb";
  const NotBuiltError error(Subsystem::LocalRecipeStore);
  write_stderr_line("", fmt::format("[norva-sdk] local recipe store unavailable ({}): {}",
                                    sdk::display_path(file), error.what()));
}

}  // namespace

sdk::NorvaKitConfig build_kit_config(const KitConfigJs& js) {
  const fs::path config_dir(js.config_dir);
  sdk::NorvaKitConfig defaults = sdk::default_store_paths(config_dir, fs::path(js.notebooks_dir));
  sdk::NorvaKitConfig config = defaults;
  config.notebook_index_path = store_file(js.disable_notebook_index, js.notebook_index_path,
                                          defaults.notebook_index_path);
  config.context_store_path =
      store_file(js.disable_context_store, js.context_store_path, defaults.context_store_path);
  config.catalog_path = store_file(js.disable_catalog, js.catalog_path, defaults.catalog_path);
  config.runtime_state_path =
      store_file(js.disable_runtime_state, js.runtime_state_path, defaults.runtime_state_path);
  config.keychain_service = js.keychain_service;
  if (js.norva_token) {
    const auto first = js.norva_token->find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos) {
      const auto last = js.norva_token->find_last_not_of(" \t\n\r\f\v");
      config.install_token = js.norva_token->substr(first, last - first + 1);
    }
  }
  return config;
}

std::shared_ptr<sdk::NorvaKit> open_norva_kit(const KitConfigJs& js) {
  sdk::init_logging();
  sdk::NorvaKitConfig config = build_kit_config(js);

  create_dir(config.config_dir);
  create_dir(config.notebooks_dir);
  create_dir(config.chats_dir);
  for (const auto* file : {&config.notebook_index_path, &config.context_store_path,
                           &config.catalog_path, &config.runtime_state_path}) {
    if (*file && !(*file)->parent_path().empty()) create_dir((*file)->parent_path());
  }

  if (config.notebook_index_path) open_store(SdkErrorKind::NotebookIndex, Subsystem::NotebookIndex);
  const fs::path builder_runs = config.config_dir / "builder-runs";
  create_dir(builder_runs);
  if (config.context_store_path) open_store(SdkErrorKind::Context, Subsystem::ContextStore);
  attach_local_recipe_store(config.catalog_path);
  if (config.catalog_path) open_store(SdkErrorKind::Catalog, Subsystem::CatalogStore);
  if (config.runtime_state_path) {
    open_store(SdkErrorKind::RuntimeState, Subsystem::RuntimeStateStore);
  }

  return std::make_shared<sdk::NorvaKit>(std::move(config), builder_runs);
}

}  // namespace norva::node
