// The notebook families of callJson.
//
// `notebooks`: the notebook registry (listing, creation, import, migration of existing files,
// folders, preferences and trash, index entries and paths, product ids, and the folder scan through
// the classifier that document intake installs on the kit: a kit without it answers
// notebooks.scanFolders as an unknown method).
//
// `notebook`: the methods on one notebook: its summary, path, metadata, status, meta row and
// name, a snapshot of its file, an exported copy, its model usage, closing and deleting it.
//
// `notebookDb`: SQL over one notebook's database: its tables, the named views, a query over one
// view and a query of the caller's own, both on the store's read-only query runner and in the
// run time's query lane (a few at once; a call that finds the lane full is refused).
//
// A method with parameters reads them first (a JSON error before anything else); a method
// without never looks at its parameter text. Replies are compact JSON: records in their key
// order, lists as arrays, absent records as null.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::notebooks {

extern const dispatch::FamilyTable kNotebooksFamily;
extern const dispatch::FamilyTable kNotebookFamily;
extern const dispatch::FamilyTable kNotebookDbFamily;

}  // namespace norva::notebooks
