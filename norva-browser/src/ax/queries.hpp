// Searches in the two trees we get from DevTools: every node of the full accessibility
// tree ("Accessibility.getFullAXTree") and a DOM subtree described with pierce
// ("DOM.describeNode", depth -1). Elements are found by accessibility role and name: roles
// compare exactly, names after their white space is collapsed, letter case kept.
//
// Pure functions over JSON values; any thread. The found nodes are pointers into `nodes`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::browser {

// The words of `text` (split at Unicode white space) joined by single spaces.
std::string normalize_name(std::string_view text);

std::optional<uint64_t> ax_backend_node_id(const json::Value& node);  // a non-negative integer
std::optional<std::string> ax_role(const json::Value& node);
std::optional<std::string> ax_name(const json::Value& node);
// `value.value` as text: a text as it is, null or missing as nothing, any other value as its
// JSON text ("12", "false").
std::optional<std::string> ax_value_text(const json::Value& node);

// "hidden", "disabled", "expanded", "selected", "required", "readonly", "focused", "checked",
// "pressed", "invalid".
bool is_ax_state_name(std::string_view name) noexcept;

// The nodes, in order, that are not ignored, have a DOM node, have exactly `role` and whose
// normalised name equals (exact) or begins with (prefix, bytewise) the normalised `name`.
std::vector<const json::Value*> find_ax_nodes_exact(const json::Array& nodes, std::string_view role,
                                                    std::string_view name);
std::vector<const json::Value*> find_ax_nodes_by_prefix(const json::Array& nodes,
                                                        std::string_view role,
                                                        std::string_view name);

// Whether the node or one below it (children, then shadow roots, then the content document,
// depth first) has `backendNodeId` equal to `id`.
bool dom_subtree_contains(const json::Value& node, uint64_t id);

}  // namespace norva::browser
