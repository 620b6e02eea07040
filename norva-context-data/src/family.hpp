// The `context` family of callJson, twenty-four methods in all. They cover context sources and
// their rows (listing, reading, creating, editing, replacing, deleting), stepping a source back
// and forth through its undo history, and keeping or fetching a reference file.
//
// Every method reads its parameters first (a JSON error before any store is touched;
// context.listSources reads none), then checks the kit's state lock (poisoned: "norva-sdk
// state lock poisoned") and takes the kit's context store ("context store is disabled"
// without one), runs one facade operation, and writes the answer as compact JSON.
// context.importBlob decodes its strict base64 before the store ("invalid base64 content: {}").
// Store errors reach callers as "context store error: {}". An id that names nothing answers
// null, 0 or an empty list.
//
// The file methods (context.importFile, context.previewFile, context.refreshFromFile) are
// callJsonWithBytes methods over the file's bytes (file_import.hpp); through callJson they are
// unknown methods. Their refusals are answers ({"refused":{...}}); a refresh of an unknown id
// answers null.
//
// Threads: the call pool; the store serialises its own connection.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::context_data {

extern const dispatch::FamilyTable kContextFamily;

}  // namespace norva::context_data
