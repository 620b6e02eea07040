// The content a page draws, measured before a renderer loads the page: the decoded bytes of the
// page's content streams and of the normal appearances of its annotations. A renderer decodes
// and parses all of that when it loads a page, so a small file whose content inflates to
// gigabytes is refused here, after decoding at most the limit of each stream.
//
// A ContentMeter is used on one thread, with the Document's one-thread rule; the Document must
// outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "norva-quarn/src/document.hpp"

namespace norva::quarn {

class ContentMeter {
 public:
  explicit ContentMeter(const Document& doc) : doc_(doc) {}

  // Process "the content of page {} decodes to more than {} bytes" when the page with 1-based
  // `page_number` draws more than limits::kMaxContentBytes; Parse "page {} not found" when the
  // page is missing. Content the reader cannot read or decode counts as far as it was decoded.
  // A stream that several pages draw is decoded once.
  void check(uint32_t page_number);

 private:
  const Document& doc_;
  // Decoded bytes of the streams met so far (by object and generation number), up to the limit
  // and one more.
  std::map<std::pair<int, int>, uint64_t> decoded_;
};

}  // namespace norva::quarn
