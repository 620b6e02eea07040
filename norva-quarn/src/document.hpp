// Opening a PDF: the parsed object structure and how it was repaired.
//
// open_document_repairing() parses the bytes with the PDF object reader (qpdf, strictly: no
// recovery of its own) and, when that fails, tries two repairs in order: cutting off bytes
// after a %%EOF end marker, and letting PDFium rebuild the file. A file whose end shows that it
// was cut short is refused, because a repaired copy would silently lack its last part.
//
// An open reads either every object of the file before it returns, for the operations that go on
// to read most of it, or only what it needs to stand: the cross-reference table, the trailer and
// the page tree, leaving every other object to be read when first used. The rules of the repairs
// are the same for both; the reader reads a damaged object that the open does not visit as null
// whenever it is read, as it does when the open reads every object.
//
// A Document is used by one thread at a time. When it was read without repair it reads the
// caller's bytes in place: they must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
  // Pages of the page map (the page tree walked from the catalog).
  uint32_t page_count() const noexcept;

  Impl& impl() noexcept { return *impl_; }
  const Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// How much of the file an open reads before it returns (see above).
enum class Reading : bool { AllObjects, PageTree };

// Parses `bytes` as they are; Parse with the reader's error text on failure.
Document parse_document(ByteView bytes, Reading reading = Reading::AllObjects);

// Parses, repairing when needed (see above); Parse errors only.
Document open_document_repairing(ByteView bytes, const Context& ctx,
                                 Reading reading = Reading::AllObjects);

}  // namespace norva::quarn
