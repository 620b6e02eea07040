/*
 * Opens a catalog store by putting the catalog's own schema module ahead of the caller's and
 * handing the joined list to CatalogFile::open, whose file the store then owns; both free opening
 * functions lead to this same path.
 */
#include "norva-catalog-store/src/db.hpp"

#include <utility>
#include <vector>

namespace norva::catalog {

CatalogStore::CatalogStore(CatalogFile file) : file_(std::move(file)) {}

CatalogStore::CatalogStore(CatalogStore&&) noexcept = default;
CatalogStore& CatalogStore::operator=(CatalogStore&&) noexcept = default;
CatalogStore::~CatalogStore() = default;

CatalogStore CatalogStore::open(const std::filesystem::path& path, platform::Env& env,
                                std::span<const CatalogSchemaModule> modules) {
  std::vector<CatalogSchemaModule> all;
  all.reserve(modules.size() + 1);
  // Coming first lets the catalog's own steps claim their numbers, so a clash is reported against
  // the caller's module.
  all.push_back(catalog_schema_module());
  all.insert(all.end(), modules.begin(), modules.end());
  return CatalogStore(CatalogFile::open(path, env, all));
}

CatalogStore open_catalog_store(const std::filesystem::path& path, platform::Env& env,
                                std::span<const CatalogSchemaModule> modules) {
  return CatalogStore::open(path, env, modules);
}

CatalogStore open_local_recipe_store(const std::filesystem::path& path, platform::Env& env,
                                     std::span<const CatalogSchemaModule> modules) {
  return CatalogStore::open(path, env, modules);
}

std::filesystem::path local_recipe_store_path(const std::filesystem::path& catalog_path) {
  // replace_filename edits in place, hence the copy: `/data/catalog.norvadb` gives
  // `/data/local.norvadb`.
  return std::filesystem::path(catalog_path).replace_filename(kLocalRecipeStoreFileName);
}

}  // namespace norva::catalog
