/*
 * Opens a zipped spreadsheet, finds its parts by following relationships, and streams single
 * worksheets into a SheetVisitor. Workbook::open indexes the entries, then reads the workbook
 * part, its styles and its sheet list whole through read_small and parse_small. Shared strings and
 * sheets can be large, so they go from EntrySource into XmlPullReader piece by piece under a size
 * cap. The shared strings are loaded once, on first need, and have to be in place before a sheet
 * is streamed. Failures are thrown as XlsxError.
 */
#include "norva-processing/src/xlsx/workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "norva-json/src/text.hpp"

#include "norva-processing/src/xlsx/limits.hpp"
#include "norva-processing/src/xlsx/xml_pull.hpp"
#include "norva-processing/src/xlsx/zip_archive.hpp"

namespace norva::processing::xlsx {

namespace {

constexpr std::string_view kRootRels = "_rels/.rels";

// Lets elements and attributes match whatever namespace prefix a file uses: "x:sheet" and "sheet"
// both give "sheet".
std::string_view local_of(std::string_view name) noexcept {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The part a relationship target names, from the folder of the part that holds it: "..", "."
// and repeated slashes resolved, a leading slash meaning the archive's root; lower-cased for
// lookup (part names compare without regard to case).
std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::vector<std::string> segments;
  std::string joined;
  // A target from the root is taken as it stands; any other is put after the folder of its source,
  // so "worksheets/sheet1.xml" in "xl/workbook.xml" becomes "xl/worksheets/sheet1.xml". An empty
  // source part means the root folder.
  if (!target.empty() && (target.front() == '/' || target.front() == '\\')) {
    joined = std::string(target);
  } else {
    size_t slash = source_part.rfind('/');
    joined = std::string(slash == std::string_view::npos ? "" : source_part.substr(0, slash + 1));
    joined += target;
  }
  std::string normal = normalize_entry_name(joined);
  size_t from = 0;
  // The last segment ends at the size of the string, which moves `from` one past it and ends the
  // loop. An empty name gives one empty segment, which is dropped.
  while (from <= normal.size()) {
    size_t slash = normal.find('/', from);
    if (slash == std::string::npos) slash = normal.size();
    std::string segment = normal.substr(from, slash - from);
    if (segment == "..") {
      // A ".." with nothing left to remove is ignored, so the result never climbs above the root:
      // "xl/../../a.xml" gives "a.xml".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    from = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// The relationships part of `part`: "dir/_rels/name.rels".
std::string rels_part_of(std::string_view part) {
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
  size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
  return fmt::format("{}_rels/{}.rels", part.substr(0, slash + 1), part.substr(slash + 1));
}

// The type is lower-cased because its users compare it with lower-case endings such as
// "/sharedstrings".
struct Relationship {
  std::string type;    // lower-cased
  std::string target;  // resolved part name
};

// Finds the first match only. Without one it answers a null node, on which pugixml lookups give
// further null results, so calls can be chained without checks between them.
pugi::xml_node child_local(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_of(c.name()) == local) return c;
  }
  return {};
}

// The first attribute with this local name wins, so "r:id" is found as "id" under any prefix.
pugi::xml_attribute attr_local(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (local_of(a.name()) == local) return a;
  }
  return {};
}

// Only the ASCII letters change; the bytes of multi-byte UTF-8 characters stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Decodes the "_xHHHH_" escapes of spreadsheet strings (a character XML cannot carry, or "_"
// itself as "_x005F_").
void append_unescaped_ooxml(std::string& out, std::string_view text) {
  // Text without the opening "_x" is copied in one go, which spares it the byte-by-byte loop.
  if (text.find("_x") == std::string_view::npos) {
    out.append(text);
    return;
  }
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t i = 0;
  while (i < text.size()) {
    // An escape is exactly seven bytes. Anything that only resembles one falls through and is
    // copied a byte at a time.
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_') {
      int a = hex(text[i + 2]), b = hex(text[i + 3]), c = hex(text[i + 4]), d = hex(text[i + 5]);
      if (a >= 0 && b >= 0 && c >= 0 && d >= 0) {
        uint32_t cp = static_cast<uint32_t>(a << 12 | b << 8 | c << 4 | d);
        // A surrogate has no UTF-8 form of its own, so each one becomes the replacement character
        // U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        json::append_utf8(out, cp);
        // Skipping the whole escape keeps its result from being decoded again: "_x005F_x000D_"
        // gives "_" and then the plain text "x000D_", not a carriage return.
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
}

// Streams one entry as XML source bytes: it fails when the entry delivers more than it
// declared or more than `cap`, and when the data cannot be inflated.
class EntrySource final : public XmlSource {
 public:
  // open_stream has already refused a declared size above `cap`, so the limit is in practice the
  // declared size. `cap_` is kept to choose between the two messages in read.
  EntrySource(std::unique_ptr<ZipEntryReader> entry, std::string part, uint64_t declared,
              uint64_t cap)
      : entry_(std::move(entry)),
        part_(std::move(part)),
        limit_(std::min(declared, cap)),
        cap_(cap) {}

  size_t read(char* out, size_t capacity) override {
    // A negative count means the data could not be inflated, and zero ends the part, which is what
    // the loop in read_small waits for.
    std::ptrdiff_t n = entry_->read(out, capacity);
    if (n < 0)
      throw XlsxError(XlsxErrorKind::Malformed,
                      fmt::format("workbook part {} could not be inflated", part_));
    // Checked after every read, before the bytes are handed on, so a chunk that crosses the limit
    // never reaches the parser.
    if (entry_->delivered() > limit_) {
      throw XlsxError(
          XlsxErrorKind::PartTooLarge,
          entry_->delivered() > cap_
              ? fmt::format("workbook part {} holds more data than this reader will parse", part_)
              : fmt::format("workbook part {} inflates to more than its archive entry declares",
                            part_));
    }
    return static_cast<size_t>(n);
  }

 private:
  std::unique_ptr<ZipEntryReader> entry_;
  std::string part_;
  uint64_t limit_;
  uint64_t cap_;
};

// The match is exact and depends on case. Both spellings of the last error give the same code, and
// cell_error_text writes it back as "#DATA!".
std::optional<CellErrorCode> error_code(std::string_view text) noexcept {
  if (text == "#DIV/0!") return CellErrorCode::Div0;
  if (text == "#N/A") return CellErrorCode::NA;
  if (text == "#NAME?") return CellErrorCode::Name;
  if (text == "#NULL!") return CellErrorCode::Null;
  if (text == "#NUM!") return CellErrorCode::Num;
  if (text == "#REF!") return CellErrorCode::Ref;
  if (text == "#VALUE!") return CellErrorCode::Value;
  if (text == "#GETTING_DATA" || text == "#DATA!") return CellErrorCode::GettingData;
  return std::nullopt;
}

}  // namespace

// All strings lie end to end in one buffer, with one more offset than there are strings. Adding
// "ab" and "c" leaves the text "abc" and the offsets 0, 2, 3, so string 1 runs from 2 to 3. Empty
// and repeated strings are stored too, since cells refer to them by position.
void SharedStrings::add(std::string_view s) {
  if (offsets_.empty()) offsets_.push_back(0);
  text_.append(s);
  offsets_.push_back(text_.size());
}

void SharedStrings::clear() noexcept {
  text_.clear();
  offsets_.clear();
}

// Reads one reference into a 0-based row and column, ignoring "$" and letter case: "$B$12" gives
// row 11, column 1. Nothing is answered unless the whole text is a reference.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view ref) noexcept {
  size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  uint64_t col = 0;
  size_t letters = 0;
  while (i < ref.size()) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    // Columns count in base 26 with digits 1 to 26, so "AA" is 1 * 26 + 1 = 27, index 26. Six
    // letters reach at most 321,272,406, well within 32 bits.
    col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
    if (++letters > 6) return std::nullopt;
    ++i;
  }
  if (letters == 0) return std::nullopt;
  if (i < ref.size() && ref[i] == '$') ++i;
  uint64_t row = 0;
  size_t digits = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = row * 10 + static_cast<uint64_t>(ref[i] - '0');
    // Ten digits cannot overflow the 64-bit sum; the test against UINT32_MAX below then narrows
    // it.
    if (++digits > 10) return std::nullopt;
    ++i;
  }
  // Row 0 is refused because the 0-based result would wrap, and leftover characters, as in
  // "A1:B2", make the reference invalid.
  if (digits == 0 || i != ref.size() || row == 0 || row > UINT32_MAX || col > UINT32_MAX)
    return std::nullopt;
  return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(row - 1),
                                       static_cast<uint32_t>(col - 1)};
}

DateFormat classify_number_format(uint32_t id, std::optional<std::string_view> code) noexcept {
  // Without a custom code the id alone decides, and 46 is the one id answered as an elapsed time.
  if (!code) {
    if (id == 46) return {true, true};
    bool date = (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
                (id >= 50 && id <= 58);
    return {date, false};
  }
  // A custom code shows a date or time when a date or time letter stands outside quoted text,
  // escapes and brackets; "[h]", "[m]" or "[s]" (any repetition) make it an elapsed time.
  DateFormat out;
  // One letter is enough for a date: "yyyy-mm-dd" is one. In 0.00" days" the letters are quoted
  // and in [Red]0 they stand in brackets, so both stay numbers. The code [hh]:mm is a date and an
  // elapsed time.
  std::string_view s = *code;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      size_t close = s.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and what was found before it stands.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Each of these three takes the next character as its argument, so the "d" in 0\d is not a
      // date letter.
      ++i;
    } else if (c == '[') {
      size_t close = s.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inner = s.substr(i + 1, close - i - 1);
      // The bracket must repeat a single letter in either case: [Hh] counts as elapsed time, [hm]
      // does not. Setting bit 0x20 turns an upper-case letter into its lower-case form.
      if (!inner.empty() && std::all_of(inner.begin(), inner.end(), [&](char x) {
            return (x == 'h' || x == 'H' || x == 'm' || x == 'M' || x == 's' || x == 'S') &&
                   (x | 0x20) == (inner[0] | 0x20);
          })) {
        out.date = true;
        out.duration = true;
      }
      i = close;
    } else {
      char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') out.date = true;
    }
  }
  return out;
}

struct Workbook::Impl {
  // A view, not a copy: it stays valid only while the caller keeps the bytes.
  std::span<const uint8_t> bytes;
  std::optional<ZipArchive> archive;
  std::map<std::string, size_t, std::less<>> entries;  // lower-cased part name -> index
  std::vector<SheetInfo> sheets;
  bool date1904 = false;
  std::vector<DateFormat> xf_formats;  // by cellXfs index
  // Set by open when a relationship names the part; while it is empty, load_shared_strings uses
  // the usual name.
  std::string shared_strings_part;
  bool shared_loaded = false;
  SharedStrings shared;

  // The keys are lower-cased, so `part` must be as well. resolve_target and the fixed names in
  // this code see to that.
  std::optional<size_t> find(std::string_view part) const {
    auto it = entries.find(part);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  std::unique_ptr<EntrySource> open_stream(std::string_view part, size_t index,
                                           uint64_t cap) const {
    std::optional<uint64_t> declared = archive->declared_size(index);
    std::unique_ptr<ZipEntryReader> entry = archive->open_entry(index);
    if (!declared || !entry) {
      throw XlsxError(XlsxErrorKind::Malformed,
                      fmt::format("workbook part {} could not be opened", part));
    }
    // Refuses on the declared size before anything is inflated; EntrySource then holds the real
    // data to the same figure.
    if (*declared > cap) {
      throw XlsxError(
          XlsxErrorKind::PartTooLarge,
          fmt::format("workbook part {} holds more data than this reader will parse", part));
    }
    return std::make_unique<EntrySource>(std::move(entry), std::string(part), *declared, cap);
  }

  // A small part read whole (none when the archive lacks it).
  std::optional<std::string> read_small(std::string_view part) const {
    std::optional<size_t> index = find(part);
    if (!index) return std::nullopt;
    std::unique_ptr<EntrySource> source = open_stream(part, *index, MAX_PART_BYTES);
    std::string out;
    char chunk[16384];
    while (size_t n = source->read(chunk, sizeof chunk)) out.append(chunk, n);
    return out;
  }

  pugi::xml_document parse_small(std::string_view part, const std::string& text) const {
    pugi::xml_document doc;
    // pugixml drops document type nodes by default. The extra flag keeps them in the tree, so that
    // the loop below can find and refuse them. load_buffer copies the text, so the document does
    // not depend on `text` afterwards.
    pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
    if (!result) {
      throw XlsxError(
          XlsxErrorKind::Malformed,
          fmt::format("workbook part {} is not well-formed XML ({})", part, result.description()));
    }
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_doctype) {
        throw XlsxError(
            XlsxErrorKind::Malformed,
            fmt::format("workbook part {} declares a document type, which is not read here", part));
      }
    }
    return doc;
  }

  // Answers the relationships of `part` by Id, an empty `part` meaning those of the package root.
  // A missing relationships part gives an empty map, not an error, and when an Id is repeated the
  // last one counts.
  std::map<std::string, Relationship, std::less<>> read_rels(std::string_view part) const {
    std::map<std::string, Relationship, std::less<>> out;
    std::string rels_part = part.empty() ? std::string(kRootRels) : rels_part_of(part);
    std::optional<std::string> text = read_small(rels_part);
    if (!text) return out;
    pugi::xml_document doc = parse_small(rels_part, *text);
    for (pugi::xml_node root = doc.first_child(); root; root = root.next_sibling()) {
      if (root.type() != pugi::node_element) continue;
      for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local_of(r.name()) != "Relationship") continue;
        // An external target lies outside the archive, so resolving it to a part name would mean
        // nothing.
        if (lower_ascii(attr_local(r, "TargetMode").value()) == "external") continue;
        out.insert_or_assign(attr_local(r, "Id").value(),
                             Relationship{lower_ascii(attr_local(r, "Type").value()),
                                          resolve_target(part, attr_local(r, "Target").value())});
      }
    }
    return out;
  }

  void read_styles(std::string_view part) {
    std::optional<std::string> text = read_small(part);
    if (!text) return;
    pugi::xml_document doc = parse_small(part, *text);
    pugi::xml_node sheet = child_local(doc, "styleSheet");
    // The custom codes are gathered first, because each cell format below looks up its number
    // format id among them.
    std::map<uint32_t, std::string> codes;
    for (pugi::xml_node f = child_local(child_local(sheet, "numFmts"), "numFmt"); f;
         f = f.next_sibling()) {
      // next_sibling also steps onto comments and other elements, so each node is checked again.
      if (local_of(f.name()) != "numFmt") continue;
      codes[attr_local(f, "numFmtId").as_uint()] = attr_local(f, "formatCode").value();
    }
    for (pugi::xml_node x = child_local(child_local(sheet, "cellXfs"), "xf"); x;
         x = x.next_sibling()) {
      if (x.type() != pugi::node_element || local_of(x.name()) != "xf") continue;
      uint32_t id = attr_local(x, "numFmtId").as_uint();
      auto code = codes.find(id);
      // A custom code takes precedence over the meaning of its id. Each format is appended in file
      // order, since cells refer to it by position; leaving one out would shift all those after
      // it.
      xf_formats.push_back(classify_number_format(
          id, code == codes.end() ? std::nullopt : std::optional<std::string_view>(code->second)));
    }
  }

  void load_shared_strings();
  void stream_sheet(const SheetInfo& sheet, SheetVisitor& visitor);
};

// The moves and the destructor are defined here because Impl is complete at this point, as
// destroying it requires. A moved-from Workbook must not be asked for its sheets.
Workbook::Workbook(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

const std::vector<SheetInfo>& Workbook::sheets() const noexcept { return impl_->sheets; }
bool Workbook::date1904() const noexcept { return impl_->date1904; }

Workbook Workbook::open(std::span<const uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = bytes;
  impl->archive = ZipArchive::open(bytes);
  if (!impl->archive) throw XlsxError(XlsxErrorKind::NotZip, "workbook is not a ZIP archive");
  for (size_t i = 0; i < impl->archive->entry_count(); ++i) {
    std::optional<std::string> name = impl->archive->decoded_name(i);
    // A name that cannot be decoded is indexed under its stored bytes, so the entry can still be
    // found.
    std::string normal = normalize_entry_name(name ? *name : impl->archive->stored_name(i));
    // emplace keeps the first entry when two names become equal after normalisation; later ones
    // are ignored.
    impl->entries.emplace(std::string(strip_leading_slashes(normal)), i);
  }

  // Used when no root relationship names a main document. Otherwise the first match in Id order
  // wins, since read_rels answers a sorted map.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : impl->read_rels("")) {
    if (rel.type.ends_with("/officedocument")) {
      workbook_part = rel.target;
      break;
    }
  }
  if (workbook_part.ends_with(".bin")) {
    throw XlsxError(XlsxErrorKind::Unsupported,
                    "binary workbooks (.xlsb) are not read here; save the file as .xlsx or .csv");
  }
  std::optional<std::string> text = impl->read_small(workbook_part);
  if (!text) {
    throw XlsxError(XlsxErrorKind::MissingPart,
                    fmt::format("workbook has no workbook part ({})", workbook_part));
  }
  pugi::xml_document doc = impl->parse_small(workbook_part, *text);
  pugi::xml_node root = child_local(doc, "workbook");
  // Any missing element on the way gives a null attribute, which leaves the 1900 date system in
  // force.
  pugi::xml_attribute d1904 = attr_local(child_local(root, "workbookPr"), "date1904");
  impl->date1904 =
      d1904 && (std::string_view(d1904.value()) == "1" || lower_ascii(d1904.value()) == "true");

  auto rels = impl->read_rels(workbook_part);
  for (const auto& [id, rel] : rels) {
    // Styles are read now because every numeric cell needs them, while the shared strings part is
    // only noted and stays unread until load_shared_strings.
    if (rel.type.ends_with("/styles"))
      impl->read_styles(rel.target);
    else if (rel.type.ends_with("/sharedstrings"))
      impl->shared_strings_part = rel.target;
  }
  for (pugi::xml_node s = child_local(child_local(root, "sheets"), "sheet"); s;
       s = s.next_sibling()) {
    if (s.type() != pugi::node_element || local_of(s.name()) != "sheet") continue;
    SheetInfo info;
    info.name = s.attribute("name").value();
    // The sheet's "sheetId" does not match here: the whole local name has to be "id", as in
    // "r:id". A sheet without a matching relationship is still listed, so the positions used by
    // read_sheet hold, and its empty part is refused when it is streamed.
    auto rel = rels.find(std::string_view(attr_local(s, "id").value()));
    if (rel != rels.end()) {
      info.part = rel->second.target;
      const std::string& type = rel->second.type;
      if (type.ends_with("/chartsheet"))
        info.kind = SheetKind::Chartsheet;
      else if (type.ends_with("/dialogsheet"))
        info.kind = SheetKind::Dialogsheet;
      else if (type.ends_with("/xlmacrosheet") || type.ends_with("/macrosheet"))
        info.kind = SheetKind::Macrosheet;
    }
    impl->sheets.push_back(std::move(info));
  }
  return Workbook(std::move(impl));
}

const SharedStrings& Workbook::shared_strings() {
  if (!impl_->shared_loaded) impl_->load_shared_strings();
  return impl_->shared;
}

void Workbook::Impl::load_shared_strings() {
  // `shared_loaded` is set only at the end, so after a failed load the next call tries again;
  // clearing first drops what the failed attempt had added.
  shared.clear();
  std::string part =
      shared_strings_part.empty() ? std::string("xl/sharedstrings.xml") : shared_strings_part;
  std::optional<size_t> index = find(part);
  // A workbook without this part simply has an empty table. A cell that refers to it is refused
  // later, in deliver.
  if (index) {
    std::unique_ptr<EntrySource> source = open_stream(part, *index, MAX_SHARED_STRING_BYTES);
    try {
      XmlPullReader reader(*source);
      std::string item;
      bool in_si = false, in_t = false;
      // Counts open phonetic runs, whose text is a reading aid and not part of the string. The
      // texts of all other runs are joined, so "ab" and "c" in one item give "abc".
      int phonetic = 0;
      for (;;) {
        XmlPullReader::Event e = reader.next();
        if (e == XmlPullReader::Event::Eof) break;
        if (e == XmlPullReader::Event::Start) {
          std::string_view local = reader.local_name();
          if (local == "si") {
            in_si = true;
            item.clear();
          } else if (in_si && local == "rPh") {
            ++phonetic;
          } else if (in_si && local == "t" && phonetic == 0) {
            in_t = true;
          }
        } else if (e == XmlPullReader::Event::End) {
          std::string_view local = reader.local_name();
          if (local == "t") {
            in_t = false;
          } else if (local == "rPh") {
            if (phonetic > 0) --phonetic;
          } else if (local == "si" && in_si) {
            in_si = false;
            // Tested before adding, so exactly MAX_SHARED_STRINGS items are accepted.
            if (shared.size() >= MAX_SHARED_STRINGS) {
              throw XlsxError(XlsxErrorKind::PartTooLarge,
                              "workbook holds more shared strings than this reader will hold");
            }
            // Items with no text are added as well; skipping one would make every later index
            // point to the wrong string.
            shared.add(item);
          }
        } else if (e == XmlPullReader::Event::Text && in_t) {
          append_unescaped_ooxml(item, reader.text());
        }
      }
    } catch (const XmlError& e) {
      throw XlsxError(XlsxErrorKind::Malformed,
                      fmt::format("workbook part {} is not well-formed XML ({})", part, e.what()));
    }
  }
  shared_loaded = true;
}

namespace {

// Builds one cell's value from what its element held.
struct PendingCell {
  uint32_t style = 0;
  bool formula = false;
  // Set when the element is seen, even if it holds no text, so an inline string that is present
  // but empty differs from one that is absent.
  bool have_v = false;
  bool have_is = false;
  std::string v;
  std::string inline_text;
};

}  // namespace

void Workbook::Impl::stream_sheet(const SheetInfo& sheet, SheetVisitor& visitor) {
  std::optional<size_t> index = find(sheet.part);
  if (sheet.part.empty() || !index) {
    throw XlsxError(XlsxErrorKind::MissingPart,
                    fmt::format("workbook has no part for sheet {}", sheet.name));
  }
  std::unique_ptr<EntrySource> source = open_stream(sheet.part, *index, MAX_INFLATED_BYTES);
  auto malformed = [&](std::string_view what) {
    return XlsxError(XlsxErrorKind::Malformed, fmt::format("sheet {} {}", sheet.name, what));
  };
  auto cell_too_large = [&] {
    return XlsxError(
        XlsxErrorKind::CellTooLarge,
        fmt::format("sheet {} has a cell with more text than this reader will copy", sheet.name));
  };

  // The position given to rows and cells that carry no reference of their own: the next row, or
  // the column after the previous cell.
  uint32_t row = 0;
  bool have_row = false;
  uint32_t next_col = 0;
  bool in_cell = false, in_v = false, in_is = false, in_t = false, stop_merges = false;
  int phonetic = 0;
  uint32_t cell_row = 0, cell_col = 0;
  std::string type;
  PendingCell pending;

  // Called at the end of each cell, when its type, style and texts are complete. A cell with no
  // readable content keeps the default kind and is still reported. The answer is the visitor's:
  // false ends the sheet.
  auto deliver = [&]() -> bool {
    Cell cell;
    cell.formula = pending.formula;
    std::string_view v = pending.have_v ? std::string_view(pending.v) : std::string_view();
    if (type == "s") {
      std::string_view digits = trim(v);
      if (!digits.empty()) {
        uint32_t idx = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), idx);
        // The whole text must be digits, so an index such as "12x" is refused and not read as 12.
        if (ec != std::errc() || end != digits.data() + digits.size())
          throw malformed("has a shared string index that does not read");
        // Checked here so that a visitor only sees indices the table holds.
        if (idx >= shared.size())
          throw malformed("refers to a shared string the workbook does not hold");
        cell.kind = Cell::Kind::SharedString;
        cell.shared = idx;
      }
    } else if (type == "str") {
      cell.kind = Cell::Kind::String;
      // The inline buffer is free for a cell of this type, so it takes the decoded text.
      pending.inline_text.clear();
      append_unescaped_ooxml(pending.inline_text, v);
      cell.text = pending.inline_text;
    } else if (type == "inlineStr") {
      // The inline element wins over a plain value. Its text was decoded while it was read,
      // whereas the plain value is taken undecoded.
      if (pending.have_is) {
        cell.kind = Cell::Kind::String;
        cell.text = pending.inline_text;
      } else if (pending.have_v) {
        cell.kind = Cell::Kind::String;
        cell.text = v;
      }
    } else if (type == "b") {
      std::string_view b = trim(v);
      if (b == "1" || b == "true") {
        cell.kind = Cell::Kind::Bool;
        cell.boolean = true;
      } else if (b == "0" || b == "false") {
        cell.kind = Cell::Kind::Bool;
      } else if (!b.empty()) {
        throw malformed("has a boolean cell that does not read");
      }
    } else if (type == "e") {
      std::string_view code = trim(v);
      if (auto e = error_code(code)) {
        cell.kind = Cell::Kind::Error;
        cell.error = *e;
      } else if (!code.empty()) {
        cell.kind = Cell::Kind::String;  // an error code this reader does not know, as its text
        cell.text = code;
      }
    } else if (type == "d") {
      // The date is passed on as text; its form is not checked.
      if (!trim(v).empty()) {
        cell.kind = Cell::Kind::DateTimeIso;
        cell.text = trim(v);
      }
    } else if (type.empty() || type == "n") {
      std::string_view num = trim(v);
      if (!num.empty()) {
        double x = 0;
        auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), x);
        // from_chars leaves `x` untouched when the number is out of range, so strtod settles it:
        // "1e400" becomes infinity and "1e-400" becomes 0.
        if (ec == std::errc::result_out_of_range) {
          x = std::strtod(std::string(num).c_str(), nullptr);
        } else if (ec != std::errc() || end != num.data() + num.size()) {
          throw malformed("has a number that does not read");
        }
        // A style number beyond the table, or a workbook without styles, leaves a plain number.
        DateFormat fmt =
            pending.style < xf_formats.size() ? xf_formats[pending.style] : DateFormat{};
        if (fmt.date) {
          cell.kind = Cell::Kind::DateTime;
          cell.duration = fmt.duration;
          cell.date1904 = date1904;
        } else {
          cell.kind = Cell::Kind::Float;
        }
        cell.number = x;
      }
    } else {
      throw malformed(fmt::format("has a cell of unknown type {}", type.substr(0, 16)));
    }
    return visitor.cell(cell_row, cell_col, cell);
  };

  try {
    XmlPullReader reader(*source);
    for (;;) {
      XmlPullReader::Event e = reader.next();
      if (e == XmlPullReader::Event::Eof) break;
      if (e == XmlPullReader::Event::Text) {
        // Kept as written because the type decides later whether escapes count; deliver decodes it
        // for "str" cells only.
        if (in_v)
          pending.v.append(reader.text());
        else if (in_t)
          append_unescaped_ooxml(pending.inline_text, reader.text());
        // One cell's text is held whole: no more than the workbook may copy in all.
        if (pending.v.size() > CELL_TEXT_BUDGET || pending.inline_text.size() > CELL_TEXT_BUDGET)
          throw cell_too_large();
        continue;
      }
      std::string_view local = reader.local_name();
      if (e == XmlPullReader::Event::Start) {
        if (in_cell) {
          if (local == "v") {
            in_v = true;
            pending.have_v = true;
          } else if (local == "f") {
            // Only the presence of a formula is noted. Its text is dropped, since neither text
            // flag is set inside it.
            pending.formula = true;
          } else if (local == "is") {
            in_is = true;
            pending.have_is = true;
          } else if (in_is && local == "rPh") {
            ++phonetic;
          } else if (in_is && local == "t" && phonetic == 0) {
            in_t = true;
          }
        } else if (local == "c") {
          bool found = false;
          std::string_view ref = reader.attribute("r", found);
          if (found) {
            auto pos = parse_cell_reference(ref);
            if (!pos)
              throw malformed(fmt::format("has an invalid cell reference {}", ref.substr(0, 32)));
            // A given reference overrides the running position without moving `row`. After "B3" a
            // cell without a reference lands in column C, because next_col is then 2.
            cell_row = pos->first;
            cell_col = pos->second;
          } else {
            cell_row = have_row ? row : 0;
            cell_col = next_col;
          }
          next_col = cell_col + 1;
          // Copied because deliver needs it at the cell's end, long after the reader has moved on.
          type.assign(reader.attribute("t", found));
          std::string_view style = reader.attribute("s", found);
          pending.style = 0;
          // A style that does not read leaves 0, the first cell format.
          if (found) std::from_chars(style.data(), style.data() + style.size(), pending.style);
          // One PendingCell serves the whole sheet, so every field has to be reset here or the
          // last cell's content would leak into this one.
          pending.formula = pending.have_v = pending.have_is = false;
          pending.v.clear();
          pending.inline_text.clear();
          in_cell = true;
        } else if (local == "row") {
          bool found = false;
          std::string_view r = reader.attribute("r", found);
          uint32_t number = 0;
          if (found) {
            auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), number);
            // Zero would wrap in the subtraction below. Rows that run backwards are accepted here;
            // their order is left to the visitor, and account_sheet_cell refuses it.
            if (ec != std::errc() || end != r.data() + r.size() || number == 0)
              throw malformed("has a row number that does not read");
            row = number - 1;
          } else {
            row = have_row ? row + 1 : 0;
          }
          have_row = true;
          next_col = 0;
        } else if (local == "mergeCell" && !stop_merges) {
          bool found = false;
          std::string_view ref = reader.attribute("ref", found);
          // Without a colon the range is a single cell, with both corners the same. A range that
          // does not parse is skipped without an error.
          size_t colon = ref.find(':');
          auto a = parse_cell_reference(ref.substr(0, colon));
          auto b =
              colon == std::string_view::npos ? a : parse_cell_reference(ref.substr(colon + 1));
          if (a && b) {
            MergedRange m{a->first, a->second, b->first, b->second};
            if (!visitor.merged(m)) stop_merges = true;
          }
        }
      } else {  // End
        // Outside a cell no end tag matters, since rows are followed by their start tags alone.
        if (!in_cell) continue;
        if (local == "v")
          in_v = false;
        else if (local == "t")
          in_t = false;
        else if (local == "rPh" && phonetic > 0)
          --phonetic;
        else if (local == "is")
          in_is = false;
        else if (local == "c") {
          // All flags go down before delivery, so an element left open in this cell cannot collect
          // text for the next.
          in_cell = in_v = in_is = in_t = false;
          phonetic = 0;
          // Ends the whole sheet, including any merged ranges that come later in it.
          if (!deliver()) return;
        }
      }
    }
  } catch (const XmlError& e) {
    // A value longer than the reader's window is more text than any cell may hold.
    const auto* too_long = dynamic_cast<const XmlTokenTooLong*>(&e);
    // Only an overlong text inside a value counts as a cell that is too large, which
    // scan_sheet_cells answers as Refusal::CellText. Any other overlong token is reported as
    // malformed XML.
    if (too_long && too_long->text() && (in_v || in_t)) throw cell_too_large();
    throw XlsxError(
        XlsxErrorKind::Malformed,
        fmt::format("workbook part {} is not well-formed XML ({})", sheet.part, e.what()));
  }
}

void Workbook::read_sheet(size_t index, SheetVisitor& visitor) {
  if (index >= impl_->sheets.size()) {
    throw XlsxError(XlsxErrorKind::NoSuchSheet, fmt::format("workbook has no sheet {}", index));
  }
  const SheetInfo& sheet = impl_->sheets[index];
  if (sheet.kind != SheetKind::Worksheet) {
    throw XlsxError(XlsxErrorKind::NotWorksheet,
                    fmt::format("sheet {} is not a worksheet", sheet.name));
  }
  // Needed even if the visitor never asks for the strings: deliver checks indices against the
  // table, and with an unloaded one it would refuse every shared string cell.
  if (!impl_->shared_loaded) impl_->load_shared_strings();
  impl_->stream_sheet(sheet, visitor);
}

}  // namespace norva::processing::xlsx
