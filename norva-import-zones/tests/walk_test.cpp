// The walk of a zone folder on real folders: the account-number rule, what is counted and
// skipped, the depth and document limits, and the subfolder rules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-import-zones/src/walk.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-import-zones/tests/zone_fixture.hpp"

namespace norva::import_zones {
namespace {

using testing::ZoneFolder;

TEST(AccountNumber, TheFirstRunOfFiveToTwentyDigits) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Member 12345", "12345"},
      {"acct-000123", "000123"},
      {"Statement_12345_202401", "12345"},
      {"2024-01-31 1234", std::nullopt},         // no run of five digits
      {"123456789012345678901 77777", "77777"},  // 21 digits are no account number
      {"12345678901234567890", "12345678901234567890"},
      {"Loan99999x", "99999"},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(account_number_in_name(name), want) << name;
}

TEST(ZoneWalk, CountsDocumentsAccountsAndWhatItSkips) {
  ZoneFolder folder;
  folder.file("Member 10001/statement.pdf", "12345678");
  folder.file("Member 10001/id card 55555.png", "1234");  // the folder's account wins
  folder.file("Member 10002/a/b/note.pdf");
  folder.file("Member 10002/a/b/c/deep.pdf");  // four levels down: not read
  folder.file("loose 30003.pdf");
  folder.file("nothing.pdf");
  folder.file("readme.txt");
  folder.file(".hidden 40004.pdf");
  folder.link("linked 50005.pdf", folder.root() / "nothing.pdf");
  folder.link("Linked folder 60006", folder.outside());

  const FolderWalk walk = walk_zone_folder(folder.zone(), std::nullopt);
  const import_zones::ZoneFolderSummary& s = walk.summary;
  EXPECT_EQ(s.zone_name, "Member files");
  EXPECT_EQ(s.subfolder, "");
  EXPECT_EQ(s.documents, 5u);
  EXPECT_EQ(s.total_bytes, 8u + 4u + 9u * 3u);
  EXPECT_EQ(s.unmatched_documents, 1u);
  EXPECT_EQ(s.skipped_type, 1u);
  EXPECT_EQ(s.skipped_hidden, 3u);  // hidden, a linked file and a linked folder
  EXPECT_EQ(s.skipped_large, 0u);
  EXPECT_EQ(s.too_deep, 1u);
  EXPECT_FALSE(walk.stopped());

  std::vector<std::string> documents;
  for (const import_zones::ZoneDocument& d : s.document_list) {
    documents.push_back(d.name + "=" + d.account.value_or("-"));
  }
  EXPECT_EQ(documents,
            (std::vector<std::string>{
                "Member 10001/id card 55555.png=10001", "Member 10001/statement.pdf=10001",
                "Member 10002/a/b/note.pdf=10002", "loose 30003.pdf=30003", "nothing.pdf=-"}));
  ASSERT_EQ(s.folders.size(), 2u);
  EXPECT_EQ(s.folders[0].name, "Member 10001");
  EXPECT_EQ(s.folders[0].documents, 2u);
  EXPECT_EQ(s.folders[0].accounts, 1u);
  EXPECT_TRUE(s.folders[0].complete);
  EXPECT_FALSE(s.folders[1].complete);  // a folder in it lay too deep
  ASSERT_EQ(s.accounts.size(), 3u);
  EXPECT_EQ(s.accounts[0].name, "10001");
  EXPECT_EQ(s.accounts[0].documents, 2u);

  // A subfolder's own names carry the account of the documents in it.
  const FolderWalk inner = walk_zone_folder(folder.zone(), "Member 10002/a");
  EXPECT_EQ(inner.summary.subfolder, "Member 10002/a");
  ASSERT_EQ(inner.summary.document_list.size(), 2u);
  EXPECT_EQ(inner.summary.document_list[1].name, "b/note.pdf");
  EXPECT_EQ(inner.summary.document_list[1].account, "10002");
  EXPECT_EQ(inner.summary.too_deep, 0u);
}

TEST(ZoneWalk, StopsAtFiveThousandDocumentsOnlyWhenThereAreMore) {
  ZoneFolder folder;
  for (int i = 0; i < 5000; ++i) folder.file(fmt::format("f{:05}.pdf", i), "");
  EXPECT_FALSE(walk_zone_folder(folder.zone(), std::nullopt).stopped());
  folder.file("g.pdf", "");
  const FolderWalk walk = walk_zone_folder(folder.zone(), std::nullopt);
  EXPECT_TRUE(walk.summary.document_limit_hit);
  EXPECT_FALSE(walk.summary.entry_limit_hit);
  EXPECT_EQ(walk.summary.documents, 5000u);
}

TEST(ZoneWalk, ASubfolderIsARelativePathThatStaysInsideTheZone) {
  ZoneFolder folder;
  folder.file("inside/a 12345.pdf");
  std::filesystem::create_directories(folder.outside() / "elsewhere");
  folder.link("out", folder.outside() / "elsewhere");
  folder.link("inside link", folder.root() / "inside");
  const std::string not_plain =
      "A subfolder must be a plain relative path inside the zone, without \"..\" or a drive.";
  const std::string missing =
      fmt::format("There is no folder by that name in \"{}\".", folder.root().string());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc", not_plain},  {"..", not_plain}, {"inside/../..", not_plain}, {"C:/x", not_plain},
      {"out", not_plain},  // a link whose target lies outside the zone
      {"nowhere", missing}, {"inside", ""},    {"inside link", ""},  // a link that stays inside the
                                                                     // zone is its folder
  };
  for (const auto& [subfolder, want] : cases) {
    std::string got;
    try {
      walk_zone_folder(folder.zone(), subfolder);
    } catch (const ImportZoneError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, want) << subfolder;
  }
  // The zone's own folder gone.
  const Zone gone{"z2", "Gone", (folder.outside() / "gone").string()};
  EXPECT_THROW(walk_zone_folder(gone, std::nullopt), ImportZoneError);
}

TEST(ZoneLookup, IdFirstThenNameWithoutRegardToCase) {
  const std::vector<Zone> zones = {
      {"a1", "Member Files", "/x"}, {"ÄRCHIV", "second", "/y"}, {"c3", "Ärchiv", "/z"}};
  EXPECT_EQ(find_import_zone(zones, "  member files ").id, "a1");
  EXPECT_EQ(find_import_zone(zones, "ärchiv").id, "c3");
  EXPECT_EQ(find_import_zone(zones, "ÄRCHIV").id, "ÄRCHIV");  // an id equal to it wins
  try {
    find_import_zone(zones, "  Loans ");
    FAIL();
  } catch (const ImportZoneError& e) {
    EXPECT_STREQ(e.what(), "There is no import zone \"Loans\".");
  }
}

}  // namespace
}  // namespace norva::import_zones
