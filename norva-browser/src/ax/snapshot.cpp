/*
 * Turns a flat list of accessibility nodes into an outline of the page. snapshot_ax_tree indexes
 * the nodes by id, picks one root and walks down from it with a stack of its own instead of
 * recursion, while the helpers judge whether a node is left out, is editable, and which states it
 * shows. A node left out still passes its children on, so they move up into its place. Index and
 * stack point into the caller's list, which must not change during the walk.
 */
#include "norva-browser/src/ax/snapshot.hpp"

#include <string_view>
#include <unordered_map>

#include "norva-browser/src/ax/queries.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser {

namespace {

using Value = json::Value;
using Object = json::Value::Object;

constexpr size_t kNodeLimit = 3000;
constexpr size_t kClipChars = 200;
// Of fixed length, so the mask tells that a field has content but not how long it is.
constexpr std::string_view kMask = "\u2022\u2022\u2022";

bool one_of(std::string_view role, std::initializer_list<std::string_view> roles) {
  for (std::string_view r : roles) {
    if (r == role) return true;
  }
  return false;
}

bool left_out_role(std::string_view role) {
  return one_of(role, {"LineBreak", "presentation", "InlineTextBox", "none", "generic"});
}
bool text_role(std::string_view role) { return one_of(role, {"StaticText", "InlineTextBox"}); }

const Value* member(const Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

// White space is collapsed before counting, so runs of blanks do not use up the limit. A text of
// 200 characters comes back whole; one of 201 becomes its first 200 plus the ellipsis.
std::string clip(std::string_view text) {
  std::string collapsed = normalize_name(text);
  if (json::char_count(collapsed) <= kClipChars) return collapsed;
  std::string out(json::first_chars(collapsed, kClipChars));
  out += "\u2026";
  return out;
}

const json::Array* properties(const Value& node) {
  const Value* list = member(node, "properties");
  return list != nullptr ? list->as_array() : nullptr;
}

const Value* property_value(const Value& property) {
  const Value* value = member(property, "value");
  return value != nullptr ? member(*value, "value") : nullptr;
}

// The four roles suffice by themselves; a node of another role counts only with an "editable"
// property whose value is a non-empty string.
bool editable(const Value& node, std::string_view role) {
  if (one_of(role, {"slider", "textbox", "searchbox", "spinbutton"})) return true;
  if (const json::Array* list = properties(node)) {
    for (const Value& property : *list) {
      const Value* name = member(property, "name");
      if (name == nullptr || !name->is_string() || name->as_string()->view() != "editable")
        continue;
      const Value* value = property_value(property);
      if (value != nullptr && value->is_string() && !value->as_string()->empty()) return true;
    }
  }
  return false;
}

std::vector<Value> states(const Value& node) {
  std::vector<Value> out;
  if (const json::Array* list = properties(node)) {
    for (const Value& property : *list) {
      const Value* name = member(property, "name");
      const Value* value = property_value(property);
      if (name == nullptr || !name->is_string() || value == nullptr) continue;
      if (value->as_bool() == true && is_ax_state_name(name->as_string()->view())) {
        out.emplace_back(name->as_string()->view());
      }
    }
  }
  return out;
}

std::optional<std::string> text_id(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->str();
}

}  // namespace

json::Value snapshot_ax_tree(const std::optional<std::string>& url, const json::Array& nodes) {
  std::unordered_map<std::string, const Value*> by_id;
  by_id.reserve(nodes.size());
  for (const Value& node : nodes) {
    if (std::optional<std::string> id = text_id(member(node, "nodeId"))) by_id.emplace(*id, &node);
  }
  const Value* root = nullptr;
  // The first node whose parent is missing or unknown becomes the root; an id that is not a string
  // counts as missing. If every node has a known parent, as in a loop, there is no root and the
  // snapshot has no nodes.
  for (const Value& node : nodes) {
    const std::optional<std::string> parent = text_id(member(node, "parentId"));
    if (!parent || !by_id.contains(*parent)) {
      root = &node;
      break;
    }
  }

  struct Entry {
    const Value* node;
    uint64_t depth;
    bool inside_editable;
  };
  std::vector<Value> kept;
  bool truncated = false;
  std::vector<Entry> stack;
  if (root != nullptr) stack.push_back({root, 0, false});
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    // Checked with a node in hand, so truncated means that something was left to visit: 3,000 kept
    // nodes and an empty stack leave it false, while one more waiting node sets it, even one that
    // would be left out.
    if (kept.size() >= kNodeLimit) {
      truncated = true;
      break;
    }
    const Value& node = *entry.node;
    const std::string role = ax_role(node).value_or("");
    const std::optional<std::string> name = ax_name(node);
    const bool node_editable = editable(node, role);
    const Value* ignored = member(node, "ignored");
    bool keep = true;
    // Worked out before the node is kept or dropped, so that an ignored editable node still hides
    // the text nodes below it.
    bool inside = entry.inside_editable || node_editable;
    if ((ignored != nullptr && ignored->as_bool() == true) || left_out_role(role)) {
      keep = false;
    } else if (text_role(role) && entry.inside_editable) {
      keep = false;
      inside = true;
    } else if (role == "StaticText" && normalize_name(name.value_or("")).empty()) {
      keep = false;
    }
    // A dropped node hands its own depth to its children: with a root at 0, a generic below it and
    // a button in that, the button gets 1, not 2.
    uint64_t child_depth = entry.depth;
    if (keep) {
      Object out{{"d", Value(entry.depth)}, {"role", Value(role)}};
      if (name && !json::is_blank(*name)) out.insert_or_assign("name", Value(clip(*name)));
      const std::optional<std::string> value = ax_value_text(node);
      if (value && !json::is_blank(*value)) {
        out.insert_or_assign("value", node_editable ? Value(kMask) : Value(clip(*value)));
      }
      std::vector<Value> node_states = states(node);
      if (!node_states.empty()) out.insert_or_assign("states", Value(std::move(node_states)));
      kept.emplace_back(std::move(out));
      child_depth = entry.depth + 1;
    }
    if (const Value* children = member(node, "childIds");
        children != nullptr && children->is_array()) {
      const json::Array& ids = *children->as_array();
      // Pushed last to first, because the stack returns the latest entry first: of children a, b,
      // c, a comes out next and its subtree is finished before b.
      for (size_t i = ids.size(); i-- > 0;) {
        const std::optional<std::string> id = text_id(&ids[i]);
        if (!id) continue;
        auto found = by_id.find(*id);
        if (found != by_id.end()) stack.push_back({found->second, child_depth, inside});
      }
    }
  }
  return Value(Object{{"nodes", Value(std::move(kept))},
                      {"truncated", Value(truncated)},
                      {"url", url ? Value(*url) : Value()}});
}

}  // namespace norva::browser
