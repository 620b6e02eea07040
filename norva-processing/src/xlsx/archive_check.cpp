/*
 * Decides, ahead of the real parsing, whether a workbook's bytes must be refused, and answers the
 * first refusal met. Declared sizes are checked before any entry is inflated; then the root
 * relationships are read, because their targets help choose which small parts are read whole.
 * Those parts feed the counts and maxima in Inspection, from which the cost of copied styles,
 * sheets and names is estimated once all of them are read. Shared strings are streamed at the end
 * instead of being held. No refusal does not mean that the archive opens.
 */
#include "norva-processing/src/xlsx/archive_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "norva-json/src/text.hpp"
#include "norva-processing/src/xlsx/saturating.hpp"
#include "norva-processing/src/xlsx/xml_pull.hpp"
#include "norva-processing/src/xlsx/zip_archive.hpp"

namespace norva::processing::xlsx {

std::string_view refusal_text(Refusal refusal) noexcept {
  switch (refusal) {
    case Refusal::Legacy:
      return "legacy .xls and password-protected workbooks are not read here; save the file as an "
             "unprotected .xlsx or as .csv";
    case Refusal::OpenDocument:
      return "OpenDocument (.ods) spreadsheets are not read here; save the file as .xlsx or .csv";
    case Refusal::ArchiveUnreadable: return "workbook archive could not be read";
    case Refusal::DeclaresTooMuch:
      return "workbook declares more data than this reader will inflate";
    case Refusal::PartTooLarge: return "workbook part holds more data than this reader will parse";
    case Refusal::PartsTooLarge: return "workbook parts hold more data than this reader will parse";
    case Refusal::CopyEstimate:
      return "workbook styles or sheets are copied more than this reader will hold";
    case Refusal::NameCopyEstimate:
      return "workbook names are copied more than this reader will hold";
    case Refusal::SharedStrings:
      return "workbook declares more shared strings than this reader will hold";
    case Refusal::XmlCharacters: return "workbook part holds characters XML does not allow";
    case Refusal::Relationships: return "workbook relationships could not be read";
    case Refusal::TooManySheets: return "workbook has more sheets than this reader will hold";
    case Refusal::SheetCells: return "sheet spans more cells than this reader will hold";
    case Refusal::WorkbookCells: return "workbook holds more cells than this reader will hold";
    case Refusal::CellText: return "workbook holds more cell text than this reader will copy";
    case Refusal::RowOrder: return "sheet cells are not in row order";
    case Refusal::SheetUnreadable: return "workbook sheet could not be read";
  }
  // Reached by a value that no case names; there is no default label, so a compiler can warn about
  // an enumerator left out.
  return "workbook could not be read";
}

namespace {

constexpr size_t kPartChunk = 65536;
constexpr size_t kRecordBuffer = 8192;

bool ends_with(std::string_view s, std::string_view suffix) noexcept { return s.ends_with(suffix); }

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Tab, LF and CR are the only characters below 0x20 that XML 1.0 allows. The parameter must be
// unsigned: as a signed char, a byte from 0x80 up would be negative and count as a control byte.
bool control_byte(unsigned char c) noexcept {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Both spellings of one entry, normalised, leading slashes removed.
struct Spellings {
  std::string first;
  std::string second;
  // True when either spelling matches, so an entry cannot escape a check because its two names
  // read differently.
  bool any(auto&& pred) const {
    return pred(std::string_view(first)) || pred(std::string_view(second));
  }
};

Spellings spellings_of(const ZipArchive& archive, size_t index) {
  std::string stored = archive.stored_name(index);
  std::string first = normalize_entry_name(json::utf8_lossy(stored));
  std::optional<std::string> decoded = archive.decoded_name(index);
  // Without a decoded name the second spelling repeats the first, so callers can test both without
  // a special case.
  std::string second = decoded ? normalize_entry_name(*decoded) : first;
  return {std::string(strip_leading_slashes(first)), std::string(strip_leading_slashes(second))};
}

// A counted reader over one decompressed part: it ends the data once `limit` bytes were
// delivered (or on a read error) and notes any control byte it delivers.
class CountedPartReader final : public XmlSource {
 public:
  // Callers pass their cap plus one as the limit: a count above the cap then proves that the part
  // is too large, without reading the rest.
  CountedPartReader(ZipEntryReader& entry, uint64_t limit) : entry_(entry), limit_(limit) {}

  size_t read(char* out, size_t capacity) override {
    // Once ended, the entry is not read again, even after an error; a caller sees the same 0 for
    // the end, an error and the limit.
    if (ended_ || count_ >= limit_) return 0;
    // Clipped to what is left, so count_ never passes limit_.
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, limit_ - count_));
    std::ptrdiff_t n = entry_.read(out, want);
    if (n <= 0) {
      ended_ = true;
      return 0;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      if (control_byte(static_cast<unsigned char>(out[i]))) control_ = true;
    }
    count_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }

  uint64_t count() const noexcept { return count_; }
  bool control() const noexcept { return control_; }

 private:
  ZipEntryReader& entry_;
  uint64_t limit_;
  uint64_t count_ = 0;
  bool control_ = false;
  bool ended_ = false;
};

// Reads the counted part to its end in 65,536-byte chunks.
void drain_counted_part(CountedPartReader& reader) {
  std::unique_ptr<char[]> chunk(new char[kPartChunk]);
  // The body is empty because read itself does the counting and notes the control bytes.
  while (reader.read(chunk.get(), kPartChunk) > 0) {
  }
}

// Records of a binary part: type, size and the first bytes of the payload (the rest skipped).
class RecordWalker {
 public:
  explicit RecordWalker(XmlSource& source) : source_(source) {}

  struct Record {
    uint32_t type = 0;
    uint32_t size = 0;
    std::array<uint8_t, 16> head{};  // zero beyond the payload
    uint32_t u32_at(size_t offset) const noexcept {
      // A field that would reach past the 16 kept bytes reads as 0; the last usable offset is 12.
      if (offset + 4 > head.size()) return 0;
      return static_cast<uint32_t>(head[offset]) | static_cast<uint32_t>(head[offset + 1]) << 8 |
             static_cast<uint32_t>(head[offset + 2]) << 16 |
             static_cast<uint32_t>(head[offset + 3]) << 24;
    }
  };

  // The next whole record; none at the end of the data or at a short record.
  std::optional<Record> next() {
    Record r;
    auto b0 = byte();
    if (!b0) return std::nullopt;
    // Seven bits per byte, low bits first, in one or two bytes: 0xEA 0x02 is 0x6A | 2 << 7 = 362.
    r.type = *b0 & 0x7F;
    if (*b0 & 0x80) {
      auto b1 = byte();
      if (!b1) return std::nullopt;
      r.type |= static_cast<uint32_t>(*b1 & 0x7F) << 7;
    }
    // At most four bytes of seven bits, so a size stays below 2^28; 0x80 0x01 reads as 128.
    for (int i = 0; i < 4; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      r.size |= static_cast<uint32_t>(*b & 0x7F) << (7 * i);
      if (!(*b & 0x80)) break;
    }
    // The whole payload is consumed though only its head is kept: the source must stand at the
    // next record's type, and memory use does not grow with the record's size.
    for (uint32_t i = 0; i < r.size; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      if (i < r.head.size()) r.head[i] = *b;
    }
    return r;
  }

 private:
  std::optional<uint8_t> byte() {
    // Refills only when the buffer is used up; the source answering 0 bytes is the end of the
    // data.
    if (pos_ == end_) {
      end_ = source_.read(buffer_.data(), buffer_.size());
      pos_ = 0;
      if (end_ == 0) return std::nullopt;
    }
    return static_cast<uint8_t>(buffer_[pos_++]);
  }

  XmlSource& source_;
  std::array<char, kRecordBuffer> buffer_{};
  size_t pos_ = 0;
  size_t end_ = 0;
};

// A whole part in memory as a record source.
class MemorySource final : public XmlSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t read(char* out, size_t capacity) override {
    // pos_ never passes the size, so the subtraction cannot wrap; at the end n is 0, which
    // RecordWalker takes as the end.
    size_t n = std::min(capacity, bytes_.size() - pos_);
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// What the passes over one archive gather. The archive is borrowed and must outlive it. `read`
// keeps a part from being read and added to parts_total twice, and the longest_* fields only grow,
// so they are final once every wanted part is read. The sets compare with std::less<>, which lets
// a string_view be looked up without building a string.
struct Inspection {
  explicit Inspection(const ZipArchive& a) : archive(a) {}
  const ZipArchive& archive;
  uint64_t parts_total = 0;
  std::set<std::string, std::less<>> root_targets;
  std::set<std::string, std::less<>> office_targets;
  std::vector<bool> read;
  uint64_t xf_count = 0;
  uint64_t sheet_count = 0;
  uint64_t longest_span = 0;
  uint64_t longest_rel_tag = 0;
  std::vector<std::string> binary_workbooks;
};

// One part read whole, under the per-part and total caps.
std::optional<Refusal> read_workbook_part(Inspection& in, size_t index, std::string& bytes) {
  bytes.clear();
  if (!in.archive.local_header_ok(index)) return Refusal::ArchiveUnreadable;
  std::optional<uint64_t> declared = in.archive.declared_size(index);
  if (!declared) return Refusal::ArchiveUnreadable;
  // Refused on the declared size before anything is inflated; the size really read is tested again
  // below, since the two can differ.
  if (*declared > MAX_PART_BYTES) return Refusal::PartTooLarge;
  // An entry that does not open counts as an empty part and is not refused here.
  if (auto entry = in.archive.open_entry(index)) {
    // At most one byte more than the cap is read: enough to know the part is too large.
    const size_t limit = MAX_PART_BYTES + 1;
    // One byte beyond the declared size lets the end be seen without growing: for 100 declared
    // bytes the buffer has 101, and the read into the last one finds the end.
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(*declared + 1, limit)));
    size_t have = 0;
    for (;;) {
      if (have == bytes.size()) {
        if (have == limit) break;
        // Reached when the part holds more than it declared; the buffer then grows a chunk at a
        // time, up to the limit.
        bytes.resize(std::min(limit, have + kPartChunk));
      }
      std::ptrdiff_t n =
          entry->read(bytes.data() + have, std::min(kPartChunk, bytes.size() - have));
      if (n <= 0) break;  // the end, or a read error: the bytes read so far stand
      have += static_cast<size_t>(n);
    }
    bytes.resize(have);
  }
  if (bytes.size() > MAX_PART_BYTES) return Refusal::PartTooLarge;
  // The total runs over the parts of both passes, so many parts below the single cap can still be
  // refused together.
  in.parts_total = sat_add(in.parts_total, bytes.size());
  if (in.parts_total > MAX_PARTS_BYTES) return Refusal::PartsTooLarge;
  return std::nullopt;
}

// Adds one wanted part's element counts and the spans of font, border and numFmt elements.
void count_part(Inspection& in, std::string_view bytes) {
  static constexpr std::array<std::string_view, 3> kSpanned = {"font", "border", "numFmt"};
  std::array<uint64_t, 3> depth{};
  std::array<uint64_t, 3> start{};
  XmlPullReader reader(bytes);
  try {
    for (;;) {
      XmlPullReader::Event e = reader.next();
      if (e == XmlPullReader::Event::Eof) break;
      if (e == XmlPullReader::Event::Start) {
        std::string_view local = reader.local_name();
        if (local == "xf")
          in.xf_count = sat_add(in.xf_count, 1);
        else if (local == "sheet")
          in.sheet_count = sat_add(in.sheet_count, 1);
        for (size_t k = 0; k < kSpanned.size(); ++k) {
          if (local != kSpanned[k]) continue;
          // Only the outermost element sets the start, so nested elements of the same name count
          // as one span, from the first opening tag to the last closing one.
          if (depth[k] == 0) start[k] = reader.token_begin();
          ++depth[k];
        }
      } else if (e == XmlPullReader::Event::End) {
        std::string_view local = reader.local_name();
        for (size_t k = 0; k < kSpanned.size(); ++k) {
          // A closing tag with nothing open is passed over; otherwise the unsigned depth would
          // wrap.
          if (local != kSpanned[k] || depth[k] == 0) continue;
          if (--depth[k] == 0)
            in.longest_span = std::max(in.longest_span, reader.token_end() - start[k]);
        }
      }
    }
  } catch (const XmlError&) {
    // A part that is not XML ends its scan; what was counted stands.
  }
  // Elements left unclosed count up to where the part ends.
  for (size_t k = 0; k < kSpanned.size(); ++k) {
    // An element opened at offset 40 of a 100-byte part and never closed counts as 60 bytes.
    if (depth[k] > 0)
      in.longest_span = std::max<uint64_t>(in.longest_span, bytes.size() - start[k]);
  }
}

bool wanted(const Inspection& in, std::string_view spelling) {
  // Comes before the shared-strings exception, so a part named by the root relationships is read
  // whole whatever it is called.
  if (in.root_targets.contains(spelling)) return true;
  std::string_view file = file_name_of(spelling);
  // Left to check_shared_strings, which streams them under a cap of their own.
  if (file == "sharedstrings.xml" || file == "sharedstrings.bin") return false;
  if (ends_with(spelling, ".rels")) return true;
  if (file == "styles.xml" || file == "styles.bin" || file == "workbook.xml" ||
      file == "workbook.bin" || file == "[content_types].xml") {
    return true;
  }
  if (file.size() >= 5 && file.starts_with("theme")) return true;
  size_t from = 0;
  // Walks the path segment by segment, so "theme" must be a whole segment: "xl/theme/a.xml"
  // matches, "xl/mytheme/a.xml" does not.
  for (;;) {
    size_t slash = spelling.find('/', from);
    std::string_view segment =
        spelling.substr(from, slash == std::string_view::npos ? slash : slash - from);
    if (segment == "theme") return true;
    if (slash == std::string_view::npos) return false;
    from = slash + 1;
  }
}

std::optional<Refusal> check_defined_names(const Inspection& in, std::string_view part) {
  MemorySource source(part);
  RecordWalker walker(source);
  // Both maxima cover the records seen so far, so the estimate depends on the order of the
  // records.
  uint64_t largest = 0, longest_name = 0, estimate = 0;
  while (auto rec = walker.next()) {
    largest = std::max<uint64_t>(largest, rec->size);
    switch (rec->type) {
      case 39: {  // BrtName
        // With no name seen yet, a record of 50 bytes adds (0 + 24) * (50 / 5 + 1) = 264.
        estimate = sat_add(estimate, sat_mul(sat_add(longest_name, 24), rec->size / 5 + 1));
        // The field at offset 9 ends with byte 12, so the payload needs at least 13 bytes. Its
        // value is doubled in 64 bits, so it cannot wrap, and is capped by the record's size.
        if (rec->size > 12) {
          longest_name = std::max<uint64_t>(longest_name,
                                            std::min<uint64_t>(rec->size, 2ull * rec->u32_at(9)));
        }
        break;
      }
      case 362: {  // BrtExternSheet
        // Bounded by the largest record so far, this one included: 100 bytes give (100 - 4) / 12 =
        // 8. The record's own count can only lower that.
        uint64_t n = (largest > 4 ? largest - 4 : 0) / 12;
        if (rec->size > 3) n = std::min<uint64_t>(n, rec->u32_at(0));
        estimate = sat_add(estimate, sat_mul(n, sat_add(longest_name, 24)));
        break;
      }
      case 156:  // BrtBundleSh
        // Uses the longest relationship tag of the whole archive, which is why this check runs
        // after all the relationship parts are read.
        estimate = sat_add(estimate, sat_add(in.longest_rel_tag, 3));
        longest_name = std::max<uint64_t>(longest_name, rec->size);
        break;
      default: break;
    }
    // Tested after each record, so the walk stops as soon as the limit is reached; reaching it
    // exactly is already a refusal.
    if (estimate >= MAX_NAME_COPY_ESTIMATE) return Refusal::NameCopyEstimate;
  }
  return std::nullopt;
}

// The "uniqueCount" of an sst start tag, when one occurrence reads as quoted ASCII digits;
// true when it declares more strings than the limit.
bool declares_too_many(std::string_view tag) {
  static constexpr std::string_view kKey = "uniqueCount";
  size_t from = 0;
  for (;;) {
    size_t at = tag.find(kKey, from);
    if (at == std::string_view::npos) return false;
    // An occurrence that does not read as a quoted number is passed over, and the search goes on
    // one byte later.
    from = at + 1;
    size_t i = at + kKey.size();
    auto skip_ws = [&] {
      while (i < tag.size() &&
             (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
        ++i;
    };
    skip_ws();
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    skip_ws();
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    ++i;
    size_t close = tag.find_first_of("\"'", i);
    if (close == std::string_view::npos) continue;
    std::string_view digits = tag.substr(i, close - i);
    // An empty value passes this test and counts as 0.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    // Leading zeros are gone by now, so 20 digits mean at least 10^19. Up to 19 digits fit in 64
    // bits, so the loop below cannot overflow.
    if (digits.size() > 19) return true;
    uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
    return value > MAX_SHARED_STRINGS;
  }
}

std::optional<Refusal> check_shared_strings_entry(const ZipArchive& archive, size_t index,
                                                  const Spellings& names) {
  if (!archive.local_header_ok(index)) return Refusal::ArchiveUnreadable;
  std::optional<uint64_t> declared = archive.declared_size(index);
  if (!declared) return Refusal::ArchiveUnreadable;
  // The declared size can refuse at once; the bytes delivered are counted as well, for a part that
  // holds more than it declares.
  if (*declared > MAX_SHARED_STRING_BYTES) return Refusal::SharedStrings;
  std::unique_ptr<ZipEntryReader> entry = archive.open_entry(index);
  if (!entry) return std::nullopt;
  CountedPartReader counted(*entry, MAX_SHARED_STRING_BYTES + 1);

  // One spelling ending in ".xml" is enough to read the part as XML; anything else is walked as
  // binary records.
  if (names.any([](std::string_view s) { return ends_with(s, ".xml"); })) {
    uint64_t strings = 0;
    bool sst_seen = false;
    try {
      XmlPullReader reader(counted);
      for (;;) {
        XmlPullReader::Event e = reader.next();
        if (e == XmlPullReader::Event::Eof) break;
        if (e != XmlPullReader::Event::Start) continue;
        std::string_view local = reader.local_name();
        // Only the first sst tag is asked for its declared count.
        if (local == "sst" && !sst_seen) {
          sst_seen = true;
          if (declares_too_many(reader.raw_tag())) return Refusal::SharedStrings;
        } else if (local == "si") {
          // The items are counted whatever the tag declared, so a low or absent uniqueCount does
          // not lift the limit.
          if (++strings > MAX_SHARED_STRINGS) return Refusal::SharedStrings;
        }
      }
    } catch (const XmlError&) {
      // Not XML: the scan ends; the size and character checks below still hold.
    }
    // The scan can stop early at an XML error; the rest is still read, so that the size and
    // control-byte tests cover the whole part up to the limit.
    drain_counted_part(counted);
    if (counted.count() > MAX_SHARED_STRING_BYTES) return Refusal::SharedStrings;
    if (counted.control()) return Refusal::XmlCharacters;
    return std::nullopt;
  }

  RecordWalker walker(counted);
  uint64_t strings = 0, text = 0, largest = 0;
  while (auto rec = walker.next()) {
    largest = std::max<uint64_t>(largest, rec->size);
    if (rec->type != 19) continue;  // BrtSSTItem
    ++strings;
    if (largest >= 5) {
      uint64_t doubled = 2ull * rec->u32_at(1);
      // Text counts only if it fits the largest record so far. With 25 bytes, 10 characters fit
      // (24 >= 20 + 4) and add 20; 11 do not (24 < 26) and add nothing.
      if (largest - 1 >= doubled + 4) text = sat_add(text, doubled);
    }
    if (strings > MAX_SHARED_STRINGS || text > MAX_SHARED_STRING_BYTES)
      return Refusal::SharedStrings;
  }
  // The walker stops at a short record, so what follows it must still be counted.
  drain_counted_part(counted);
  if (counted.count() > MAX_SHARED_STRING_BYTES) return Refusal::SharedStrings;
  return std::nullopt;
}

std::optional<Refusal> check_shared_strings(const ZipArchive& archive,
                                            const std::vector<Spellings>& names) {
  // Every matching entry is checked, not just the first, since an archive can hold several under
  // such names.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].any([](std::string_view s) {
          std::string_view file = file_name_of(s);
          return file == "sharedstrings.xml" || file == "sharedstrings.bin";
        })) {
      continue;
    }
    if (auto refusal = check_shared_strings_entry(archive, i, names[i])) return refusal;
  }
  return std::nullopt;
}

std::optional<Refusal> check_sizes_and_kind(const ZipArchive& archive) {
  uint64_t total = 0;
  for (size_t i = 0; i < archive.entry_count(); ++i) {
    if (!archive.local_header_ok(i)) return Refusal::ArchiveUnreadable;
    std::optional<uint64_t> declared = archive.declared_size(i);
    if (!declared) return Refusal::ArchiveUnreadable;
    // Saturating, so huge declared sizes cannot wrap the total back below the limit.
    total = sat_add(total, *declared);
    if (*declared > MAX_INFLATED_BYTES || total > MAX_INFLATED_BYTES)
      return Refusal::DeclaresTooMuch;
  }
  // A second loop, so that no entry is opened before the sizes of all have passed.
  for (size_t i = 0; i < archive.entry_count(); ++i) {
    if (!archive.local_header_ok(i)) return Refusal::ArchiveUnreadable;
    std::string first = normalize_entry_name(json::utf8_lossy(archive.stored_name(i)));
    std::string_view name = strip_leading_slashes(first);
    if (name == "mimetype") {
      static constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument";
      if (auto entry = archive.open_entry(i)) {
        std::array<char, kOpenDocument.size()> head{};
        size_t have = 0;
        // A read may deliver fewer bytes than asked, so it repeats until the prefix is full or the
        // data ends. Only the prefix is compared, which covers every OpenDocument kind, such as
        // ".spreadsheet".
        while (have < head.size()) {
          std::ptrdiff_t n = entry->read(head.data() + have, head.size() - have);
          if (n <= 0) break;
          have += static_cast<size_t>(n);
        }
        if (have == head.size() &&
            iequals_ascii(std::string_view(head.data(), have), kOpenDocument)) {
          return Refusal::OpenDocument;
        }
      }
    } else if (name == "content.xml") {
      return Refusal::OpenDocument;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> xml_chars_check(std::string_view first, std::string_view second, bool force,
                                       std::string_view bytes) {
  // Both spellings must end in ".bin" to be exempt, and this holds even with `force`; a part
  // called ".bin" in one and ".xml" in the other is tested.
  if (ends_with(first, ".bin") && ends_with(second, ".bin")) return std::nullopt;
  auto textual = [](std::string_view s) { return ends_with(s, ".xml") || ends_with(s, ".rels"); };
  if (!force && !textual(first) && !textual(second)) return std::nullopt;
  for (char c : bytes) {
    if (control_byte(static_cast<unsigned char>(c))) return Refusal::XmlCharacters;
  }
  return std::nullopt;
}

std::optional<Refusal> read_workbook_rels(std::string_view bytes,
                                          std::vector<RelationshipTarget>& targets) {
  try {
    XmlPullReader reader(bytes);
    std::string value;
    for (;;) {
      XmlPullReader::Event e = reader.next();
      if (e == XmlPullReader::Event::Eof) break;
      if (e != XmlPullReader::Event::Start) continue;
      std::optional<std::string> target;
      bool office = false;
      for (const XmlPullReader::Attribute& a : reader.attributes()) {
        std::string_view local = a.local_name();
        if (iequals_ascii(local, "type")) {
          value.clear();
          xml_unescape(a.raw_value, value);
          // Only the end of the type is compared, so the namespace in front of it does not matter.
          office = normalize_entry_name(value).ends_with("document");
        } else if (iequals_ascii(local, "target")) {
          value.clear();
          xml_unescape(a.raw_value, value);
          target = std::string(strip_leading_slashes(normalize_entry_name(value)));
        }
      }
      if (!target) {
        // A Relationship must have a target; other elements, such as the enclosing Relationships,
        // may lack one.
        if (reader.local_name() == "Relationship") return Refusal::Relationships;
        continue;
      }
      // Appends without clearing: the caller empties the list between parts.
      targets.push_back({std::move(*target), office});
    }
  } catch (const XmlError&) {
    // Stricter than count_part: broken XML refuses the workbook here, because the targets found so
    // far may be incomplete.
    return Refusal::Relationships;
  }
  return std::nullopt;
}

// Only ever raises `maximum`, so calls over several parts leave the longest tag of all. Broken XML
// ends the scan and keeps what was found.
void longest_start_tag(std::string_view bytes, uint64_t& maximum) {
  try {
    XmlPullReader reader(bytes);
    for (;;) {
      XmlPullReader::Event e = reader.next();
      if (e == XmlPullReader::Event::Eof) return;
      if (e == XmlPullReader::Event::Start)
        maximum = std::max<uint64_t>(maximum, reader.raw_tag().size());
    }
  } catch (const XmlError&) {
  }
}

std::optional<Refusal> check_workbook_archive(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, 4> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0};
  // The signature of a compound file, the container of .xls and of password-protected workbooks.
  // Tested first because such a file is no ZIP archive and would otherwise leave below without a
  // refusal.
  if (bytes.size() >= 4 && std::equal(kCompoundFile.begin(), kCompoundFile.end(), bytes.begin())) {
    return Refusal::Legacy;
  }
  std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  // Bytes that do not open as an archive are not refused here, so the caller must handle the
  // failed opening itself.
  if (!archive) return std::nullopt;
  if (auto refusal = check_sizes_and_kind(*archive)) return refusal;

  const size_t count = archive->entry_count();
  std::vector<Spellings> names;
  names.reserve(count);
  // names[i] belongs to entry i; the loops below and check_shared_strings rely on the shared
  // index.
  for (size_t i = 0; i < count; ++i) names.push_back(spellings_of(*archive, i));

  Inspection in(*archive);
  in.read.assign(count, false);
  std::string part;
  std::vector<RelationshipTarget> targets;

  // The root relationships name the parts that matter.
  for (size_t i = 0; i < count; ++i) {
    if (!names[i].any([](std::string_view s) { return s == "_rels/.rels"; })) continue;
    if (auto refusal = read_workbook_part(in, i, part)) return refusal;
    in.read[i] = true;
    if (auto refusal = xml_chars_check(names[i].first, names[i].second, false, part))
      return refusal;
    longest_start_tag(part, in.longest_rel_tag);
    targets.clear();
    if (auto refusal = read_workbook_rels(part, targets)) return refusal;
    for (RelationshipTarget& t : targets) {
      // Copied before the next line moves the target away, so the order of the two inserts
      // matters.
      if (t.office_document) in.office_targets.insert(t.target);
      in.root_targets.insert(std::move(t.target));
    }
  }

  // The small parts a reader reads whole.
  for (size_t i = 0; i < count; ++i) {
    if (in.read[i]) continue;
    const Spellings& n = names[i];
    // Needs the complete root_targets, hence the separate loop before this one.
    if (!wanted(in, n.first) && !wanted(in, n.second)) continue;
    if (auto refusal = read_workbook_part(in, i, part)) return refusal;
    in.read[i] = true;
    // The main document is tested for control bytes even when its name has no XML ending.
    bool force = in.office_targets.contains(n.first) || in.office_targets.contains(n.second);
    if (auto refusal = xml_chars_check(n.first, n.second, force, part)) return refusal;
    if (n.any([](std::string_view s) { return ends_with(s, ".rels"); })) {
      longest_start_tag(part, in.longest_rel_tag);
      targets.clear();
      // These relationships only have to be readable; their targets are dropped and do not widen
      // the choice of parts.
      if (auto refusal = read_workbook_rels(part, targets)) return refusal;
    }
    count_part(in, part);
    if (n.any([](std::string_view s) { return ends_with(s, "workbook.bin"); })) {
      // A copy, because `part` is overwritten by the next entry while the names check has to wait
      // for the final longest_rel_tag.
      in.binary_workbooks.push_back(part);
    }
  }

  // An upper estimate that charges each xf the longest span and each sheet two of the longest
  // tags: 1000 xf, a span of 200, 3 sheets and a tag of 150 give 200,000 + 900. Saturating keeps
  // huge counts above the limit.
  uint64_t estimate = sat_add(sat_mul(in.xf_count, in.longest_span),
                              sat_mul(sat_mul(in.sheet_count, 2), in.longest_rel_tag));
  if (estimate > MAX_COPY_ESTIMATE) return Refusal::CopyEstimate;

  for (const std::string& workbook : in.binary_workbooks) {
    if (auto refusal = check_defined_names(in, workbook)) return refusal;
  }
  return check_shared_strings(*archive, names);
}

}  // namespace norva::processing::xlsx
