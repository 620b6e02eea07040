// The institution memory's schema module in the catalog file (file.hpp): its eleven tables and
// their indexes, in the steps "011_memory" (observations and suppressions),
// "012_memory_topics" (topics, leases, the owner's index state, pins),
// "013_memory_proposals" (tool and sequence counts, proposals, quick-tool chips) and
// "014_memory_pattern_tally" (request pattern counts). A new memory table is a new step here,
// numbered after the file's last step.
#pragma once

#include <span>

#include "norva-catalog-store/src/file.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::memory {

std::span<const sqlite::MigrationStep> memory_schema_steps();
catalog::CatalogSchemaModule memory_schema_module();

}  // namespace norva::memory
