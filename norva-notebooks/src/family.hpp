// The notebook families of callJson.
//
// `notebooks`: the notebook registry (listing, creation, import, migration of existing files,
// folders, preferences and trash, index entries and paths, product ids). notebooks.scanFolders
// needs the folder classifier of the inference subsystem and is not served yet (an unknown
// method).
//
// `notebook`: the methods on one notebook that need nothing but its reference: notebook.meta,
// notebook.storePath, notebook.close and notebook.delete.
//
// A method with parameters reads them first (a JSON error before anything else); a method
// without never looks at its parameter text. Replies are compact JSON: records in their key
// order, lists as arrays, absent records as null.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::notebooks {

extern const dispatch::FamilyTable kNotebooksFamily;
extern const dispatch::FamilyTable kNotebookFamily;

}  // namespace norva::notebooks
