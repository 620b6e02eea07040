// The PDF object reader behind Document (qpdf), and the helpers the operations share to read
// objects defensively: numbers, names, inherited page attributes, colour spaces, filters and
// stream data with a byte cap. Internal to the engine; included by its .cpp files only.
#pragma once

#include "norva-quarn/src/qpdf.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norva-quarn/src/document.hpp"

namespace norva::quarn {

// The page tree as counted from its /Count entries (document.cpp): every node above the pages,
// with its kids and the pages each kid holds.
struct PageTreeIndex {
  static constexpr size_t kPage = static_cast<size_t>(-1);
  struct Node {
    std::vector<QPDFObjectHandle> kids;
    // Per kid, the pages it holds and its node (kPage for a page); empty when every kid is a page.
    std::vector<uint64_t> held;
    std::vector<size_t> child;
  };
  std::vector<Node> nodes;  // nodes[0] is the top of the tree
  uint64_t count = 0;

  // The kid that is the page with this 1-based number (from 1 to count), as the tree names it.
  QPDFObjectHandle page(uint64_t number) const;
};

struct Document::Impl {
  std::vector<uint8_t> owned;  // the bytes of a rebuilt copy (qpdf reads its buffer in place)
  ByteView source;             // the bytes the reader reads: the caller's, a prefix, or `owned`
  std::unique_ptr<QPDF> pdf;
  std::vector<QPDFObjectHandle> pages;  // the pages the open read, numbered from first_page
  uint64_t first_page = 1;
  uint32_t page_count = 0;
  std::optional<PageTreeIndex> tree;  // when the open counted the pages from the tree
  RepairKind repair = RepairKind::None;
};

// Whether a dictionary below the top of the page tree is a node that holds kids rather than a
// page: it has kids (kids_of), or its /Type is /Pages.
bool is_tree_node(QPDFObjectHandle node);
// A node's kids as the page map reads them: the items of its /Kids array. A /Kids that names one
// node by reference instead of an array of them (an array whose brackets were lost) is read as
// an array holding that node. None for anything else.
std::optional<std::vector<QPDFObjectHandle>> kids_of(QPDFObjectHandle node);

// A page of the page map by 1-based number; Parse "page {} not found" when missing. A page the
// open did not read is found through the tree's counts; Parse "page {} cannot be read" when the
// tree names no page there.
QPDFObjectHandle page_by_number(const Document& doc, uint64_t number);

// An integer, or a real (a NaN or infinite real counts as absent).
std::optional<double> number_value(QPDFObjectHandle obj);
// A whole number (reals are truncated) between 1 and 4294967295 inclusive.
std::optional<uint32_t> dimension_value(QPDFObjectHandle obj);
// A name without its slash; none for anything else.
std::optional<std::string> name_value(QPDFObjectHandle obj);

// The page's own value of `key`, else the nearest value of a parent page-tree node; null when
// no node has it.
QPDFObjectHandle inherited_attribute(QPDFObjectHandle page, const char* key);

// Follows arrays to their first element until a name remains (references are followed by the
// reader); none when no name is reached within a few steps.
std::optional<std::string> colour_space_name(QPDFObjectHandle space);

// The names of the stream's filters in order (a name or an array of names); none when the
// entry is of another form.
std::optional<std::vector<std::string>> filter_names(QPDFObjectHandle stream);

// The image XObjects of a resources dictionary, in stored order: (name, stream).
std::vector<std::pair<std::string, QPDFObjectHandle>> image_xobjects(QPDFObjectHandle resources);

// Decodes a stream through its general-purpose filters into `out`, stopping once more than
// `cap` bytes have come out. Returns false when decoding failed or the cap was passed
// (`capped` tells which); `error` then holds the decoder's text.
bool decode_stream(QPDFObjectHandle stream, uint64_t cap, std::string& out, bool& capped,
                   std::string& error);

// The text of an exception raised by the reader or writer: the message, with the offset when
// the reader reports one.
std::string reader_error_text(const std::exception& e);

}  // namespace norva::quarn

namespace norva::quarn {

// Whether a written document keeps the header version of its source, or takes the one the writer
// chooses (at least the source's, raised for what the writer writes: object streams, the
// encryption it copies).
enum class HeaderVersion : bool { Writers, Kept };

// Serialises the entire document into a fresh buffer as a complete file with a new cross-reference
// table; streams are written as they were stored. The binary comment marker of the document's
// source (the bytes after the percent sign on the line after its %PDF- header, wherever the header
// begins) is kept as it is when every byte is 128 or more, and stays empty or absent when it is;
// one with a byte below 128 becomes BB AD C0 DE. An encryption that the writer would not copy
// faithfully (a malformed key length) is dropped: the output is written decrypted, as it is
// whenever the encryption is asked to go. Parse with the writer's text on failure.
enum class WrittenEncryption : bool { KeptWhereFaithful, Dropped };
std::vector<uint8_t> write_document(
    Document& doc, HeaderVersion version = HeaderVersion::Writers,
    WrittenEncryption encryption = WrittenEncryption::KeptWhereFaithful);

}  // namespace norva::quarn
