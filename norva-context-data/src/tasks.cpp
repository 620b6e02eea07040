/*
 * Runs three kinds of read against the kit's context store on the blocking pool. Each call first
 * gets its own copy of the store's path through store_path, then hands the file work to
 * run_blocking and returns its result. Without a store the query throws, while the listing and the
 * blob read answer with nothing.
 */
#include "norva-context-data/src/tasks.hpp"

#include <filesystem>
#include <utility>

#include "norva-context/src/db.hpp"
#include "norva-context/src/error.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/value.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::context_data {

namespace {

// The file of the kit's context store, read after a look at the state lock.
std::optional<std::filesystem::path> store_path(sdk::NorvaKit& kit) {
  // The probe comes first, so an error from it reaches the caller before the stores are looked at.
  sdk::probe_sdk_state_lock(kit.state);
  if (!kit.stores().context_store) return std::nullopt;
  return kit.stores().context_store->path();
}

}  // namespace

std::vector<json::Value> run_context_query(sdk::NorvaKit& kit, std::string sql,
                                           std::vector<json::Value> params, uint64_t max_rows) {
  const std::optional<std::filesystem::path> path = store_path(kit);
  if (!path) throw context::ContextStoreError::query(std::string(kNoContextStore));
  // Capturing by reference works because run_blocking returns the rows themselves, so the locals
  // are still alive while the query runs.
  return dispatch::run_blocking(
      [&] { return context::query_context_views(*path, sql, params, max_rows, kit.env()); });
}

std::vector<context::SourceView> run_views_listing(sdk::NorvaKit& kit) {
  const std::optional<std::filesystem::path> path = store_path(kit);
  if (!path) return {};
  return dispatch::run_blocking([&] { return context::list_context_views(*path); });
}

std::optional<NamedBlob> run_blob_read(sdk::NorvaKit& kit, std::string name) {
  const std::optional<std::filesystem::path> path = store_path(kit);
  if (!path) return std::nullopt;
  return dispatch::run_blocking([&]() -> std::optional<NamedBlob> {
    std::optional<context::NamedContent> found = context::read_blob_by_name(*path, name);
    if (!found) return std::nullopt;
    return NamedBlob{std::move(found->source.name), std::move(found->content.bytes),
                     std::move(found->content.content_type), std::move(found->source.file_hash)};
  });
}

}  // namespace norva::context_data
