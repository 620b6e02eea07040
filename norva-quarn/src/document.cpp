#include "norva-quarn/src/document.hpp"

#include <fmt/format.h>
#include "norva-quarn/src/qpdf.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "norva-error/src/no_destructor.hpp"
#include "norva-quarn/src/diagnostics.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/pdf_objects.hpp"
#include "norva-quarn/src/pdfium.hpp"
#include "norva-quarn/src/text_util.hpp"

namespace norva::quarn {

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

RepairKind Document::repair() const noexcept { return impl_->repair; }
uint32_t Document::page_count() const noexcept { return impl_->page_count; }

namespace {

// A file refused for its size, not for damage: no repair is tried.
class Refused : public QuarnError {
 public:
  explicit Refused(std::string message) : QuarnError(QuarnErrorKind::Parse, std::move(message)) {}
};

// The reader, with its own recovery off, reads an object it cannot parse as null and goes on;
// in the page tree that would silently lose pages. A node that the cross-reference table lists
// but that reads as null is damage, so the repairs get their turn. (A reference to an object the
// table does not list is null by the rules of the format and is passed over.)
using XrefTable = std::optional<std::map<QPDFObjGen, QPDFXRefEntry>>;

void refuse_unreadable_node(QPDF& pdf, QPDFObjectHandle node, XrefTable& xref) {
  if (!node.isIndirect() || !node.isNull()) return;
  if (!xref) xref = pdf.getXRefTable();
  const QPDFObjGen og = node.getObjGen();
  const auto entry = xref->find(og);
  if (entry == xref->end() || entry->second.getType() == 0) return;
  std::string text =
      fmt::format("object {} {} of the page tree cannot be read", og.getObj(), og.getGen());
  const std::string object = fmt::format("object {} {}", og.getObj(), og.getGen());
  for (const QPDFExc& warning : pdf.getWarnings()) {
    if (warning.getObject() != object) continue;
    text += ": " + reader_error_text(warning);
    break;
  }
  throw QuarnError::parse(text);
}

// The page map: the leaves of the page tree under the catalog's /Pages, in document order.
// Nodes reached twice (a loop, or a shared subtree) are entered once; the walk is bounded.
std::vector<QPDFObjectHandle> walk_page_tree(QPDF& pdf, XrefTable& xref) {
  std::vector<QPDFObjectHandle> pages;
  QPDFObjectHandle top = pdf.getRoot().getKey("/Pages");
  refuse_unreadable_node(pdf, top, xref);
  if (!top.isDictionary()) return pages;
  std::set<QPDFObjGen> entered;
  std::vector<QPDFObjectHandle> stack{top};
  uint64_t nodes = 0;
  bool is_top = true;
  while (!stack.empty()) {
    QPDFObjectHandle node = stack.back();
    stack.pop_back();
    if (++nodes > limits::kMaxPageTreeNodes || stack.size() > limits::kMaxPageTreeNodes)
      throw Refused(fmt::format("the page tree has more than {} nodes", limits::kMaxPageTreeNodes));
    refuse_unreadable_node(pdf, node, xref);
    if (!node.isDictionary()) continue;
    const bool inner = is_top || is_tree_node(node);
    is_top = false;
    if (!inner) {
      pages.push_back(node);
      if (pages.size() > limits::kMaxPages)
        throw Refused(fmt::format("the document has more than {} pages", limits::kMaxPages));
      continue;
    }
    if (node.isIndirect() && !entered.insert(node.getObjGen()).second) continue;
    const std::optional<std::vector<QPDFObjectHandle>> kids = kids_of(node);
    if (!kids) continue;
    if (kids->size() > limits::kMaxPageTreeNodes)
      throw Refused(fmt::format("the page tree has more than {} nodes", limits::kMaxPageTreeNodes));
    for (auto kid = kids->rbegin(); kid != kids->rend(); ++kid) stack.push_back(*kid);
  }
  return pages;
}

// The page tree counted from its /Count entries, without parsing an object stream for a page
// whose node says how many pages it holds: a node whose /Count equals its number of kids, each
// named by reference and named nowhere else in the tree, holds that many pages when each kid is a
// page as the walk reads it. A kid stored at its own offset in the file is read (one small object;
// an unreadable one is damage, as in the walk); a kid kept in an object stream is taken on the
// tree's word, as reading it parses the whole stream; a kid the cross-reference table does not
// list as in use is no page. Every other node is read kid by kid, and what its kids hold must add
// up to its /Count. None when a node disagrees, is reached twice, lacks an integer /Count or its
// kids, or is itself named as a page: the page map is then walked page by page, and the walk
// decides. So the count is the walk's wherever the pages are read, and where they lie in object
// streams it is the tree's, which the walk confirms when it reads them.
std::optional<PageTreeIndex> count_page_tree(QPDF& pdf, XrefTable& xref) {
  QPDFObjectHandle top = pdf.getRoot().getKey("/Pages");
  refuse_unreadable_node(pdf, top, xref);
  if (!top.isDictionary()) return std::nullopt;
  PageTreeIndex index;
  std::set<QPDFObjGen> entered;
  // A node being counted: its place in the index, its /Count, the next kid to look at and what
  // the kids looked at hold.
  struct Frame {
    size_t node;
    uint64_t count;
    size_t next = 0;
    uint64_t sum = 0;
  };
  auto start = [&](QPDFObjectHandle node) -> std::optional<Frame> {
    if (node.isIndirect() && !entered.insert(node.getObjGen()).second) return std::nullopt;
    if (index.nodes.size() >= limits::kMaxPageTreeNodes) return std::nullopt;
    QPDFObjectHandle count = node.getKey("/Count");
    if (!count.isInteger() || count.getIntValue() < 0 || count.getIntValue() > 0xFFFFFFFFll)
      return std::nullopt;
    std::optional<std::vector<QPDFObjectHandle>> kids = kids_of(node);
    if (!kids) return std::nullopt;
    index.nodes.push_back({std::move(*kids), {}, {}});
    return Frame{index.nodes.size() - 1, static_cast<uint64_t>(count.getIntValue())};
  };
  // A page the tree names by reference, once (a page named twice is damage: each page has one
  // parent), that the cross-reference table lists as in use: read when it lies at an offset of its
  // own, and a page as the walk reads it.
  std::set<QPDFObjGen> named;
  auto listed = [&](QPDFObjectHandle kid) {
    if (!kid.isIndirect() || !named.insert(kid.getObjGen()).second) return false;
    if (!xref) xref = pdf.getXRefTable();
    const auto entry = xref->find(kid.getObjGen());
    if (entry == xref->end()) return false;
    if (entry->second.getType() == 2) return true;
    if (entry->second.getType() != 1) return false;
    refuse_unreadable_node(pdf, kid, xref);
    return kid.isDictionary() && !is_tree_node(kid);
  };
  std::optional<Frame> top_frame = start(top);
  if (!top_frame) return std::nullopt;
  std::vector<Frame> stack{*top_frame};
  uint64_t held = 0;  // what the node finished last holds
  auto finish = [&](uint64_t pages) {
    held = pages;
    stack.pop_back();
    if (stack.empty()) return;
    Frame& parent = stack.back();
    index.nodes[parent.node].held[parent.next] = pages;
    parent.sum += pages;
    ++parent.next;
  };
  while (!stack.empty()) {
    const Frame frame = stack.back();
    PageTreeIndex::Node& node = index.nodes[frame.node];
    if (frame.next == 0 && node.held.empty()) {
      if (node.kids.size() > frame.count) return std::nullopt;
      if (node.kids.size() == frame.count &&
          std::all_of(node.kids.begin(), node.kids.end(), listed)) {
        finish(frame.count);  // every kid is a page
        continue;
      }
      node.held.assign(node.kids.size(), 0);
      node.child.assign(node.kids.size(), PageTreeIndex::kPage);
    }
    if (frame.next == node.kids.size()) {
      if (frame.sum != frame.count) return std::nullopt;
      finish(frame.count);
      continue;
    }
    QPDFObjectHandle kid = node.kids[frame.next];
    refuse_unreadable_node(pdf, kid, xref);
    if (!kid.isDictionary()) return std::nullopt;
    if (!is_tree_node(kid)) {
      if (kid.isIndirect() && !named.insert(kid.getObjGen()).second) return std::nullopt;
      node.held[frame.next] = 1;
      ++stack.back().sum;
      ++stack.back().next;
      continue;
    }
    std::optional<Frame> child = start(kid);  // moves the index's nodes
    if (!child) return std::nullopt;
    index.nodes[frame.node].child[frame.next] = child->node;
    stack.push_back(*child);
  }
  // A node of the tree that a kid named as a page (a loop back up the tree, say).
  for (const QPDFObjGen& page : named)
    if (entered.count(page)) return std::nullopt;
  index.count = held;
  return index;
}

// The pages numbered `first` to `last` (cut to the count) as the counted tree names them; none
// when one of them is no page (the page map is then walked).
std::optional<std::vector<QPDFObjectHandle>> pages_of_range(QPDF& pdf, const PageTreeIndex& index,
                                                            uint64_t first, uint64_t last,
                                                            XrefTable& xref) {
  std::vector<QPDFObjectHandle> pages;
  last = std::min(last, index.count);
  for (uint64_t n = std::max<uint64_t>(first, 1); n <= last; ++n) {
    QPDFObjectHandle page = index.page(n);
    refuse_unreadable_node(pdf, page, xref);
    if (!page.isDictionary() || is_tree_node(page)) return std::nullopt;
    pages.push_back(page);
  }
  return pages;
}

// Whether the reader may recover from damage itself (a cross-reference entry that points at
// another object, say) by reading the file object by object.
enum class Recovery : bool { Off, On };

std::unique_ptr<Document::Impl> parse_impl(const uint8_t* data, size_t size,
                                           std::vector<uint8_t> owned, RepairKind repair,
                                           Reading reading, Recovery recovery = Recovery::Off) {
  auto impl = std::make_unique<Document::Impl>();
  impl->owned = std::move(owned);
  impl->repair = repair;
  if (!impl->owned.empty()) {
    data = impl->owned.data();
    size = impl->owned.size();
  }
  impl->source = ByteView(data, size);
  try {
    impl->pdf = std::make_unique<QPDF>();
    impl->pdf->setSuppressWarnings(true);
    // Repairs are ours to choose and to report.
    impl->pdf->setAttemptRecovery(recovery == Recovery::On);
    impl->pdf->processMemoryFile("PDF", reinterpret_cast<const char*>(data), size);
    if (reading.objects == Reading::Objects::All) {
      // Read every object now, so that a damaged object fails the parse rather than a later step.
      for (QPDFObjectHandle& obj : impl->pdf->getAllObjects()) obj.getTypeCode();
    }
    XrefTable xref;
    if (!reading.every_page) {
      impl->tree = count_page_tree(*impl->pdf, xref);
      std::optional<std::vector<QPDFObjectHandle>> pages;
      if (impl->tree)
        pages = pages_of_range(*impl->pdf, *impl->tree, reading.first, reading.last, xref);
      if (pages) {
        impl->pages = std::move(*pages);
        impl->first_page = std::max<uint64_t>(reading.first, 1);
        impl->page_count = static_cast<uint32_t>(impl->tree->count);
      } else {
        impl->tree.reset();
      }
    }
    if (!impl->tree) {
      impl->pages = walk_page_tree(*impl->pdf, xref);
      impl->page_count = static_cast<uint32_t>(impl->pages.size());
    }
  } catch (const QuarnError&) {
    throw;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
  return impl;
}

// ---- the end of a damaged file -------------------------------------------------------------

constexpr std::string_view kEndMarker = "%%EOF";

bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Where PDF structure can begin: suffix_has_structure(cut) is true when the bytes from `cut` to
// the end hold an object header ("12 0 obj") or a "trailer" / "startxref" keyword at their
// start or after a line break. Built in one pass, so asking for many cuts stays linear.
class StructureIndex {
 public:
  explicit StructureIndex(std::string_view s) {
    // The latest position at which a complete object header starts.
    for (size_t p = s.find("obj"); p != std::string_view::npos; p = s.find("obj", p + 1)) {
      if (p + 3 < s.size() && is_alnum(static_cast<unsigned char>(s[p + 3]))) continue;
      size_t i = p;
      auto run = [&](bool (*pred)(unsigned char)) {
        size_t n = 0;
        while (i > 0 && pred(static_cast<unsigned char>(s[i - 1]))) --i, ++n;
        return n;
      };
      if (run([](unsigned char c) { return is_pdf_space(c); }) == 0) continue;
      if (run(is_digit) == 0) continue;
      if (run([](unsigned char c) { return is_pdf_space(c); }) == 0) continue;
      if (i == 0 || !is_digit(static_cast<unsigned char>(s[i - 1]))) continue;
      // One digit of the object number is enough to be inside the range.
      latest_header_ = std::max(latest_header_, static_cast<int64_t>(i) - 1);
    }
    for (std::string_view kw : {std::string_view("trailer"), std::string_view("startxref")}) {
      for (size_t p = s.find(kw); p != std::string_view::npos; p = s.find(kw, p + 1)) {
        const size_t end = p + kw.size();
        if (end < s.size() && is_alnum(static_cast<unsigned char>(s[end]))) continue;
        keyword_at_.insert(p);
        if (p > 0 && (s[p - 1] == '\n' || s[p - 1] == '\r'))
          latest_line_keyword_ = std::max(latest_line_keyword_, static_cast<int64_t>(p));
      }
    }
  }

  bool suffix_has_structure(size_t cut) const {
    const auto c = static_cast<int64_t>(cut);
    return latest_header_ >= c || latest_line_keyword_ >= c || keyword_at_.count(cut) > 0;
  }

 private:
  int64_t latest_header_ = -1;
  int64_t latest_line_keyword_ = -1;
  std::set<size_t> keyword_at_;
};

// The range ends with "startxref", whitespace, digits and nothing but whitespace after them.
bool ends_with_final_offset(std::string_view s) {
  size_t i = s.size();
  while (i > 0 && is_pdf_space(static_cast<unsigned char>(s[i - 1]))) --i;
  const size_t digits_end = i;
  while (i > 0 && is_digit(static_cast<unsigned char>(s[i - 1]))) --i;
  if (i == digits_end) return false;
  const size_t space_end = i;
  while (i > 0 && is_pdf_space(static_cast<unsigned char>(s[i - 1]))) --i;
  if (i == space_end) return false;
  constexpr std::string_view kw = "startxref";
  return i >= kw.size() && s.substr(i - kw.size(), kw.size()) == kw;
}

// Trimming tries at most this many end markers; each try parses the file again.
constexpr int kMaxTrimAttempts = 32;

// A repair is told once for each file, though every step of a pass opens the file again: the
// files told are remembered by a digest of their bytes and the line, the latest kToldFiles.
constexpr size_t kToldFiles = 256;

void notice_once(ByteView bytes, const std::string& line) {
  struct Told {
    std::mutex mutex;
    std::deque<uint64_t> order;
    std::set<uint64_t> digests;
  };
  static NoDestructor<Told> told;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const uint64_t digest =
      std::hash<std::string_view>{}(text)*31 + std::hash<std::string_view>{}(line) + bytes.size();
  {
    std::lock_guard lock(told->mutex);
    if (!told->digests.insert(digest).second) return;
    told->order.push_back(digest);
    if (told->order.size() > kToldFiles) {
      told->digests.erase(told->order.front());
      told->order.pop_front();
    }
  }
  notice(line);
}

// qpdf's own recovery, which reads the file object by object where its cross-reference table
// misleads it (an entry that points at another object), as poppler does; what it reads is written
// as a new file, which is then read as the rebuilt document. None when it cannot read the file.
std::optional<Document> rebuild_with_qpdf(ByteView bytes, const Context& ctx, Reading reading) {
  try {
    Document recovered(parse_impl(bytes.data(), bytes.size(), {}, RepairKind::RebuiltByQpdf,
                                  Reading::all_objects(), Recovery::On));
    std::vector<uint8_t> copy = write_document(recovered);
    return Document(parse_impl(nullptr, 0, std::move(copy), RepairKind::RebuiltByQpdf, reading));
  } catch (const QuarnError& e) {
    debug_line(ctx, fmt::format("qpdf rebuild failed: {}", e.what()));
    return std::nullopt;
  }
}

// PDFium's rebuild, and qpdf's where PDFium's copy holds fewer pages than PDFium counts in the
// file (PDFium saves only the objects it could read, so a page whose cross-reference entry is
// wrong is left out of its copy) and qpdf's holds more.
Document rebuild(ByteView bytes, const std::string& first_error, const Context& ctx,
                 Reading reading) {
  std::vector<uint8_t> rebuilt;
  int pdfium_pages = 0;
  std::optional<std::string> failure;
  try {
    PdfiumHandle pdfium = load_pdfium(ctx);
    std::optional<PdfiumDocument> doc;
    try {
      doc.emplace(pdfium, bytes);
    } catch (const PdfiumFailure& f) {
      throw QuarnError::parse(fmt::format("pdfium could not open the file: {}", f.what()));
    }
    pdfium_pages = doc->page_count();
    try {
      rebuilt = doc->save_copy();
    } catch (const PdfiumFailure& f) {
      throw QuarnError::process(fmt::format("pdfium re-serialise failed: {}", f.what()));
    }
  } catch (const QuarnError& e) {
    debug_line(ctx, fmt::format("rebuild failed: {}", e.what()));
    failure = e.message();
  }
  std::optional<Document> by_pdfium;
  std::optional<std::string> second_error;
  if (!failure) {
    try {
      by_pdfium.emplace(
          parse_impl(nullptr, 0, std::move(rebuilt), RepairKind::RebuiltByPdfium, reading));
    } catch (const QuarnError& second) {
      second_error = second.message();
    }
  }
  const bool lost_pages = by_pdfium && pdfium_pages > 0 &&
                          by_pdfium->page_count() < static_cast<uint32_t>(pdfium_pages);
  if (lost_pages) {
    std::optional<Document> by_qpdf = rebuild_with_qpdf(bytes, ctx, reading);
    if (by_qpdf && by_qpdf->page_count() > by_pdfium->page_count()) {
      notice_once(bytes, fmt::format("[quarn] rebuilt a damaged PDF with qpdf ({})", first_error));
      return std::move(*by_qpdf);
    }
  }
  if (by_pdfium) {
    notice_once(bytes, fmt::format("[quarn] rebuilt a damaged PDF with pdfium ({})", first_error));
    return std::move(*by_pdfium);
  }
  if (second_error)
    throw QuarnError::parse(
        fmt::format("{} (pdfium rebuild still unreadable: {})", first_error, *second_error));
  throw QuarnError::parse(first_error);
}

}  // namespace

Document parse_document(ByteView bytes, Reading reading) {
  return Document(parse_impl(bytes.data(), bytes.size(), {}, RepairKind::None, reading));
}

Document open_document_repairing(ByteView bytes, const Context& ctx, Reading reading) {
  std::string first_error;
  try {
    return parse_document(bytes, reading);
  } catch (const Refused&) {
    throw;
  } catch (const QuarnError& e) {
    first_error = e.message();
  }
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const StructureIndex structure(s);

  std::vector<size_t> markers;
  for (size_t p = s.find(kEndMarker); p != std::string_view::npos; p = s.find(kEndMarker, p + 1))
    markers.push_back(p + kEndMarker.size());

  // A tail that holds structure but no final startxref offset: the file was cut short.
  const size_t tail = markers.empty() ? 0 : markers.back();
  if (structure.suffix_has_structure(tail) && !ends_with_final_offset(s.substr(tail))) {
    throw QuarnError::parse(
        first_error +
        " (no complete %%EOF trailer was found, so the file is either truncated or not a PDF; a "
        "recovered copy would be silently incomplete)");
  }

  int attempts = 0;
  for (auto it = markers.rbegin(); it != markers.rend() && attempts < kMaxTrimAttempts; ++it) {
    const size_t cut = *it;
    if (cut == s.size()) continue;
    if (structure.suffix_has_structure(cut)) break;
    ++attempts;
    try {
      Document doc(parse_impl(bytes.data(), cut, {}, RepairKind::TrailingBytesTrimmed, reading));
      notice_once(bytes, fmt::format("[quarn] dropped {} trailing byte(s) after a %%EOF to parse a "
                                     "damaged PDF",
                                     s.size() - cut));
      return doc;
    } catch (const QuarnError&) {
      // try the previous marker
    }
  }
  return rebuild(bytes, first_error, ctx, reading);
}

std::optional<std::vector<uint8_t>> decrypted_copy(ByteView bytes, const Context& ctx) {
  try {
    Document doc = open_document_repairing(bytes, ctx);
    if (!doc.impl().pdf->isEncrypted()) return std::nullopt;
    return write_document(doc, HeaderVersion::Kept, WrittenEncryption::Dropped);
  } catch (const QuarnError& e) {
    debug_line(ctx, fmt::format("no decrypted copy: {}", e.what()));
    return std::nullopt;
  }
}

}  // namespace norva::quarn
