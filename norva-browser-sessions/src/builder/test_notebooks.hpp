// The builder's test-run notebooks: each test run gets a notebook of its own in the kit's
// builder-runs folder, and notebooks made more than a day earlier are removed before a new one
// is made.
//
// Purging and creating in that folder are serialised by a mutex of this component's own, kept
// in a kit slot; no lock of other callers (the browser slot's mutex, the kit's state lock, the
// notebook registry lock of the person's notebooks) is held while the folder is listed, files
// are read or deleted, so every other call goes on meanwhile.
//
// Threads: any.
#pragma once

#include <chrono>

#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::browser_sessions {

// The name every test-run notebook gets.
inline constexpr const char* kTestNotebookName = "Automation builder test run";

// Deletes every notebook of the builder-runs folder whose creation time reads and lies more than
// 86,400 seconds before `now`, with its file and side files. Notebooks with an unreadable time
// stay; when listing or deleting fails, that one is passed over. Never fails. The kit remembers the
// creation times it has made or read, so a file is opened for its time once, not by every purge: a
// purge lists the folder and opens only the files it has not seen.
void purge_builder_test_notebooks(sdk::NorvaKit& kit, std::chrono::system_clock::time_point now);

// Makes a new test-run notebook in the builder-runs folder; what `fill` writes joins the commit
// of its meta row (notebooks::create_notebook_file). Throws the registry's errors, and what
// `fill` throws.
notebooks::NotebookSummary create_builder_test_notebook(
    sdk::NorvaKit& kit, const notebooks::NewNotebookFill& fill = nullptr);

}  // namespace norva::browser_sessions
