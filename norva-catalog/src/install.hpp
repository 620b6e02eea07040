// Replacing the HQ catalog's content with a replica: a SQLite file of the catalog schema (or
// some of its tables) that HQ delivers.
//
// install_catalog empties the HQ tables (settings, taxonomies and their terms, extraction
// schemas, report templates, products, workflows, institution product configurations, agents,
// institution memory, recipes) and refills each from the same table of the replica, in one
// write transaction on the catalog's connection; a table the replica lacks is installed empty.
// Foreign keys are enforced, so a replica whose rows break them (a term naming a taxonomy the
// replica lacks, a second active version of one recipe) fails on that row, and the whole
// installation rolls back: the catalog keeps exactly what it had. The local tables (user
// assistants, plugins, feedback, memory) are untouched.
//
// The replica must be an existing regular file; it is opened on a connection of its own
// (absolute path, never read as a URI) and closed before returning.
//
// Threads: runs on the caller's thread under the catalog store's lock, so every reader of the
// catalog waits for it and then sees the new content. Throws CatalogStoreError (Sqlite kind).
#pragma once

#include <filesystem>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/records.hpp"

namespace norva::catalog {

CatalogInstallCounts install_catalog(CatalogStore& catalog, const std::filesystem::path& replica);

}  // namespace norva::catalog
