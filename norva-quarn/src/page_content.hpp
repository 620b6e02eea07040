// The content a page draws, measured before a renderer loads the page: the decoded bytes of the
// page's content streams and of the normal appearances of its annotations. A renderer decodes
// and parses all of that when it loads a page, so a small file whose content inflates to
// gigabytes is refused here, after reading at most the limit.
//
// Runs on the caller's thread with the Document's one-thread rule.
#pragma once

#include <cstdint>

#include "norva-quarn/src/document.hpp"

namespace norva::quarn {

// Process "the content of page {} decodes to more than {} bytes" when the page with 1-based
// `page_number` draws more than limits::kMaxContentBytes; Parse "page {} not found" when the
// page is missing. Content the reader cannot read or decode counts as far as it was decoded.
void check_page_content(const Document& doc, uint32_t page_number);

}  // namespace norva::quarn
