/*
 * Reads accessibility nodes and DOM descriptions that DevTools returned as JSON, without sending
 * commands or keeping state. Both searches share one filter and differ in how they compare names
 * after white space has been normalized on both sides. Missing or wrongly typed fields read as
 * absent instead of raising an error, and found nodes are returned as pointers into the caller's
 * array, which must outlive them.
 */
#include "norva-browser/src/ax/queries.hpp"

#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser {

namespace {

// Accessibility properties are wrapped in an object, as in {"role": {"value": "button"}}, hence
// the two steps. Null when either is missing.
const json::Value* at_path(const json::Value& node, std::string_view first,
                           std::string_view second) {
  const json::Value* outer = node.is_object() ? node.find(first) : nullptr;
  if (outer == nullptr || !outer->is_object()) return nullptr;
  return outer->find(second);
}

std::optional<std::string> text_at(const json::Value& node, std::string_view first,
                                   std::string_view second) {
  const json::Value* value = at_path(node, first, second);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->str();
}

// Results keep the order of `nodes`, which is what a locator's nth counts in. The role must match
// exactly; `match` gets the node's name first, then the wanted one, both normalized.
template <class Match>
std::vector<const json::Value*> find_nodes(const json::Array& nodes, std::string_view role,
                                           std::string_view name, Match match) {
  const std::string wanted = normalize_name(name);
  std::vector<const json::Value*> out;
  for (const json::Value& node : nodes) {
    const json::Value* ignored = node.is_object() ? node.find("ignored") : nullptr;
    // A node without the flag is kept.
    if (ignored != nullptr && ignored->as_bool() == true) continue;
    // Nodes with no DOM counterpart are dropped, so matches can be used in DOM commands and do not
    // shift nth.
    if (!ax_backend_node_id(node)) continue;
    const json::Value* node_role = at_path(node, "role", "value");
    if (node_role == nullptr || !node_role->is_string() || node_role->as_string()->view() != role) {
      continue;
    }
    // An unnamed node is treated as having an empty name, so an exact search for "" finds it.
    const std::string node_name = normalize_name(text_at(node, "name", "value").value_or(""));
    if (match(node_name, wanted)) out.push_back(&node);
  }
  return out;
}

}  // namespace

// Trims the ends and folds each run of Unicode white space into one space: "  Save \n as " becomes
// "Save as". Invalid UTF-8 is replaced first, so that stepping by code point works on valid text.
std::string normalize_name(std::string_view text) {
  const std::string valid = json::utf8_lossy(text);
  std::string out;
  bool pending_space = false;
  size_t at = 0;
  while (at < valid.size()) {
    const size_t start = at;
    const uint32_t cp = json::next_code_point(valid, at);
    if (json::is_unicode_white_space(cp)) {
      // A space is remembered but written only when another character follows, which drops
      // trailing white space; the check for empty output drops leading white space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(valid, start, at - start);
  }
  return out;
}

std::optional<uint64_t> ax_backend_node_id(const json::Value& node) {
  const json::Value* id = node.is_object() ? node.find("backendDOMNodeId") : nullptr;
  if (id == nullptr) return std::nullopt;
  return id->as_u64();
}

std::optional<std::string> ax_role(const json::Value& node) {
  return text_at(node, "role", "value");
}

std::optional<std::string> ax_name(const json::Value& node) {
  return text_at(node, "name", "value");
}

// Strings come back without quotes; other values are written as JSON, so the number 3 gives "3".
// Null counts as no value.
std::optional<std::string> ax_value_text(const json::Value& node) {
  const json::Value* value = at_path(node, "value", "value");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->as_string()->str();
  return json::to_string(*value);
}

bool is_ax_state_name(std::string_view name) noexcept {
  for (std::string_view state : {"hidden", "disabled", "expanded", "selected", "required",
                                 "readonly", "focused", "checked", "pressed", "invalid"}) {
    if (name == state) return true;
  }
  return false;
}

std::vector<const json::Value*> find_ax_nodes_exact(const json::Array& nodes, std::string_view role,
                                                    std::string_view name) {
  return find_nodes(nodes, role, name,
                    [](const std::string& have, const std::string& want) { return have == want; });
}

// The wanted prefix is normalized too, so "Save " also finds "Saved", and an empty prefix accepts
// any name with the role.
std::vector<const json::Value*> find_ax_nodes_by_prefix(const json::Array& nodes,
                                                        std::string_view role,
                                                        std::string_view name) {
  return find_nodes(nodes, role, name, [](const std::string& have, const std::string& want) {
    return have.starts_with(want);
  });
}

// The node itself counts as part of its subtree. The search sees only what the description holds,
// so the caller has to request full depth and pierced roots.
bool dom_subtree_contains(const json::Value& node, uint64_t id) {
  if (!node.is_object()) return false;
  if (const json::Value* own = node.find("backendNodeId"); own != nullptr && own->as_u64() == id) {
    return true;
  }
  for (std::string_view list : {"children", "shadowRoots"}) {
    const json::Value* items = node.find(list);
    if (items == nullptr || !items->is_array()) continue;
    for (const json::Value& child : *items->as_array()) {
      if (dom_subtree_contains(child, id)) return true;
    }
  }
  // A frame's document is a single node and not a list, so it is searched apart from the two lists
  // above.
  if (const json::Value* content = node.find("contentDocument")) {
    return dom_subtree_contains(*content, id);
  }
  return false;
}

}  // namespace norva::browser
