// The read-only context work that recipes and chat tools start, each run on the blocking pool
// and each opening its own read-only connection to the kit's context store (query.hpp): the
// capped query over the source views, the views listing, and the read of a stored reference file
// by its source's name.
//
// The store's path is read with a look at the kit's state lock (poisoned: the kit's
// PoisonedLock error); nothing holds a lock while the file is read. Errors other than the kit's
// reach the caller as the bare ContextStoreError (its text without the kit's prefix).
//
// Call from a call-pool thread (dispatch::run_blocking), never from the blocking pool itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-context/src/query.hpp"
#include "norva-context/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::context_data {

// What a query answers on a kit without a context store.
inline constexpr std::string_view kNoContextStore =
    "no context store on this host \u2014 context data is imported in the app, so a headless run "
    "has none unless one is configured";

// The rows of one SELECT over the views, as query_context_views answers them. A kit without a
// context store fails with Query kNoContextStore.
std::vector<json::Value> run_context_query(sdk::NorvaKit& kit, std::string sql,
                                           std::vector<json::Value> params, uint64_t max_rows);

// The views of the table sources; empty for a kit without a context store.
std::vector<context::SourceView> run_views_listing(sdk::NorvaKit& kit);

// A stored reference file by its source's exact name.
struct NamedBlob {
  std::string name;
  std::vector<uint8_t> bytes;
  std::optional<std::string> content_type;
  std::optional<std::string> file_hash;
};
// None for a kit without a context store, an unknown name or a source without stored content.
std::optional<NamedBlob> run_blob_read(sdk::NorvaKit& kit, std::string name);

}  // namespace norva::context_data
