/*
 * Creates the workspace's folders and opens its stores one after another into the caller's
 * KitStores. Each required store goes through one template that turns the store's own error type
 * into a kit error of a given kind. The local recipe store and the install id take another path:
 * their store errors become an operator line and an empty result, and opening goes on. Both
 * catalog files get the same module list, so their schemas stay alike. The folders of the store
 * files are made by a separate function, which open_workspace_stores does not call.
 */
#include "norva-sdk/src/store_open.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "norva-assistants-store/src/schema.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-context/src/db.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-memory-store/src/schema.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-plugins/src/installed.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/display.hpp"

namespace norva::sdk {

namespace {

// Runs one store opener; a failure of the store's own error type becomes the kit error `kind`.
template <class StoreError, class Open>
auto open_store(SdkErrorKind kind, Open&& open) {
  // Only StoreError is translated; an exception of another type passes through unchanged. The
  // wrapping has to happen inside the handler, because std::current_exception is null once the
  // handler has ended.
  try {
    auto store = open();
    return std::make_unique<decltype(store)>(std::move(store));
  } catch (const StoreError&) {
    throw SdkError::wrap(kind, std::current_exception());
  }
}

}  // namespace

void create_workspace_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error_code form reports a failure through ec, so it can be wrapped as Io instead of
  // leaving as a filesystem_error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw SdkError::wrap(SdkErrorKind::Io, std::make_exception_ptr(std::system_error(ec)));
  }
}

void create_workspace_dirs(const NorvaKitConfig& config) {
  create_workspace_dir(config.config_dir);
  create_workspace_dir(config.notebooks_dir);
  create_workspace_dir(config.chats_dir);
  for (const auto* file : {&config.notebook_index_path, &config.context_store_path,
                           &config.catalog_path, &config.runtime_state_path}) {
    if (!*file) continue;
    // "/data/app/catalog.norvadb" gives "/data/app", while a bare "catalog.norvadb" gives an empty
    // path, which names no folder to create and is skipped.
    const std::filesystem::path parent = (*file)->parent_path();
    if (!parent.empty()) create_workspace_dir(parent);
  }
}

std::span<const catalog::CatalogSchemaModule> catalog_file_modules() {
  // Built on the first call and kept from then on, so the span returned to callers stays valid
  // after the call.
  static const NoDestructor<std::vector<catalog::CatalogSchemaModule>> modules(
      std::vector<catalog::CatalogSchemaModule>{
          chat_sessions::user_assistant_schema_module(),
          plugins::installed_plugin_schema_module(),
          memory::memory_schema_module(),
      });
  return *modules;
}

catalog::CatalogStore open_workspace_catalog(const std::filesystem::path& path,
                                             platform::Env& env) {
  return catalog::open_catalog_store(path, env, catalog_file_modules());
}

void open_workspace_stores(const NorvaKitConfig& config, KitStores& stores,
                           const std::filesystem::path& builder_runs_dir,
                           const OperatorLineWriter& operator_lines, platform::Env& env) {
  if (config.notebook_index_path) {
    stores.notebook_index =
        (open_store<notebook_index::NotebookIndexError>(SdkErrorKind::NotebookIndex, [&] {
          return notebook_index::open_notebook_index(*config.notebook_index_path, env);
        }));
  }
  // Made whichever stores are configured, but only after the notebook index has opened; a failure
  // there leaves this folder uncreated.
  create_workspace_dir(builder_runs_dir);
  if (config.context_store_path) {
    stores.context_store = (open_store<context::ContextStoreError>(SdkErrorKind::Context, [&] {
      return context::open_context_store(*config.context_store_path, env);
    }));
  }
  // Called without open_store because it handles CatalogStoreError itself: a local file that does
  // not open leaves this member null, and the catalog is still opened next.
  stores.local_recipe_store = attach_local_recipe_store(config.catalog_path, operator_lines, env);
  if (config.catalog_path) {
    stores.catalog = (open_store<catalog::CatalogStoreError>(
        SdkErrorKind::Catalog, [&] { return open_workspace_catalog(*config.catalog_path, env); }));
  }
  if (config.runtime_state_path) {
    stores.runtime_state =
        (open_store<runtime_state::RuntimeStateError>(SdkErrorKind::RuntimeState, [&] {
          return runtime_state::open_runtime_state_store(*config.runtime_state_path, env);
        }));
  }
}

std::unique_ptr<catalog::CatalogStore> attach_local_recipe_store(
    const std::optional<std::filesystem::path>& catalog_path,
    const OperatorLineWriter& operator_lines, platform::Env& env) {
  if (!catalog_path) return nullptr;
  const std::filesystem::path path = catalog::local_recipe_store_path(*catalog_path);
  // Only a store error is downgraded to a report; anything else, such as a failed allocation,
  // still reaches the caller.
  try {
    return std::make_unique<catalog::CatalogStore>(
        catalog::open_local_recipe_store(path, env, catalog_file_modules()));
  } catch (const catalog::CatalogStoreError& error) {
    operator_lines(fmt::format("[norva-sdk] local recipe store unavailable ({}): {}\n",
                               display_path(path), error.what()));
    return nullptr;
  }
}

std::optional<std::string> load_install_id(runtime_state::RuntimeStateStore* runtime_state,
                                           const OperatorLineWriter& operator_lines,
                                           const platform::Env& env) {
  if (runtime_state == nullptr) return std::nullopt;
  try {
    // The current time is handed over as UTC text with every call, since only the store knows
    // whether it has to create the id.
    return runtime_state->read_or_create_install_id(platform::format_utc_millis(env.now()));
  } catch (const runtime_state::RuntimeStateError& error) {
    operator_lines(fmt::format("[norva-sdk] install ID unavailable: {}\n", error.what()));
    return std::nullopt;
  }
}

}  // namespace norva::sdk
