/*
 * Pairs each notebook tool's name with the factory that builds it, in one compile-time table, and
 * hands that table out through a single accessor. No tool is built here: a caller picks an entry
 * and runs its factory. A new tool needs its header included above and an entry in the table.
 */
#include "norva-notebook-tools/src/tools.hpp"

#include <array>

#include "norva-notebook-tools/src/cheat_sheet.hpp"
#include "norva-notebook-tools/src/edit_artifact.hpp"
#include "norva-notebook-tools/src/find_notebooks.hpp"
#include "norva-notebook-tools/src/notebook_groups.hpp"
#include "norva-notebook-tools/src/organize_notebooks.hpp"
#include "norva-notebook-tools/src/query_source_notebook.hpp"
#include "norva-notebook-tools/src/render_pdf.hpp"
#include "norva-notebook-tools/src/render_svg.hpp"
#include "norva-notebook-tools/src/run_outputs.hpp"
#include "norva-notebook-tools/src/session_artifacts.hpp"
#include "norva-notebook-tools/src/sheets.hpp"
#include "norva-notebook-tools/src/source_notebooks.hpp"

namespace norva::notebook_tools {

namespace {

// The size is written by hand: with more entries than 17 it does not compile. The factories share
// one signature, so a tool that needs something else to be built, like recall_memory with its
// callback, does not fit an entry.
constexpr std::array<chat::ToolEntry, 17> kTools = {{
    // The chat's source notebook and read-only SQL over it.
    {"list_source_notebooks", make_list_source_notebooks},
    {"select_source_notebook", make_select_source_notebook},
    {"query_source_notebook", make_query_source_notebook},

    // The source notebook's run outputs, the library, the session's artifacts and drafts,
    // rendered output and uploaded sheets.
    {"list_source_notebook_artifacts", make_list_source_notebook_artifacts},
    {"read_source_notebook_artifact", make_read_source_notebook_artifact},
    {"find_notebooks", make_find_notebooks},
    {"list_notebook_groups", make_list_notebook_groups},
    {"select_notebook_group", make_select_notebook_group},
    {"organize_notebooks", make_organize_notebooks},
    {"read_artifact", make_read_artifact},
    {"list_artifacts", make_list_artifacts},
    {"edit_artifact", make_edit_artifact},
    {"render_pdf", make_render_pdf},
    {"render_svg", make_render_svg},
    {"create_cheat_sheet", make_create_cheat_sheet},
    {"list_sheets", make_list_sheets},
    {"read_sheet", make_read_sheet},
}};

}  // namespace

// The table has static storage, so a list that refers to it stays valid.
chat::ToolList notebook_tools() noexcept { return kTools; }

}  // namespace norva::notebook_tools
