// Loading PDFium at run time, and the few library calls the engine makes.
//
// PDFium is not linked in: load_pdfium() searches for the library file on every call, binds its
// functions and initialises it; the returned handle releases it when dropped. The search:
//   1. NORVA_PDFIUM_LIB_PATH, the library file itself;
//   2. NORVA_PDFIUM_LIB_DIR joined with the library's file name;
//   3. the folder of the module that holds this code (the addon) joined with the file name;
//   then the system's own library search by bare file name. With NORVA_PDFIUM_LIB_DIR_ONLY set
// (any value, also empty) candidate 2 is the only one and the system search is skipped. Only
// absolute paths are tried: the current working directory is never searched.
//
// Threads: PDFium is not thread-safe. Every call into it, from any handle on any thread, passes
// one process-wide lock held for that call only. Handles may live on several threads at once;
// the library is initialised while at least one handle is alive. Documents must be dropped
// before the handle they were opened with, and the bytes a document was opened from must
// outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-platform/src/environment.hpp"
#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/image.hpp"

namespace norva::quarn {

// The library's file name: "lib" + "pdfium" + the platform's shared-library suffix.
const char* pdfium_file_name() noexcept;

// The candidate paths, in search order, and whether the system search may follow.
struct PdfiumSearch {
  std::vector<std::string> candidates;
  std::vector<std::string> refused;  // "{path} ({why})" for values that are no candidate
  bool system_search = true;
};
PdfiumSearch pdfium_candidates(const platform::Environment& vars,
                               const std::optional<std::string>& module_dir);

// The folder of the shared object (or program) that holds this code, when its path is
// absolute.
std::optional<std::string> module_directory();

// A failure inside PDFium (a document that does not open, a render that fails); the text is
// PDFium's reason. Operations turn it into their QuarnError.
class PdfiumFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  PdfiumFailure(const char* what, bool password) : std::runtime_error(what), password_(password) {}

  // A document that did not open for want of a password (PDFium's FPDF_ERR_PASSWORD).
  bool password() const noexcept { return password_; }

 private:
  bool password_ = false;
};

class PdfiumHandle {
 public:
  struct Binding;
  explicit PdfiumHandle(std::unique_ptr<Binding> binding);
  PdfiumHandle(PdfiumHandle&&) noexcept;
  PdfiumHandle& operator=(PdfiumHandle&&) = delete;
  ~PdfiumHandle();

  // The bound file, or "system library".
  const std::string& library() const noexcept;
  const Binding& binding() const noexcept { return *binding_; }

 private:
  std::unique_ptr<Binding> binding_;
};

// Binds and initialises PDFium, or fails with Process "PDF engine unavailable" (details on
// the engine's diagnostic lines, diagnostics.hpp).
PdfiumHandle load_pdfium(const Context& ctx);

struct PageSizePt {
  float width = 0;
  float height = 0;
};

// Memory that renders reuse from one page to the next, so that a page neither maps nor faults in
// fresh memory: the bitmap PDFium draws into and the picture taken out of it. A render resizes
// both to its page and overwrites every byte it uses.
struct RenderMemory {
  std::vector<uint8_t> bitmap;
  Pixels picture;
  size_t bytes() const noexcept { return bitmap.capacity() + picture.data.capacity(); }
};

// Whether a document also takes part in form filling: its form fields are then drawn in page
// images and their values added to the page text. Off for a document that is only re-saved,
// since filling may build field appearances inside the document.
enum class FormFill : bool { Off, On };

class PdfiumDocument {
 public:
  // Opens `bytes` without a password; PdfiumFailure with PDFium's reason otherwise. With form
  // filling on, a document whose form environment cannot be made is used without it.
  PdfiumDocument(const PdfiumHandle& handle, std::span<const uint8_t> bytes,
                 FormFill forms = FormFill::Off);
  // The same over bytes the document keeps for as long as it lives.
  PdfiumDocument(const PdfiumHandle& handle, std::vector<uint8_t> owned, FormFill forms);
  PdfiumDocument(PdfiumDocument&&) noexcept;
  PdfiumDocument& operator=(PdfiumDocument&&) = delete;
  ~PdfiumDocument();

  int page_count() const;
  // The size in points as PDFium shows the page (rotation applied), read without loading the
  // page's content; none when the page is missing.
  std::optional<PageSizePt> page_size(int index) const;
  // The page's full text as UTF-8; empty when PDFium cannot give one. With form filling on, the
  // values of the page's text fields, combo boxes and list boxes follow, one a line in the
  // order of the page's annotations (a field with several widgets on the page once).
  std::string page_text(int index) const;
  // Renders the page onto white at exactly width × height pixels, RGB, with its annotations
  // and, with form filling on, its form fields; PdfiumFailure when the page does not load, the
  // bitmap cannot be made or the deadline passes.
  Pixels render(int index, int width, int height, const Context& ctx) const;
  // The same into memory.picture, drawing in memory.bitmap.
  void render(int index, int width, int height, const Context& ctx, RenderMemory& memory) const;
  // The document saved as a complete new file.
  std::vector<uint8_t> save_copy() const;

 private:
  struct FormInfo;
  void open(std::span<const uint8_t> bytes, FormFill forms);

  const PdfiumHandle::Binding* binding_;
  std::vector<uint8_t> owned_;  // the bytes PDFium reads, when the document keeps them
  void* doc_ = nullptr;
  std::unique_ptr<FormInfo> form_info_;  // outlives the form environment made from it
  void* form_ = nullptr;
};

}  // namespace norva::quarn
