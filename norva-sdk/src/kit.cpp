/*
 * Turns the host's options into a configuration, opens the workspace it describes, and hands the
 * results to a NorvaKit that keeps them. open_norva_kit drives the steps: build_kit_config
 * overlays the options on default_store_paths, the paths are checked, folders are made, and the
 * stores are opened into a KitStores that is moved into the kit last. The store accessors go
 * through require functions, so a store left out shows up when it is asked for, not at opening.
 * The host kind belongs to the process, so it stays recorded even when the opening fails.
 */
#include "norva-sdk/src/kit.hpp"

#include <stdexcept>
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-context/src/db.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-sdk/src/store_open.hpp"

namespace norva::sdk {

namespace {

// The store file: none when disabled, else the given path, else the default.
std::optional<std::filesystem::path> store_file(bool disabled,
                                                const std::optional<std::string>& given,
                                                std::optional<std::filesystem::path> fallback) {
  // Disabling wins over a given path: a disabled store with the path "/a/b" still yields none.
  if (disabled) return std::nullopt;
  if (given) return std::filesystem::path(*given);
  return fallback;
}

// Records the host kind (an unknown text counts as node) and answers whether the text was
// unknown.
bool record_host_kind(const std::optional<std::string>& text) {
  // No text gives Node, "cli" gives Cli, and "desktop" gives none, which is recorded as Node but
  // reported as unknown. Absent text is therefore never reported as unknown.
  const std::optional<HostKind> kind = text ? parse_host_kind(*text) : HostKind::Node;
  set_host_kind(kind.value_or(HostKind::Node));
  return !kind.has_value();
}

// The system reads a path only up to its first NUL: such a path would make (and open) folders
// and files other than the ones named. Refused before anything touches the disk.
void refuse_nul_in_paths(const NorvaKitConfig& config) {
  // native() holds the whole text, including what follows a NUL. The builder-runs folder is
  // derived from config_dir, so this check covers it too.
  for (const std::filesystem::path* path :
       {&config.config_dir, &config.notebooks_dir, &config.chats_dir}) {
    if (path->native().find('\0') != std::string::npos) {
      throw SdkError::wrap(
          SdkErrorKind::Io,
          std::make_exception_ptr(std::invalid_argument("a workspace path holds a NUL character")));
    }
  }
  for (const auto* path : {&config.notebook_index_path, &config.context_store_path,
                           &config.catalog_path, &config.runtime_state_path}) {
    if (*path && (*path)->native().find('\0') != std::string::npos) {
      throw SdkError::wrap(
          SdkErrorKind::Io,
          std::make_exception_ptr(std::invalid_argument("a workspace path holds a NUL character")));
    }
  }
}

}  // namespace

NorvaKitConfig default_store_paths(const std::filesystem::path& config_dir,
                                   const std::filesystem::path& notebooks_dir) {
  NorvaKitConfig config;
  config.config_dir = config_dir;
  config.notebooks_dir = notebooks_dir;
  config.chats_dir = config_dir / "chats";
  config.notebook_index_path = config_dir / "notebooks.norvadb";
  config.context_store_path = config_dir / "context.norvadb";
  config.catalog_path = config_dir / "catalog.norvadb";
  config.runtime_state_path = config_dir / "state.norvadb";
  return config;
}

NorvaKitConfig build_kit_config(const NorvaKitOptions& options) {
  NorvaKitConfig config = default_store_paths(options.config_dir, options.notebooks_dir);
  // The default already in the field is passed as the fallback, so default_store_paths must run
  // first.
  config.notebook_index_path = store_file(options.disable_notebook_index,
                                          options.notebook_index_path, config.notebook_index_path);
  config.context_store_path = store_file(options.disable_context_store, options.context_store_path,
                                         config.context_store_path);
  config.catalog_path =
      store_file(options.disable_catalog, options.catalog_path, config.catalog_path);
  config.runtime_state_path = store_file(options.disable_runtime_state, options.runtime_state_path,
                                         config.runtime_state_path);
  config.keychain_service = options.keychain_service;
  if (options.norva_token) {
    // The token is a view, so it is copied into the configuration, which may outlive the options.
    const std::string_view token = json::trim_unicode(*options.norva_token);
    if (!token.empty()) config.install_token = std::string(token);
  }
  return config;
}

// Defaulted here because destroying the unique_ptr members needs the complete store types, which
// the header only forward-declares.
KitStores::KitStores() = default;
KitStores::KitStores(KitStores&&) noexcept = default;
KitStores& KitStores::operator=(KitStores&&) noexcept = default;
KitStores::~KitStores() = default;

// Members initialise in declaration order, so env_ is set before state reads it. The parameter env
// is already moved from by then, hence *env_.
NorvaKit::NorvaKit(std::shared_ptr<platform::Env> env, NorvaKitConfig config,
                   std::filesystem::path builder_runs_dir, std::optional<std::string> install_id,
                   KitStores stores)
    : env_(std::move(env)),
      state(LockContention::process(), *env_),
      stores_(std::move(stores)),
      config_(std::move(config)),
      builder_runs_dir_(std::move(builder_runs_dir)),
      install_id_(std::move(install_id)) {}

NorvaKit::~NorvaKit() = default;

notebook_index::NotebookIndex& NorvaKit::notebook_index() const {
  return require_notebook_index(stores_.notebook_index);
}
context::ContextStore& NorvaKit::context_store() const {
  return require_context_store(stores_.context_store);
}
catalog::CatalogStore& NorvaKit::catalog() const { return require_catalog(stores_.catalog); }
// This can throw while catalog() works, since a recipe store that fails to open is left null.
catalog::CatalogStore& NorvaKit::local_recipe_store() const {
  return require_catalog_db(stores_.local_recipe_store);
}
runtime_state::RuntimeStateStore& NorvaKit::runtime_state() const {
  return require_runtime_state_store(stores_.runtime_state);
}

OperatorLineWriter operator_line_writer() {
  return [](std::string_view line) {
    // Removes one line break at most: "a\n" becomes "a", while "a\n\n" keeps one.
    if (line.ends_with('\n')) line.remove_suffix(1);
    platform::write_log_line(platform::LineLevel::Warn, "norva_sdk::operator", line);
  };
}

std::shared_ptr<NorvaKit> open_norva_kit(const NorvaKitOptions& options,
                                         const KitOpenHooks& hooks) {
  // Recorded before logging starts, but the warning waits until after it, because log_warn drops
  // lines while no subscriber is installed.
  const bool unknown_host_kind = record_host_kind(options.host_kind);
  if (hooks.start_logging) {
    hooks.start_logging();
  } else {
    init_logging();
  }
  // An unknown kind implies that host_kind holds a value, so the dereference below is valid.
  if (unknown_host_kind) {
    log_warn("norva_sdk::kit",
             "openNorvaKit: unknown hostKind; the User-Agent says node host_kind={}",
             json::debug_quoted(*options.host_kind));
  }

  NorvaKitConfig config = build_kit_config(options);
  refuse_nul_in_paths(config);
  create_workspace_dirs(config);
  std::filesystem::path builder_runs_dir = config.config_dir / "builder-runs";
  // The process's real clocks and random source unless the opening was handed an Env.
  std::shared_ptr<platform::Env> env =
      hooks.env ? hooks.env
                : std::shared_ptr<platform::Env>(std::shared_ptr<void>(), &platform::default_env());
  // Held locally until the kit is built: if a later step throws, unwinding destroys it and closes
  // the stores already opened.
  KitStores stores;
  open_workspace_stores(config, stores, builder_runs_dir, hooks.operator_lines, *env);
  // The pointer is null when the runtime state is disabled. This must run before the stores are
  // moved into the kit.
  std::optional<std::string> install_id =
      load_install_id(stores.runtime_state.get(), hooks.operator_lines, *env);
  // Without a hook Env, env has an empty owner and merely points at the process default, so the
  // kit's end never deletes that object.
  return std::make_shared<NorvaKit>(std::move(env), std::move(config), std::move(builder_runs_dir),
                                    std::move(install_id), std::move(stores));
}

}  // namespace norva::sdk
