// Counting pages and cutting page ranges.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include "norva-quarn/src/qpdf.hpp"

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using testing::Bytes;

// Checks count_pages() and split_range() without PDFium, on PDFs built in memory. The builders
// below write a file, sometimes patching bytes in place at equal length so that cross-reference
// offsets stay right; split_range() cuts it, and the result is reopened to compare its text,
// header, encryption and remaining objects. Ranges passed to split_range() count pages from 0,
// while the page texts count from 1, so index 1 yields "Page 2".
class PagesTest : public ::testing::Test {
 protected:
  testing::Contexts contexts;
  Context ctx = contexts.without_pdfium();
  Bytes three = testing::text_pdf(3);
};

// Gives the text page_strings() reports for page n, counted from 1, with "|" between the page's
// two lines.
std::string page_line(int n) {
  return "Page " + std::to_string(n) + " of the loan file|Member statement line two";
}

TEST_F(PagesTest, CountsThePageMap) {
  EXPECT_EQ(count_pages(three, ctx), 3u);
  // Counting accepts a file without pages and gives 0, whereas splitting the same file is refused
  // in SplitRefusals.
  EXPECT_EQ(count_pages(testing::PdfBuilder().write(), ctx), 0u);
  EXPECT_EQ(count_pages(testing::inherited_pdf(), ctx), 2u);
}

TEST_F(PagesTest, SplitRangesWithTheirClampingRules) {
  struct Case {
    uint32_t first, last;
    std::vector<int> pages;
  };
  // With three pages the last index is 2. A range of 1..99 is clamped to 1..2 and gives pages 2
  // and 3; 2..0 has its end raised to its start and gives page 3 alone.
  for (const Case& c :
       {Case{0, 0, {1}}, Case{1, 99, {2, 3}}, Case{2, 0, {3}}, Case{0, 2, {1, 2, 3}}}) {
    const Bytes out = split_range(three, c.first, c.last, ctx);
    std::vector<std::string> expected;
    for (int n : c.pages) expected.push_back(page_line(n));
    EXPECT_EQ(testing::page_strings(out), expected) << c.first << ".." << c.last;
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "%PDF-1.3");
  }
}

TEST_F(PagesTest, SplitRefusals) {
  // Only the end of a range is clamped: a start of 3 is one past the last index and is refused.
  // The same start on an empty file reports zero pages instead, so that check takes precedence.
  const std::pair<Bytes, std::string> cases[] = {
      {three, "PDF parse error: requested startPage=3 exceeds source page count 3"},
      {testing::PdfBuilder().write(), "PDF parse error: document has zero pages"},
  };
  for (const auto& [pdf, message] : cases) {
    try {
      split_range(pdf, 3, 5, ctx);
      ADD_FAILURE() << "split";
    } catch (const QuarnError& e) {
      EXPECT_EQ(e.kind(), QuarnErrorKind::Parse);
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(PagesTest, LeftOutPagesAreNotWritten) {
  const Bytes ten = testing::text_pdf(10);
  const Bytes one = split_range(ten, 4, 4, ctx);
  QPDF in, out;
  testing::pages_of(in, ten);
  testing::pages_of(out, one);
  EXPECT_EQ(testing::page_strings(one), std::vector<std::string>{page_line(5)});
  // Catalog, page tree, one page with its content, the shared font.
  EXPECT_EQ(out.getObjectCount(), 5u);
  EXPECT_LT(out.getObjectCount(), in.getObjectCount());
}

TEST_F(PagesTest, KeptPagesKeepWhatTheyInherited) {
  const Bytes out = split_range(testing::inherited_pdf(), 1, 1, ctx);
  QPDF q;
  std::vector<QPDFObjectHandle> pages = testing::pages_of(q, out);
  ASSERT_EQ(pages.size(), 1u);
  // getKey() reads the page's own dictionary and does not climb to /Parent, so the box and
  // resources must be on the page itself.
  EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 595 842 ]");
  EXPECT_TRUE(pages[0].getKey("/Resources").getKey("/Font").isDictionary());
}

TEST_F(PagesTest, AsciiHeaderCommentGetsTheBinaryMarker) {
  const Bytes ascii = testing::with_header_comment(three, "abcd");
  const Bytes out = split_range(ascii, 0, 0, ctx);
  // Fifteen bytes cover the header line (9) and the marker line: "%", four bytes and a line break
  // (6).
  const std::string head(out.begin(), out.begin() + 15);
  EXPECT_EQ(head, std::string("%PDF-1.3\n%\xBB\xAD\xC0\xDE\n"));
  // A binary comment stays binary.
  const Bytes kept = split_range(three, 0, 0, ctx);
  // Offset 9 is the start of the second line, just after "%PDF-1.3" and its line break.
  EXPECT_EQ(std::string(kept.begin() + 9, kept.begin() + 15),
            std::string(three.begin() + 9, three.begin() + 15));
}

// A copy of `pdf` whose encryption dictionary has `from` replaced by `to` (same length).
Bytes with_encryption_entry(const Bytes& pdf, const std::string& from, const std::string& to) {
  std::string text = testing::as_string(pdf);
  const size_t filter = text.find("/Filter /Standard");
  // Going back from the filter to the start of its object lets the search also find entries
  // written before /Filter.
  const size_t begin = text.rfind(" obj", filter);
  const size_t at = text.find(from, begin);
  // The entry must lie before the end of that same object, and the lengths must match, or every
  // later object would move away from its cross-reference offset. Throwing stops a test from
  // running on a file that was never patched.
  if (filter == std::string::npos || at == std::string::npos || at > text.find("endobj", filter) ||
      from.size() != to.size())
    throw std::runtime_error("no " + from + " in the encryption dictionary");
  text.replace(at, from.size(), to);
  return testing::as_bytes(text);
}

// Three text pages, written with the writer's settings that `set` chooses.
Bytes three_pages_written(const std::function<void(QPDFWriter&)>& set) {
  testing::PdfBuilder b;
  for (int i = 1; i <= 3; ++i)
    b.add_text_page("Page " + std::to_string(i) + " of the loan file\nMember statement line two");
  QPDFWriter w(b.pdf());
  w.setOutputMemory();
  // The fixed ID makes the files repeatable and, unlike the deterministic ID in linked_pdf(), can
  // be combined with encryption.
  w.setStaticID(true);
  set(w);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

// Three text pages with RC4 (revision 3) or AES-128 (revision 4) encryption and an empty user
// password.
Bytes encrypted_three(bool aes) {
  return three_pages_written([&](QPDFWriter& w) {
    // The last two arguments of the revision 4 call encrypt the metadata and select AES. Both
    // branches grant every permission, and the empty user password lets the file open without one.
    if (aes)
      w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                          qpdf_r3p_full, true, true);
    else
      w.setR3EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                          qpdf_r3p_full);
  });
}

TEST_F(PagesTest, SplitOfAMalformedKeyLengthIsWrittenDecrypted) {
  struct Case {
    bool aes;
    // Written with three characters, padded with spaces if shorter, because it overwrites "128" in
    // place.
    std::string length;  // the encryption dictionary's /Length
    bool stays_encrypted;
  };
  // The "128" cases replace the value by itself and serve as controls. For RC4, 5 is below the
  // 40-bit minimum and 129 is no multiple of 8; 40 is a valid RC4 length but not one for AES-128.
  for (const Case& c :
       {Case{false, "128", true}, Case{false, "5  ", false}, Case{false, "129", false},
        Case{true, "128", true}, Case{true, "40 ", false}}) {
    const Bytes pdf =
        with_encryption_entry(encrypted_three(c.aes), "/Length 128", "/Length " + c.length);
    const Bytes out = split_range(pdf, 1, 1, ctx);
    // The text must come out right in every case, so a malformed length does not stop the input
    // from being decrypted.
    EXPECT_EQ(testing::page_strings(out), std::vector<std::string>{page_line(2)}) << c.length;
    QPDF q;
    testing::pages_of(q, out);
    EXPECT_EQ(q.isEncrypted(), c.stays_encrypted) << c.length;
    EXPECT_FALSE(q.anyWarnings()) << c.length;
  }
}

// A one-page file whose header is "%PDF-1.4", a line break and `comment` (written as given).
Bytes with_header(const std::string& comment) {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Marked page) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // The comment goes in before any offset is recorded, so the table is right whatever its length.
  std::string text = "%PDF-1.4\n" + comment;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  // The 6 counts the free entry 0 and the five objects; it and /Size must change if an object is
  // added.
  text += "xref\n0 6\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, "n", a space
  // and a line break.
  for (size_t o : offsets) text += fmt::format("{:010} 00000 n \n", o);
  text += fmt::format("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  return testing::as_bytes(text);
}

TEST_F(PagesTest, SplitKeepsAProperOrEmptyMarkerAndReplacesAnAsciiOne) {
  // A marker is kept if all bytes after "%" are non-ASCII, even a single one, or if there are
  // none. One ASCII byte among them, such as the space in the last case, gets the whole line
  // replaced. A carriage return belongs to the line ending and is not kept.
  const std::pair<std::string, std::string> cases[] = {
      // the input's second line, the output's second line
      {"%\xE2\xE3\xCF\xD3\n", "%\xE2\xE3\xCF\xD3"},
      {"%\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\n", "%\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5"},
      {"%\x80\r\n", "%\x80"},
      {"%\n", "%"},
      {"", ""},  // no comment line at all
      {"%ascii text\n", "%\xBB\xAD\xC0\xDE"},
      {"%\xE2\xE3 \xCF\n", "%\xBB\xAD\xC0\xDE"},
  };
  for (const auto& [comment, expected] : cases) {
    const Bytes out = split_range(with_header(comment), 0, 0, ctx);
    const std::string text = testing::as_string(out);
    ASSERT_TRUE(text.starts_with("%PDF-1.4\n")) << comment;
    // The second line runs from offset 9 to the next line break. For the input without a comment
    // that break is at 9 itself, so the length is 0 and the output has a blank line there.
    EXPECT_EQ(text.substr(9, text.find('\n', 9) - 9), expected) << comment;
    // The output reads strictly: every offset still points at its object.
    const Document doc = parse_document(out);
    EXPECT_EQ(doc.page_count(), 1u);
    EXPECT_EQ(testing::page_strings(out), std::vector<std::string>{"Marked page"});
  }
}

// Four pages that lead to each other every way a loan file's producer links them: one resource
// dictionary shared by all pages naming every page's picture, an outline and named destinations
// for each page, a structure tree over all pages, a link on page 1 to page 3, and a form whose
// fields have widgets on several pages ("applicant" with kids "name" on page 1 and "income" on
// page 3; "shared" with widgets on pages 1 and 4). Page N draws "Page N text" and its picture
// ImN, whose samples are the text "picture N " repeated; nothing is compressed, and the objects
// are written into object streams.
Bytes linked_pdf() {
  testing::PdfBuilder b;
  QPDF& q = b.pdf();
  auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
  // Made indirect so that all four pages refer to one dictionary, which leads from any page to
  // every picture.
  QPDFObjectHandle resources = q.makeIndirectObject(parse(
      "<< /XObject << >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      ">>"));
  std::vector<QPDFObjectHandle> pages;
  for (int n = 1; n <= 4; ++n) {
    // A picture has 3 * 20 * 20 = 1200 bytes of samples, which "picture 1 " with its 10 characters
    // fills in exactly 120 repeats.
    std::string samples;
    while (samples.size() < 3 * 20 * 20) samples += "picture " + std::to_string(n) + " ";
    samples.resize(3 * 20 * 20);
    resources.getKey("/XObject")
        .replaceKey("/Im" + std::to_string(n),
                    b.raw_image(samples, 20, 20, "/DeviceRGB", 8, false));
    QPDFObjectHandle page =
        q.makeIndirectObject(parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    // The content draws only the page's own picture, so what a page uses is narrower than what its
    // resources name.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                     &q, fmt::format("q 20 0 0 20 0 0 cm /Im{} Do Q BT "
                                                     "/F1 12 Tf 72 720 Td (Page {} text) "
                                                     "Tj ET",
                                                     n, n)));
    // The handle returned by add_page() is kept, since the destinations, structure elements and
    // annotations below point to pages through it.
    pages.push_back(b.add_page(page));
  }
  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle outlines = q.makeIndirectObject(parse("<< /Type /Outlines >>"));
  QPDFObjectHandle names = parse("<< /Names [] >>");
  QPDFObjectHandle struct_root = q.makeIndirectObject(parse("<< /Type /StructTreeRoot /K [] >>"));
  for (int n = 0; n < 4; ++n) {
    QPDFObjectHandle dest =
        QPDFObjectHandle::newArray({pages[n], QPDFObjectHandle::newName("/Fit")});
    QPDFObjectHandle item = q.makeIndirectObject(parse("<< /Title (Section) >>"));
    item.replaceKey("/Parent", outlines);
    item.replaceKey("/Dest", dest);
    if (n == 0) outlines.replaceKey("/First", item);
    outlines.replaceKey("/Last", item);
    // A name tree holds key and value in turn with its keys sorted, which "page0" to "page3" are
    // when added in this order.
    names.getKey("/Names").appendItem(QPDFObjectHandle::newString("page" + std::to_string(n)));
    names.getKey("/Names").appendItem(dest);
    QPDFObjectHandle element = q.makeIndirectObject(parse("<< /Type /StructElem /S /P /K 0 >>"));
    element.replaceKey("/P", struct_root);
    // Each element names its page, so following the structure tree from the catalog would reach
    // all four pages.
    element.replaceKey("/Pg", pages[n]);
    struct_root.getKey("/K").appendItem(element);
  }
  root.replaceKey("/Outlines", outlines);
  root.replaceKey("/Names", parse("<< >>"));
  root.getKey("/Names").replaceKey("/Dests", names);
  root.replaceKey("/StructTreeRoot", struct_root);

  // Takes the page number from 1, sets the link back to the page and creates /Annots on first use.
  // The annotation is returned so that widget() can pass it on to be joined to a field.
  auto annotate = [&](int page, QPDFObjectHandle annot) {
    annot.replaceKey("/P", pages[page - 1]);
    if (!pages[page - 1].hasKey("/Annots"))
      pages[page - 1].replaceKey("/Annots", QPDFObjectHandle::newArray());
    pages[page - 1].getKey("/Annots").appendItem(annot);
    return annot;
  };
  QPDFObjectHandle link = q.makeIndirectObject(
      parse("<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Border [0 0 0] >>"));
  // This makes page 3 reachable straight from page 1, by an annotation that a split of page 1
  // keeps.
  link.replaceKey("/Dest",
                  QPDFObjectHandle::newArray({pages[2], QPDFObjectHandle::newName("/Fit")}));
  annotate(1, link);
  // With `fields` given, the widget and its form field are one dictionary. The two "shared"
  // widgets pass none and take their name and value from the parent.
  auto widget = [&](int page, const std::string& fields) {
    return annotate(
        page, q.makeIndirectObject(parse(
                  "<< /Type /Annot /Subtype /Widget /Rect [100 100 300 120] " + fields + " >>")));
  };
  QPDFObjectHandle applicant = q.makeIndirectObject(parse("<< /T (applicant) >>"));
  QPDFObjectHandle name = widget(1, "/FT /Tx /T (name) /V (Alice Member)");
  QPDFObjectHandle income = widget(3, "/FT /Tx /T (income) /V (98765 a year)");
  QPDFObjectHandle shared = q.makeIndirectObject(parse("<< /FT /Tx /T (shared) /V (both) >>"));
  QPDFObjectHandle shared1 = widget(1, "");
  QPDFObjectHandle shared4 = widget(4, "");
  // Field trees are linked both ways: /Parent leads up from a widget to its field, and /Kids leads
  // down to widgets on other pages.
  for (QPDFObjectHandle kid : {name, income}) kid.replaceKey("/Parent", applicant);
  for (QPDFObjectHandle kid : {shared1, shared4}) kid.replaceKey("/Parent", shared);
  applicant.replaceKey("/Kids", QPDFObjectHandle::newArray({name, income}));
  shared.replaceKey("/Kids", QPDFObjectHandle::newArray({shared1, shared4}));
  root.replaceKey("/AcroForm", parse("<< /DA (/Helv 0 Tf 0 g) >>"));
  root.getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({applicant, shared}));

  QPDFWriter w(q);
  w.setOutputMemory();
  w.setDeterministicID(true);
  w.setCompressStreams(false);
  w.setObjectStreamMode(qpdf_o_generate);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

// Every stream's data and every string of a file, each object as the reader reads it.
std::string everything_in(QPDF& q) {
  std::string all;
  for (QPDFObjectHandle obj : q.getAllObjects()) {
    if (obj.isStream()) {
      // Decoding at this level undoes every filter qpdf supports, so a text cannot be missed
      // because its stream is compressed.
      std::shared_ptr<Buffer> data = obj.getStreamData(qpdf_dl_all);
      all.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      // The data is already added, so the dictionary takes the stream's place and its entries are
      // printed too. References inside an object stay references, and each target is added on its
      // own turn.
      obj = obj.getDict();
    }
    all += obj.unparseResolved();
    all += '\n';
  }
  return all;
}

TEST_F(PagesTest, ASplitHoldsOnlyWhatItsPagesReach) {
  const Bytes source = linked_pdf();
  {
    // Searching the source first matters because the checks for absence below would also pass on a
    // fixture that never held these texts.
    QPDF in;
    testing::pages_of(in, source);
    const std::string all = everything_in(in);
    ASSERT_NE(all.find("Page 3 text"), std::string::npos);  // the fixture holds what is looked for
    ASSERT_NE(all.find("picture 3"), std::string::npos);
    ASSERT_NE(all.find("98765 a year"), std::string::npos);
  }
  const Bytes one = split_range(source, 0, 0, ctx);
  QPDF out;
  std::vector<QPDFObjectHandle> pages = testing::pages_of(out, one);
  ASSERT_EQ(pages.size(), 1u);
  const std::string all = everything_in(out);
  EXPECT_NE(all.find("Page 1 text"), std::string::npos);
  EXPECT_NE(all.find("picture 1"), std::string::npos);
  for (int n : {2, 3, 4}) {
    EXPECT_EQ(all.find(fmt::format("Page {} text", n)), std::string::npos) << n;
    EXPECT_EQ(all.find(fmt::format("picture {}", n)), std::string::npos) << n;
  }
  // No other page, tree or catalog object is written, and no field of another page.
  int page_objects = 0;
  // This goes through the objects in the file rather than the page tree, so a page left behind
  // outside the tree would be counted as well.
  for (QPDFObjectHandle obj : out.getAllObjects())
    if (obj.isDictionary() && obj.getKey("/Type").isNameAndEquals("/Page")) ++page_objects;
  EXPECT_EQ(page_objects, 1);
  EXPECT_EQ(all.find("98765 a year"), std::string::npos);
  EXPECT_FALSE(out.getRoot().hasKey("/Outlines"));
  EXPECT_FALSE(out.getRoot().hasKey("/StructTreeRoot"));
  // The page keeps its own form fields, under the fields above them, and its link.
  QPDFObjectHandle fields = out.getRoot().getKey("/AcroForm").getKey("/Fields");
  // Both top-level fields have a widget on page 1, so both stay, in their old order.
  ASSERT_EQ(fields.getArrayNItems(), 2);
  EXPECT_EQ(fields.getArrayItem(0).getKey("/T").getUTF8Value(), "applicant");
  // Each field had two kids and keeps one: "income" on page 3 and the second "shared" widget on
  // page 4 are gone.
  EXPECT_EQ(fields.getArrayItem(0).getKey("/Kids").getArrayNItems(), 1);
  EXPECT_EQ(fields.getArrayItem(1).getKey("/Kids").getArrayNItems(), 1);
  EXPECT_NE(all.find("Alice Member"), std::string::npos);
  // The three are the link, "name" and the first "shared" widget. The link stays although its
  // target, page 3, is not in the output.
  EXPECT_EQ(pages[0].getKey("/Annots").getArrayNItems(), 3);
  // The dictionary shared by the source's pages names four pictures; the copy keeps only the one
  // page 1 draws.
  EXPECT_EQ(pages[0].getKey("/Resources").getKey("/XObject").getKeys(),
            std::set<std::string>{"/Im1"});
}

// The bytes of `pdf` with the version on its header line replaced (the same length).
Bytes with_version(Bytes pdf, const std::string& version) {
  // The version starts at offset 5, after "%PDF-". It is overwritten in place, so it needs three
  // characters to keep all offsets valid.
  std::copy(version.begin(), version.end(), pdf.begin() + 5);
  return pdf;
}

TEST_F(PagesTest, SplitKeepsTheHeaderVersionAndTheMarkerBehindLeadingJunk) {
  // Files whose header names a lower version than the writer would: RC4 of revision 2 (the
  // writer's 1.3), AES-256 (1.7) and object streams (1.5).
  struct Case {
    Bytes pdf;
    std::string version;
    bool encrypted;
  };
  // The first three files are patched to a lower version after writing; the last keeps the
  // writer's own 1.3 as a control.
  const Case cases[] = {
      {with_version(three_pages_written([](QPDFWriter& w) {
                      w.setR2EncryptionParametersInsecure("", "owner", true, true, true, true);
                    }),
                    "1.2"),
       "1.2", true},
      {with_version(three_pages_written([](QPDFWriter& w) {
                      w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true,
                                                  qpdf_r3p_full, true);
                    }),
                    "1.4"),
       "1.4", true},
      {with_version(
           three_pages_written([](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); }),
           "1.4"),
       "1.4", false},
      {three_pages_written([](QPDFWriter&) {}), "1.3", false},
  };
  for (const Case& c : cases) {
    const Bytes out = split_range(c.pdf, 1, 1, ctx);
    // The input's version is kept even where the encryption or the object streams would make the
    // writer choose a higher one.
    EXPECT_EQ(testing::as_string(out).substr(0, 8), "%PDF-" + c.version);
    EXPECT_EQ(testing::page_strings(out), std::vector<std::string>{page_line(2)}) << c.version;
    QPDF q;
    testing::pages_of(q, out);
    // Files whose encryption dictionary is well formed stay encrypted after a split, unlike those
    // with a malformed key length above.
    EXPECT_EQ(q.isEncrypted(), c.encrypted) << c.version;
  }

  // Junk before the header: the marker is the line after the header, kept as it is.
  const Bytes junk = testing::as_bytes("Leading junk of a mail gateway\n" +
                                       testing::as_string(with_header("%\xE2\xE3\xCF\xD3\n")));
  // The junk line is 31 bytes long, so every offset in the file is 31 too low from the start of
  // the bytes and right only when counted from the header.
  const std::string text = testing::as_string(split_range(junk, 0, 0, ctx));
  // The output begins with the header itself: the junk is dropped, and the 9 bytes of header line
  // are followed by the 6 of the marker line.
  EXPECT_EQ(text.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_EQ(testing::page_strings(testing::as_bytes(text)),
            std::vector<std::string>{"Marked page"});
}

}  // namespace
}  // namespace norva::quarn
