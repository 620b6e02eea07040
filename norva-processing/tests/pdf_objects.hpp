// Small PDFs written object by object, for tests that need a page count or page sizes rather
// than real content.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norva::test_pdfs {

// A PDF of `objects`, numbered from 1, with its cross-reference table and a trailer whose root
// is object 1.
inline std::vector<uint8_t> write_pdf_objects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return {out.begin(), out.end()};
}

// A PDF of `pages` pages; with `padding`, each page holds a stream of that many bytes that no
// writer compresses further (already filtered, random), so that its size can be chosen.
inline std::vector<uint8_t> pdf_of_pages(uint32_t pages, size_t padding = 0) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < pages; ++i) {
    std::string pad;
    if (padding > 0) {
      std::string noise(padding, '\0');
      for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
      }
      objects.push_back(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream",
                                    noise.size(), noise));
      pad = fmt::format(" /Pad {} 0 R", objects.size());
    }
    const std::string content = fmt::format("0 0 1 rg {} 100 200 150 re f", 20 + i % 300);
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content));
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R{} >>",
                    objects.size(), pad));
    kids += fmt::format("{} 0 R ", objects.size());
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return write_pdf_objects(objects);
}

}  // namespace norva::test_pdfs
