// The notebooks of a listing as the notebook tools put them into their results.
//
// Pure functions; any thread may call them.
#pragma once

#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"

namespace norva::notebook_tools {

// {"notebookId", "notebookName", "createdAt"} for each notebook, and {"notebookId",
// "notebookName"}, in the notebooks' order.
std::vector<json::Value> notebook_items(const std::vector<notebooks::NotebookListEntry>& notebooks);
std::vector<json::Value> notebook_refs(const std::vector<notebooks::NotebookListEntry>& notebooks);

}  // namespace norva::notebook_tools
