/*
 * Builds small PDF files in memory with qpdf and reads finished ones back for comparison. The
 * builder's page and image methods all create objects in one QPDF document and share one font
 * object, so an image has to come from the same builder as the page that draws it. Pages are
 * appended in call order, and a write call then serialises the document into bytes. The free
 * functions supply sample pixels, temporary folders and byte conversions, or parse written bytes
 * again to list pages and the strings drawn on them. Failures detected here are thrown as
 * std::runtime_error.
 */
#include "norva-quarn/tests/pdf_fixtures.hpp"

#include <zlib.h>
#include "norva-quarn/src/qpdf.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace norva::quarn::testing {

namespace {

// Parentheses delimit a PDF literal string and the backslash escapes, so these three get a
// backslash: a(b) becomes a\(b\). Other bytes pass through unchanged.
std::string escape_pdf_string(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string deflate(const std::string& in) {
  // compressBound gives the worst-case length. compress2 then overwrites size with the real one,
  // and the resize below cuts off the unused zero bytes.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
                6) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

// Default stream formatting keeps six significant digits and drops trailing zeros, so 612.0 gives
// 612. Sizes must stay below a million: from there the stream switches to exponents, which PDF
// numbers do not have.
std::string fmtd(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

PdfBuilder::PdfBuilder() {
  pdf_.emptyPDF();
  // The font is an indirect object, so pages refer to it instead of each carrying a copy.
  // Helvetica is one of the standard PDF fonts and needs no embedded font program.
  font_ = pdf_.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
}

QPDFObjectHandle PdfBuilder::add_page(QPDFObjectHandle page) {
  // False appends the page after the existing ones. The builder's own methods pass an indirect
  // object, so the returned handle still refers to the page in the tree and later edits through it
  // reach the file; inherited_pdf depends on that.
  QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(page), false);
  return page;
}

QPDFObjectHandle PdfBuilder::add_text_page(const std::string& text, double width, double height) {
  // The first baseline lies 72 points from the left and from the top: height 792 gives 72 720 Td.
  // TL sets the 14-point leading that each T* moves down by.
  std::string content = "BT /F1 12 Tf 72 " + fmtd(height - 72) + " Td 14 TL\n";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    content += "(" + escape_pdf_string(line) + ") Tj T*\n";
  content += "ET\n";
  QPDFObjectHandle page = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + fmtd(width) + " " + fmtd(height) + "] >>"));
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  // The handle from getKey shares the dictionary inside resources, so this edit needs no writing
  // back.
  resources.getKey("/Font").replaceKey("/F1", font_);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
  return add_page(page);
}

QPDFObjectHandle PdfBuilder::add_vector_page(double width, double height) {
  // RG sets the stroke colour and rg or g the fill colour, so the last rectangle is still outlined
  // in the blue chosen at the start.
  const std::string content =
      "0.2 0.4 0.8 RG 4 w 72 72 m 500 700 l S 1 0 0 rg 100 100 200 150 re f 0 g 300 300 100 100 re "
      "S\n";
  QPDFObjectHandle page = pdf_.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + fmtd(width) + " " + fmtd(height) +
                              "] /Resources << >> >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
  return add_page(page);
}

QPDFObjectHandle PdfBuilder::add_image_page(const std::vector<QPDFObjectHandle>& images,
                                            double width, double height, const std::string& text) {
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  std::string content;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string name = "/Im" + std::to_string(i);
    xobjects.replaceKey(name, images[i]);
    // An image fills the unit square, which cm scales to the page. Without q and Q the matrices
    // would multiply, and a second image would be scaled by 612 twice. Later images are painted
    // over earlier ones.
    content += "q " + fmtd(width) + " 0 0 " + fmtd(height) + " 0 0 cm " + name + " Do Q\n";
  }
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  // Without text the page gets no font resource at all, so it is a pure image page.
  if (!text.empty()) {
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font_);
    resources.replaceKey("/Font", fonts);
    content += "BT /F1 10 Tf 36 36 Td (" + escape_pdf_string(text) + ") Tj ET\n";
  }
  QPDFObjectHandle page = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + fmtd(width) + " " + fmtd(height) + "] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
  return add_page(page);
}

QPDFObjectHandle PdfBuilder::jpeg_image(const Bytes& jpeg, uint32_t width, uint32_t height,
                                        const std::string& colour_space) {
  // The JPEG bytes are stored as they are, and /DCTDecode tells readers how to decode them.
  // Nothing here compares width, height or colour space with the JPEG, so the caller must pass
  // matching values.
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf_, as_string(jpeg));
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  // The colour space is parsed as PDF syntax, so it may be an array as well as a plain name.
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse(colour_space));
  dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
  return image;
}

QPDFObjectHandle PdfBuilder::raw_image(const std::string& samples, uint32_t width, uint32_t height,
                                       const std::string& colour_space, int bits, bool flate) {
  // Samples must already be packed as PDF expects, with each row padded to a whole byte: ten 1-bit
  // gray pixels take two bytes a row. The length is not checked.
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf_, flate ? deflate(samples) : samples);
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse(colour_space));
  // The filter entry must agree with the choice made above, or readers would inflate plain samples
  // or show compressed ones.
  if (flate) dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  return image;
}

Bytes PdfBuilder::write() {
  QPDFWriter w(pdf_);
  w.setOutputMemory();
  // The file ID is derived from the content instead of the time, so equal documents give equal
  // bytes.
  w.setDeterministicID(true);
  // Streams that already carry a filter are not decoded, which keeps image data in the form it was
  // added.
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

Bytes PdfBuilder::write_encrypted() {
  QPDFWriter w(pdf_);
  w.setOutputMemory();
  // qpdf cannot derive a deterministic ID for an encrypted file, so a fixed one is used here.
  w.setStaticID(true);
  // The six flags grant every permission besides printing, which is allowed in full by the next
  // argument; the last one encrypts the metadata too.
  w.setR6EncryptionParameters("", "owner-secret", true, true, true, true, true, true, qpdf_r3p_full,
                              true);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

Bytes text_pdf(int pages) {
  PdfBuilder b;
  for (int i = 1; i <= pages; ++i)
    b.add_text_page("Page " + std::to_string(i) + " of the loan file\nMember statement line two");
  return b.write();
}

Bytes gradient_jpeg(uint32_t width, uint32_t height, bool rgb, int quality) {
  Pixels px{width, height, rgb ? 3u : 1u, {}};
  px.data.resize(size_t{width} * height * px.bands);
  // Each sample averages a horizontal and a vertical ramp, the horizontal one steeper per band. In
  // a 100 by 50 image, x 50 and y 25 give 127, 191 and 254. The third band can pass 255 and wraps:
  // x 99, y 0 gives 378, stored as 122.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t b = 0; b < px.bands; ++b)
        px.data[(size_t{y} * width + x) * px.bands + b] =
            static_cast<uint8_t>((x * (b + 1) * 255 / width + y * 255 / height) / 2);
  return encode_jpeg(px, quality);
}

std::string noisy_rgb(uint32_t width, uint32_t height, uint32_t seed) {
  // The standard fixes the sequence of mt19937, so a seed gives the same samples on every
  // platform.
  std::mt19937 gen(seed);
  std::string s(size_t{width} * height * 3, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norva-quarn-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the path may be taken from pattern only after
  // this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<QPDFObjectHandle> pages_of(QPDF& pdf, const Bytes& bytes) {
  // qpdf does not copy the buffer and reads objects from it on demand, so bytes must outlive pdf,
  // and pdf must outlive the returned handles.
  pdf.processMemoryFile("test", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<QPDFObjectHandle> pages;
  for (QPDFPageObjectHelper& p : QPDFPageDocumentHelper(pdf).getAllPages())
    pages.push_back(p.getObjectHandle());
  return pages;
}

std::vector<std::string> page_strings(const Bytes& bytes) {
  QPDF pdf;
  pdf.processMemoryFile("test", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> out;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    Pl_Buffer buf("contents");
    page.pipeContents(&buf);
    auto data = buf.getBufferSharedPointer();
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    std::string strings;
    // Captures the text between the parentheses before each Tj, with escapes left in place. Two
    // lines drawn as (Page 1) Tj T* (a\(b\)) Tj come back as Page 1|a\(b\).
    static const std::regex tj(R"(\(((?:[^()\\]|\\.)*)\)\s*Tj)");
    for (std::sregex_iterator it(content.begin(), content.end(), tj), end; it != end; ++it) {
      if (!strings.empty()) strings += "|";
      strings += (*it)[1].str();
    }
    // A page without text still adds an empty entry, so indexes match page numbers minus one.
    out.push_back(strings);
  }
  return out;
}

}  // namespace norva::quarn::testing

namespace norva::quarn::testing {

Bytes inherited_pdf() {
  PdfBuilder b;
  QPDFObjectHandle image = b.raw_image(noisy_rgb(100, 50), 100, 50, "/DeviceRGB");
  QPDFObjectHandle p1 = b.add_image_page({image}, 595, 842);
  QPDFObjectHandle p2 =
      b.add_text_page("Inherited resources page with enough text to count", 595, 842);
  QPDF& q = b.pdf();
  QPDFObjectHandle root = q.getRoot().getKey("/Pages");
  // The copy lets the font be added without changing the dictionary that page 1 still holds.
  QPDFObjectHandle resources = p1.getKey("/Resources").shallowCopy();
  resources.replaceKey("/Font", p2.getKey("/Resources").getKey("/Font"));
  QPDFObjectHandle mid =
      q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 2 >>"));
  mid.replaceKey("/Kids", QPDFObjectHandle::newArray({p1, p2}));
  mid.replaceKey("/Parent", root);
  mid.replaceKey("/Resources", resources);
  // The shared values must be moved up before the loop below strips them from the pages. The
  // root's /Count is already 2 from adding the pages, so it stays right.
  root.replaceKey("/MediaBox", p1.getKey("/MediaBox"));
  root.replaceKey("/Kids", QPDFObjectHandle::newArray({mid}));
  for (QPDFObjectHandle p : {p1, p2}) {
    p.removeKey("/MediaBox");
    p.removeKey("/Resources");
    p.replaceKey("/Parent", mid);
  }
  // The tree was rearranged without the page helper, so qpdf has to rebuild its cached page list.
  q.updateAllPagesCache();
  return b.write();
}

Bytes with_header_comment(const Bytes& pdf, const std::string& marker) {
  Bytes out = pdf;
  const auto eol = std::find(out.begin(), out.end(), '\n');
  if (eol == out.end() || marker.size() != 4 || *(eol + 1) != '%' || *(eol + 6) != '\n')
    throw std::runtime_error("unexpected header");
  // With %PDF-1.3 as first line, the line feed is at index 8, the percent sign at 9, and the
  // marker fills 10 to 13.
  std::copy(marker.begin(), marker.end(), eol + 2);
  return out;
}

}  // namespace norva::quarn::testing
