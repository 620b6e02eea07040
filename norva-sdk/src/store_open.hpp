// Opening the workspace's stores for a kit, in their fixed order, with the kit's error for each
// step's failure.
//
// Every store is migrated over a separate connection first, and only then is its real connection
// opened (the stores' own openers do this). A failure of the notebook index, the context store, the
// catalog or the runtime-state store ends the opening with the kit error that wraps that store's
// error; the local recipe store and the install id only report their failure on the operator's
// error stream. Everything runs on the calling thread and blocks it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "norva-catalog-store/src/db.hpp"

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::sdk {

// Creates `dir` with its missing parents (mode 0777 before the umask); an existing folder is
// fine. Throws SdkError Io.
void create_workspace_dir(const std::filesystem::path& dir);

// Creates the settings, notebooks and chats folders, then the folder of each store file that
// the configuration names (notebook index, context store, catalog, runtime state; a bare file
// name has none). Throws SdkError Io.
void create_workspace_dirs(const NorvaKitConfig& config);

// Opens, into `stores`, the stores that `config` names: the notebook index, then the folder
// `builder_runs_dir`, the context store, the local recipe store beside the catalog, the catalog
// and the runtime-state store. Throws the SdkError of the failing step; stores already opened
// stay in `stores` (the caller drops them with it).
void open_workspace_stores(const NorvaKitConfig& config, KitStores& stores,
                           const std::filesystem::path& builder_runs_dir,
                           const OperatorLineWriter& operator_lines, platform::Env& env);

// The schema modules of the catalog file besides the catalog's own, in a fixed list: the user
// assistants', the installed plugins' and the institution memory's (their steps run in the
// order of their numbers, file.hpp). Both catalog files, `catalog.norvadb` and the local recipe
// store, are opened with every one of them, so that each keeps the whole schema.
std::span<const catalog::CatalogSchemaModule> catalog_file_modules();

// The catalog store of the file at `path` with every module (what the kit opens). Throws
// catalog::CatalogStoreError.
catalog::CatalogStore open_workspace_catalog(const std::filesystem::path& path, platform::Env& env);

// The local recipe store beside `catalog_path` ("local.norvadb" in its folder), or none when
// the catalog is left out (silently) or the store does not open (reported as
// "[norva-sdk] local recipe store unavailable ({path}): {error}"). Never throws a store error.
std::unique_ptr<catalog::CatalogStore> attach_local_recipe_store(
    const std::optional<std::filesystem::path>& catalog_path,
    const OperatorLineWriter& operator_lines, platform::Env& env);

// The install id of the runtime-state store, created when the store has none; none when the
// store is left out (silently) or the id cannot be read or stored (reported as
// "[norva-sdk] install ID unavailable: {error}"). Never throws a store error.
std::optional<std::string> load_install_id(runtime_state::RuntimeStateStore* runtime_state,
                                           const OperatorLineWriter& operator_lines,
                                           const platform::Env& env);

}  // namespace norva::sdk
