// The content a page draws, measured before a reader decodes it: the decoded bytes of the page's
// content streams and of the normal appearances of its annotations (what a renderer decodes and
// parses when it loads the page), or of its content streams and the form XObjects of its
// resources (what is parsed to find the resources the page uses). A small file whose content
// inflates to gigabytes is so turned away after decoding at most the limit of each stream.
//
// A stream is counted as often as the page names it (a renderer decodes it again each time); its
// size is decoded once per meter, so a stream that several pages draw costs one decoding. A
// ContentMeter is used on one thread, with the Document's one-thread rule; the Document must
// outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "norva-quarn/src/document.hpp"

class QPDFObjectHandle;

namespace norva::quarn {

class ContentMeter {
 public:
  explicit ContentMeter(const Document& doc) : doc_(doc) {}

  // Process "the content of page {} decodes to more than {} bytes" when the page with 1-based
  // `page_number` draws more than limits::kMaxContentBytes; Parse "page {} not found" when the
  // page is missing. Content the reader cannot read or decode counts as far as it was decoded.
  void check(uint32_t page_number);

  // Whether the page's content streams and the content of the form XObjects of its resources
  // (and of theirs, each form once) decode to at most limits::kMaxContentBytes together. False
  // for a missing page.
  bool resources_readable(uint32_t page_number);

 private:
  // The decoded bytes of the streams in order, each as often as it is listed, up to the limit
  // and one more.
  uint64_t total(const std::vector<QPDFObjectHandle>& streams);
  // The decoded bytes of one stream, up to the limit and one more.
  uint64_t decoded(QPDFObjectHandle stream);

  const Document& doc_;
  // Decoded bytes of the streams met so far (by object and generation number), up to the limit
  // and one more.
  std::map<std::pair<int, int>, uint64_t> decoded_;
};

}  // namespace norva::quarn
