// The `artifacts` and `documents` families.
//
// `artifacts` through callJson: list, query, get, text, bytes (an array of numbers), xlsxSheets
// (the sheets of a workbook artifact, read on the blocking pool), save (with `contentBase64`
// decoded before any notebook is opened), updateContent (an array of numbers), delete, refs,
// allRefs, setRefs, setRawRefs, appendRef, appendRawRef, setRefValues, resolveUrl. Through
// callBytesJson: artifacts.bytes (metadata "{}") and artifacts.resolveUrl (metadata
// {"mimeType":...}), both null when there is no content. Through callJsonWithBytes:
// artifacts.updateContent with the buffer as the new content.
//
// `documents` through callJson: list, query and get. documents.pageImages, documents.file and
// documents.image need the PDF engine and the router's own lookups and are not served yet.
//
// Content offered through these calls (decoded Base64, a byte array, a buffer) larger than
// kMaxArtifactContentBytes is refused before it is decoded or any notebook is opened.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::notebooks {

extern const dispatch::FamilyTable kArtifactsFamily;
extern const dispatch::FamilyTable kDocumentsFamily;

}  // namespace norva::notebooks
