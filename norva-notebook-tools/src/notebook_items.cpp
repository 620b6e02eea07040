/*
 * Turns notebook list entries into JSON objects, one per entry and in the same order, with no
 * filtering or removal of duplicates; an empty list gives an empty vector.
 */
#include "norva-notebook-tools/src/notebook_items.hpp"

#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"

namespace norva::notebook_tools {

using notebooks::NotebookListEntry;

std::vector<json::Value> notebook_items(const std::vector<NotebookListEntry>& notebooks) {
  std::vector<json::Value> out;
  for (const NotebookListEntry& n : notebooks) {
    json::Value::Object o;
    o.insert_or_assign("notebookId", n.id);
    o.insert_or_assign("notebookName", n.name);
    o.insert_or_assign("createdAt", n.created_at);
    out.emplace_back(std::move(o));
  }
  return out;
}

// Leaves out the creation time that `notebook_items` includes; the two share key names, so a key
// renamed in one must be renamed in the other.
std::vector<json::Value> notebook_refs(const std::vector<NotebookListEntry>& notebooks) {
  std::vector<json::Value> out;
  for (const NotebookListEntry& n : notebooks) {
    json::Value::Object o;
    o.insert_or_assign("notebookId", n.id);
    o.insert_or_assign("notebookName", n.name);
    out.emplace_back(std::move(o));
  }
  return out;
}

}  // namespace norva::notebook_tools
