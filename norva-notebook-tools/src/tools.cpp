#include "norva-notebook-tools/src/tools.hpp"

#include <array>

#include "norva-notebook-tools/src/query_source_notebook.hpp"
#include "norva-notebook-tools/src/source_notebooks.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::array<chat::ToolEntry, 3> kTools = {{
    {"list_source_notebooks", make_list_source_notebooks},
    {"select_source_notebook", make_select_source_notebook},
    {"query_source_notebook", make_query_source_notebook},
}};

}  // namespace

chat::ToolList notebook_tools() noexcept { return kTools; }

}  // namespace norva::notebook_tools
