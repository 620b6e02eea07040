// The page snapshot kept when a step fails: the full accessibility tree made compact, one entry
// per meaningful node in document order ({"d", "name", "role", "states", "value"}), without
// ignored, layout-only and repeated text nodes, never showing what was typed into an editable
// field ("•••"), texts clipped to 200 characters with "…", at most 3,000 nodes.
//
// A pure function; any thread. Objects come out with their keys in byte order.
#pragma once

#include <optional>
#include <string>

#include "norva-json/src/value_fwd.hpp"

namespace norva::browser {

// {"nodes", "truncated", "url"} from the nodes of an "Accessibility.getFullAXTree" answer; odd
// input gives a smaller snapshot, never an error.
json::Value snapshot_ax_tree(const std::optional<std::string>& url, const json::Array& nodes);

}  // namespace norva::browser
