// PDFs made by the tests with qpdf: text, vector and scanned pages, images of any colour space,
// inherited page attributes, encryption, and the damaged forms (cut short, junk after %%EOF).
#pragma once

#include "norva-quarn/src/qpdf.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "norva-platform/src/environment.hpp"
#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/image.hpp"

namespace norva::quarn::testing {

using Bytes = std::vector<uint8_t>;

class PdfBuilder {
 public:
  PdfBuilder();

  QPDF& pdf() { return pdf_; }

  // A page drawing `text` in Helvetica, one line per "\n"-separated line.
  QPDFObjectHandle add_text_page(const std::string& text, double width = 612, double height = 792);
  // A page of lines and rectangles, no text, no images.
  QPDFObjectHandle add_vector_page(double width = 612, double height = 792);
  // A page that draws the given image streams over the whole page, and `text` when not empty.
  QPDFObjectHandle add_image_page(const std::vector<QPDFObjectHandle>& images, double width = 612,
                                  double height = 792, const std::string& text = {});
  // A page dictionary added as it is (its /Parent is set).
  QPDFObjectHandle add_page(QPDFObjectHandle page);

  // Image streams.
  QPDFObjectHandle jpeg_image(const Bytes& jpeg, uint32_t width, uint32_t height,
                              const std::string& colour_space = "/DeviceRGB");
  // Samples as given, Flate-compressed unless `flate` is false.
  QPDFObjectHandle raw_image(const std::string& samples, uint32_t width, uint32_t height,
                             const std::string& colour_space, int bits = 8, bool flate = true);

  Bytes write();
  // Encrypted with an empty user password and an owner password.
  Bytes write_encrypted();

 private:
  QPDF pdf_;
  QPDFObjectHandle font_;
};

// A file of `pages` text pages ("Page N ...").
Bytes text_pdf(int pages);
// A JPEG of a colour gradient (RGB) or a gray one.
Bytes gradient_jpeg(uint32_t width, uint32_t height, bool rgb = true, int quality = 90);
// Noisy RGB samples that compress badly (a realistic scan).
std::string noisy_rgb(uint32_t width, uint32_t height, uint32_t seed = 7);

Bytes read_file(const std::string& path);
std::string as_string(const Bytes& b);
Bytes as_bytes(const std::string& s);

// Contexts with and without PDFium (the npm package's library; none at all). Once a process
// has bound PDFium it stays loaded, and a search by bare name would find it: the context without
// PDFium keeps the search to one empty folder (its refusal notice goes to standard error).
struct Contexts {
  platform::MapEnvironment with_vars{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  platform::MapEnvironment without_vars{{"NORVA_PDFIUM_LIB_DIR_ONLY", "1"},
                                        {"NORVA_PDFIUM_LIB_DIR", "/nonexistent"}};
  Context with_pdfium() const { return {&with_vars, platform::default_env(), "/nonexistent"}; }
  Context without_pdfium() const {
    return {&without_vars, platform::default_env(), "/nonexistent"};
  }
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Pages of a written file, as qpdf reads them.
std::vector<QPDFObjectHandle> pages_of(QPDF& pdf, const Bytes& bytes);
// The text drawn by each page's content stream (the strings of its Tj operators).
std::vector<std::string> page_strings(const Bytes& bytes);

}  // namespace norva::quarn::testing

namespace norva::quarn::testing {

// Two 595 × 842 pages under an intermediate page-tree node: the root node holds the MediaBox, the
// intermediate one the Resources (an RGB image of 100 × 50 and the font); the pages hold neither.
// Page 1 draws the image, page 2 text.
Bytes inherited_pdf();

// A copy of a written file whose binary comment (second header line) is "%" and `marker`; the
// marker must be as long as the writer's (4 bytes), so no offset moves.
Bytes with_header_comment(const Bytes& pdf, const std::string& marker);

}  // namespace norva::quarn::testing
