/*
 * Pins down which archives check_workbook_archive() refuses, and with which Refusal, before a
 * workbook is read. Most tests build a small package in memory, change one property and compare
 * the answer, where nullopt means no objection. Limits are probed from both sides where possible,
 * so that a shifted boundary shows up. A few tests call the helpers for characters, relationships
 * and tag lengths directly.
 */
#include "norva-processing/src/xlsx/archive_check.hpp"

#include <gtest/gtest.h>

#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::processing::xlsx {
namespace {

using testing::Bytes;
using testing::Entry;
using testing::make_xlsx;
using testing::sheet_xml;
using testing::zip_of;

std::optional<Refusal> check(const Bytes& b) { return check_workbook_archive(b); }

// The accepted baseline: one sheet with one cell. Tests vary it through the options, so a refusal
// can be put down to the part they changed.
Bytes plain_workbook(testing::PackageOptions options = {}) {
  return make_xlsx({{"Sheet1", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}}, options);
}

TEST(ArchiveCheck, PassesAnOrdinaryWorkbookAndAnythingThatIsNotAZip) {
  EXPECT_EQ(check(plain_workbook()), std::nullopt);
  // No refusal does not mean that the input is a workbook: plain text and empty input pass here as
  // well.
  EXPECT_EQ(check(testing::bytes_of("name,amount\nA,1\n")), std::nullopt);
  EXPECT_EQ(check({}), std::nullopt);
}

TEST(ArchiveCheck, RefusesCompoundFilesAndOpenDocumentFiles) {
  // Only the signature and four zero bytes, with no readable content behind them, so the leading
  // bytes alone must be enough for the answer.
  Bytes cfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0};
  EXPECT_EQ(check(cfb), Refusal::Legacy);
  EXPECT_EQ(refusal_text(Refusal::Legacy),
            "legacy .xls and password-protected workbooks are not read here; save the file as an "
            "unprotected .xlsx "
            "or as .csv");

  auto ods = zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
                     {"META-INF/manifest.xml", "<manifest/>"}});
  EXPECT_EQ(check(ods), Refusal::OpenDocument);
  // Media type matching ignores case and covers OpenDocument text as well as spreadsheets.
  auto odt_upper = zip_of({{"mimetype", "APPLICATION/VND.OASIS.OPENDOCUMENT.TEXT", true}});
  EXPECT_EQ(check(odt_upper), Refusal::OpenDocument);
  // There is no mimetype entry here, so the content file alone must give the format away, even
  // with a capital in its name.
  auto content_only = zip_of({{"Content.xml", "<office:document-content/>"}});
  EXPECT_EQ(check(content_only), Refusal::OpenDocument);
  // A mimetype that is only the beginning of the OpenDocument one must not match.
  auto short_mimetype = zip_of({{"mimetype", "application/vnd", true}});
  EXPECT_EQ(check(short_mimetype), std::nullopt);
  EXPECT_EQ(refusal_text(Refusal::OpenDocument),
            "OpenDocument (.ods) spreadsheets are not read here; save the file as .xlsx or .csv");
}

TEST(ArchiveCheck, JudgesDeclaredSizesBeforeInflatingAnything) {
  // The sheet's data is tiny; only its declaration changes. Nothing is inflated to judge it.
  struct Case {
    std::vector<uint32_t> declared;
    std::optional<Refusal> expected;
  };
  // The limit is 256 MiB, or 268,435,456 bytes, and reaching it exactly is allowed. It applies to
  // the sum: two entries of 134,217,729 declare 268,435,458 and are refused, though each is far
  // below the limit, while two of 134,217,728 land right on it.
  for (const Case& c : std::vector<Case>{{{268'435'456}, std::nullopt},
                                         {{268'435'457}, Refusal::DeclaresTooMuch},
                                         {{134'217'729, 134'217'729}, Refusal::DeclaresTooMuch},
                                         {{134'217'728, 134'217'728}, std::nullopt}}) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < c.declared.size(); ++i)
      entries.push_back({fmt::format("xl/worksheets/s{}.xml", i), "<x/>"});
    Bytes zip = zip_of(entries);
    for (size_t i = 0; i < c.declared.size(); ++i) {
      testing::patch_declared_size(zip, fmt::format("xl/worksheets/s{}.xml", i), c.declared[i]);
    }
    EXPECT_EQ(check(zip), c.expected) << c.declared.size() << " entries, first " << c.declared[0];
  }
  EXPECT_EQ(refusal_text(Refusal::DeclaresTooMuch),
            "workbook declares more data than this reader will inflate");
}

// Builds an element of exactly `size` bytes by filling it with spaces: for "a:theme" and 4,000,000
// the tags take 9 and 10 bytes and 3,999,981 spaces go between. `size` must be at least the length
// of both tags, or the subtraction wraps around.
std::string padded_xml(std::string_view root, size_t size) {
  std::string head = fmt::format("<{}>", root), tail = fmt::format("</{}>", root);
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST(ArchiveCheck, CapsEveryPartReadWholeAndTheirTotal) {
  testing::PackageOptions at_cap;
  at_cap.styles = padded_xml("styleSheet", MAX_PART_BYTES);
  EXPECT_EQ(check(plain_workbook(at_cap)), std::nullopt);

  // A single byte over the cap turns the answer, so the cap itself is inclusive.
  testing::PackageOptions over_cap;
  over_cap.styles = padded_xml("styleSheet", MAX_PART_BYTES + 1);
  EXPECT_EQ(check(plain_workbook(over_cap)), Refusal::PartTooLarge);

  testing::PackageOptions themes;
  // Each theme passes on its own, as the four left after pop_back() show. Five come to 20,000,000
  // bytes and break the limit on the total, while four with 16,000,000 stay within it.
  for (int i = 1; i <= 5; ++i)
    themes.extra.push_back(
        {fmt::format("xl/theme/theme{}.xml", i), padded_xml("a:theme", 4'000'000)});
  EXPECT_EQ(check(plain_workbook(themes)), Refusal::PartsTooLarge);
  themes.extra.pop_back();
  EXPECT_EQ(check(plain_workbook(themes)), std::nullopt);

  // A part whose header understates its size is still cut at the cap while it is read.
  testing::PackageOptions lying;
  lying.styles = padded_xml("styleSheet", MAX_PART_BYTES + 100);
  Bytes zip = plain_workbook(lying);
  testing::patch_declared_size(zip, "xl/styles.xml", 1000);
  EXPECT_EQ(check(zip), Refusal::PartTooLarge);
}

TEST(ArchiveCheck, ExaminesTheCharactersOfTheXmlPartsItReadsOnly) {
  auto with_nul_in = [](const std::string& part) {
    testing::PackageOptions o;
    std::string sheet =
        sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>");
    // The length is given because the text holds a NUL, at which a plain C string would end: 3 + 1
    // + 4 = 8 bytes.
    o.extra.push_back({part, std::string("<x>\0</x>", 8)});
    return make_xlsx({{"Sheet1", sheet}}, o);
  };
  EXPECT_EQ(check(with_nul_in("xl/theme/theme1.xml")), Refusal::XmlCharacters);
  EXPECT_EQ(check(with_nul_in("xl/worksheets/extra.xml")),
            std::nullopt);  // worksheets are not read here

  // The four name cases show how the name and the flag combine: ".xml" is examined even with the
  // flag false, ".bin" is exempt even with it true, and for ".dat" the flag decides.
  EXPECT_EQ(xml_chars_check("a.xml", "a.xml", false, std::string("x\0", 2)),
            Refusal::XmlCharacters);
  EXPECT_EQ(xml_chars_check("a.bin", "a.bin", true, std::string("x\0", 2)), std::nullopt);
  EXPECT_EQ(xml_chars_check("a.dat", "a.dat", false, std::string("x\0", 2)), std::nullopt);
  EXPECT_EQ(xml_chars_check("a.dat", "a.dat", true, std::string("x\0", 2)), Refusal::XmlCharacters);
  // Tab, line feed and carriage return are the control characters below space that XML 1.0 allows.
  EXPECT_EQ(xml_chars_check("a.xml", "a.xml", false, "tab\tlf\ncr\r"), std::nullopt);
}

TEST(ArchiveCheck, ReadsRelationshipsAndRefusesOnesThatDoNotRead) {
  std::vector<RelationshipTarget> targets;
  // Attribute names match in any case, and the target comes back in comparable form: leading slash
  // dropped, backslash turned into a slash, letters lowered. The unrelated element adds no target.
  EXPECT_EQ(read_workbook_rels("<Relationships><Relationship Id='a' TYPE='x/officeDocument' "
                               "target='/XL\\Book.xml'/><Other/></Relationships>",
                               targets),
            std::nullopt);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].target, "xl/book.xml");
  EXPECT_TRUE(targets[0].office_document);

  // In order: no target, an unknown entity, an attribute without a value, and a document type
  // declaration. Each must refuse the file instead of being skipped.
  for (std::string_view bad : {"<Relationships><Relationship Id='a'/></Relationships>",
                               "<Relationships><Relationship Target='a&bogus;'/></Relationships>",
                               "<Relationships><Relationship Target='a' broken/></Relationships>",
                               "<Relationships><!DOCTYPE x></Relationships>"}) {
    targets.clear();
    EXPECT_EQ(read_workbook_rels(bad, targets), Refusal::Relationships) << bad;
  }
  // The same strictness holds for a worksheet's own relationships, reached here through the whole
  // archive check.
  testing::PackageOptions o;
  o.extra.push_back(
      {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships><Relationship/></Relationships>"});
  EXPECT_EQ(check(plain_workbook(o)), Refusal::Relationships);
}

TEST(ArchiveCheck, EstimatesTheCopiesOfStylesAndSheets) {
  uint64_t longest = 0;
  longest_start_tag("<a><bb x='1'/><c>", longest);
  EXPECT_EQ(longest, 11u);  // <bb x='1'/>

  // 100 xf elements times a font element of about a megabyte pass 64 MiB.
  std::string font = "<font>" + std::string(1'000'000, ' ') + "</font>";
  std::string xfs;
  for (int i = 0; i < 100; ++i) xfs += "<xf/>";
  testing::PackageOptions big;
  big.styles = "<styleSheet><fonts>" + font + "</fonts><cellXfs>" + xfs + "</cellXfs></styleSheet>";
  EXPECT_EQ(check(plain_workbook(big)), Refusal::CopyEstimate);
  testing::PackageOptions fewer = big;
  fewer.styles = "<styleSheet><fonts>" + font + "</fonts><cellXfs><xf/></cellXfs></styleSheet>";
  EXPECT_EQ(check(plain_workbook(fewer)), std::nullopt);
}

// Encodes one binary workbook record: type, payload size, payload. Both numbers are written seven
// bits at a time, low bits first, with the high bit set while more follow, so a size of 4,000
// becomes the bytes A0 1F. The type gets at most two bytes and must stay below 16,384.
std::string record(uint32_t type, const std::string& payload) {
  std::string out;
  out += static_cast<char>((type & 0x7F) | (type > 0x7F ? 0x80 : 0));
  if (type > 0x7F) out += static_cast<char>((type >> 7) & 0x7F);
  uint32_t size = static_cast<uint32_t>(payload.size());
  // The body runs at least once, so an empty payload still gets its size byte of 0.
  do {
    uint8_t b = size & 0x7F;
    size >>= 7;
    out += static_cast<char>(b | (size ? 0x80 : 0));
  } while (size);
  return out + payload;
}

TEST(ArchiveCheck, EstimatesTheDefinedNamesOfBinaryWorkbooks) {
  // BrtName records of 4,000 bytes whose name length field is large: each one copies the
  // longest name once per five bytes of record.
  std::string payload(4000, '\0');
  payload[9] = '\xFF';
  payload[10] = '\xFF';
  std::string names;
  // At one copy per five bytes a record accounts for 800 copies and twenty for 16,000. The single
  // record checked below passes, which shows that the large length field alone is not refused.
  for (int i = 0; i < 20; ++i) names += record(39, payload);
  EXPECT_EQ(check(zip_of({{"xl/workbook.bin", names}})), Refusal::NameCopyEstimate);
  EXPECT_EQ(check(zip_of({{"xl/workbook.bin", record(39, payload)}})), std::nullopt);
}

TEST(ArchiveCheck, BoundsSharedStrings) {
  auto with_sst = [](std::string xml) {
    testing::PackageOptions o;
    o.shared_strings = std::move(xml);
    return plain_workbook(o);
  };
  EXPECT_EQ(check(with_sst("<sst uniqueCount=\"8000001\"><si><t>a</t></si></sst>")),
            Refusal::SharedStrings);
  // Exactly 8,000,000 is allowed. Spaces around "=", single quotes and leading zeros must not hide
  // the value or change it.
  EXPECT_EQ(check(with_sst("<sst uniqueCount = '0008000000'><si><t>a</t></si></sst>")),
            std::nullopt);
  // The second value is above what 64 bits can hold, and the expected answer is a refusal, not a
  // count that wrapped to something small.
  EXPECT_EQ(check(with_sst("<sst uniqueCount=\"x1\" uniqueCount=\"99999999999999999999\"/>")),
            Refusal::SharedStrings);
  EXPECT_EQ(check(with_sst(std::string("<sst><si><t>\x01</t></si></sst>"))),
            Refusal::XmlCharacters);

  std::string many = "<sst>";
  // At five bytes for each element this holds about 8.2 million of them, which spares repeated
  // regrowth. No uniqueCount is declared, so the elements themselves have to be counted.
  many.reserve(41'000'000);
  for (uint64_t i = 0; i < MAX_SHARED_STRINGS + 1; ++i) many += "<si/>";
  many += "</sst>";
  EXPECT_EQ(check(with_sst(many)), Refusal::SharedStrings);

  // Binary shared strings: BrtSSTItem records counted and their declared text estimated.
  std::string item(8, '\0');
  // The length field after the first byte claims 16,777,215 characters in a record of 8 bytes; one
  // such claim is expected to pass.
  item[1] = '\xFF';
  item[2] = '\xFF';
  item[3] = '\xFF';
  EXPECT_EQ(check(zip_of({{"xl/sharedStrings.bin", record(19, item)}})), std::nullopt);
  std::string long_item(40, '\0');
  long_item[1] = '\x01';  // 1 character
  std::string records;
  for (int i = 0; i < 3; ++i) records += record(19, long_item);
  EXPECT_EQ(check(zip_of({{"xl/sharedStrings.bin", records}})), std::nullopt);
}

}  // namespace
}  // namespace norva::processing::xlsx
