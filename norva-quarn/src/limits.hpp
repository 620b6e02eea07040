// Hard limits that keep every engine operation bounded on hostile files.
#pragma once

#include <chrono>
#include <cstdint>

namespace norva::quarn::limits {

// Pages of one document; a page tree with more is refused before any page is visited.
inline constexpr uint64_t kMaxPages = 100'000;
// Nodes of the page tree walked (page-tree nodes and pages together).
inline constexpr uint64_t kMaxPageTreeNodes = 2 * kMaxPages;
// Parent links followed to find an inherited page attribute, and references followed to
// resolve a colour space; deeper chains count as absent.
inline constexpr int kMaxInheritanceDepth = 64;
inline constexpr int kMaxResolveDepth = 32;
// Form XObjects entered below a page when finding the images a page uses.
inline constexpr int kMaxFormDepth = 12;

// Decoded bytes of one image; a larger image is refused (frames) or left alone (optimizer).
inline constexpr uint64_t kMaxImageBytes = 256ull << 20;
// Decoded bytes of content streams read by the text scan, for one page and for a whole
// document (a page beyond them gives no text); the page limit also bounds the content a page
// may draw before PDFium is given it.
inline constexpr uint64_t kMaxContentBytes = 32ull << 20;
inline constexpr uint64_t kMaxDocumentContentBytes = 256ull << 20;

// Pixels of one rendered page (width × height); a larger render is refused.
inline constexpr uint64_t kMaxRenderPixels = 64ull << 20;
// Time PDFium may spend on one page before the render is abandoned.
inline constexpr std::chrono::seconds kRenderDeadline{120};

}  // namespace norva::quarn::limits
