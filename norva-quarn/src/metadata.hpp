// Readings of the object structure that need no renderer: document information, page boxes
// and the images embedded in a page.
//
// All run on the caller's thread and share nothing. Page attributes inherited from the page
// tree (MediaBox, CropBox, Resources) are resolved, so a page that inherits them gets its true
// size and images.
#pragma once

#include <cstdint>
#include <vector>

#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/document.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::quarn {

// Document information and flags; only the opening errors. Reads the page tree, the trailer,
// the catalog and the information dictionary, and no other object.
PdfInfo read_metadata(ByteView pdf, const Context& ctx);

// The Info strings and flags of an open document (pageCount included).
PdfInfo document_info(const Document& doc);

// The box of the page with 0-based `page_index`: its MediaBox, else its CropBox (own or
// inherited), else US Letter. A missing page gives US Letter too.
BoundingBox page_box(const Document& doc, uint32_t page_index);

// The frames of one page (0-based index), in the order of its image dictionary: JPEG and
// JPEG 2000 images as stored, 8-bit RGB and gray images as PNG. Parse "page {} not found"
// (1-based) for a missing page; an image that cannot be decoded fails the call.
std::vector<PdfFrame> extract_frames(ByteView pdf, uint32_t page_index, const Context& ctx);

}  // namespace norva::quarn
