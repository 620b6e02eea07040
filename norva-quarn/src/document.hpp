// Opening a PDF: the parsed object structure and how it was repaired.
//
// open_document_repairing() parses the bytes with the PDF object reader (qpdf, strictly: no
// recovery of its own) and, when that fails, tries two repairs in order: cutting off bytes after a
// %%EOF end marker, and letting PDFium rebuild the file. Where PDFium's copy holds fewer pages than
// PDFium counts in the file, qpdf rebuilds it with its own recovery, which finds the objects a
// wrong cross-reference entry hides. Truncated files (their end gives it away) are refused, since a
// repaired copy would be missing its tail without anyone noticing. A repair is told (a warning
// line) once for each file, however often the file is opened.
//
// An open reads either every object of the file before it returns, for the operations that go on
// to read most of it, or only what it needs to stand: the cross-reference table, the trailer and
// the page tree, leaving every other object to be read when first used. An open that needs only
// the page count, or a few pages, reads the page tree from its /Count entries: the nodes above the
// pages and the pages stored at an offset of their own (small objects), but of the pages kept in
// object streams (whose reading parses the whole stream) only those it was asked for. Where those
// entries disagree with what the tree holds (a damaged tree, one that loops back on itself, a kid
// that is no page), it walks the whole tree page by page instead, as an open of every page does:
// every open of a file finds the same pages, the count, the survey, the split and the renders
// alike. The rules of the repairs are the same for every open; the reader reads a damaged object
// that the open does not visit as null whenever it is read, as it does when the open reads every
// object.
//
// A Document is used by one thread at a time. When it was read without repair it reads the
// caller's bytes in place: they must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::quarn {

using ByteView = std::span<const uint8_t>;

class Document {
 public:
  struct Impl;  // the reader's objects (pdf_objects.hpp)
  explicit Document(std::unique_ptr<Impl> impl);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  RepairKind repair() const noexcept;
  // Pages of the page map (the page tree walked from the catalog, or counted from it).
  uint32_t page_count() const noexcept;

  Impl& impl() noexcept { return *impl_; }
  const Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// How much of the file an open reads before it returns (see above).
struct Reading {
  enum class Objects : uint8_t { All, AsNeeded };
  Objects objects = Objects::All;
  // Every page of the page map, or the pages numbered `first` to `last` (1-based, inclusive;
  // none when `last` is below `first`) with the others counted from the tree.
  bool every_page = true;
  uint64_t first = 1;
  uint64_t last = 0;

  // Every object and every page.
  static constexpr Reading all_objects() { return {}; }
  // Every page; other objects when first used.
  static constexpr Reading page_tree() { return {Objects::AsNeeded, true, 1, 0}; }
  // The page count; pages and other objects when first used.
  static constexpr Reading page_count() { return {Objects::AsNeeded, false, 1, 0}; }
  // The pages numbered `first` to `last` (those beyond the count are left out).
  static constexpr Reading pages(uint64_t first, uint64_t last) {
    return {Objects::AsNeeded, false, first, last};
  }
};

// Parses `bytes` as they are; Parse with the reader's error text on failure.
Document parse_document(ByteView bytes, Reading reading = Reading::all_objects());

// Parses, repairing when needed (see above); Parse errors only.
Document open_document_repairing(ByteView bytes, const Context& ctx,
                                 Reading reading = Reading::all_objects());

// The file written anew without its encryption, for an encrypted file the reader opens without
// being given a password (its user or its owner password is empty); none for any other file.
std::optional<std::vector<uint8_t>> decrypted_copy(ByteView bytes, const Context& ctx);

}  // namespace norva::quarn
