// Imports on a real workspace: the rollback when a notebook cannot be made, the refusal of a
// folder whose walk stopped at a limit, the activity list's room for new entries, and the import
// folder's name in the Env's zone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-import-zones/src/importer.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-import-zones/tests/zone_fixture.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::import_zones {
namespace {

// Opens a real kit on temporary folders with the fixture's zone saved in it. The processing check
// is replaced by one that reports nothing, so imports do not depend on the machine's setup.
class ImporterTest : public ::testing::Test {
 protected:
  ImporterTest() {
    sdk::NorvaKitOptions o;
    o.config_dir = (tmp.path() / "app").string();
    o.notebooks_dir = (tmp.path() / "notebooks").string();
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = sdk::open_norva_kit(o, hooks);
    add_import_zone_locked(*kit, folder.zone());
    steps.check_processing = [](sdk::NorvaKit&) { return std::optional<std::string>(); };
  }

  // Turns the outcome into text so that one comparison covers both kind and wording.
  // ImportZoneError must be caught first, as it is itself a std::exception; any other failure is
  // marked "other: ".
  std::string refusal(const import_zones::ZoneImportRequest& request) {
    try {
      import_into_notebooks(kit, request, steps);
    } catch (const ImportZoneError& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return "imported";
  }

  // Members are destroyed in reverse order, so the kit, declared later, lets go of its files
  // before these folders are removed.
  norva::testing::TempDir tmp;
  testing::ZoneFolder folder;
  std::shared_ptr<sdk::NorvaKit> kit;
  ZoneImportSteps steps;
};

TEST_F(ImporterTest, TheThirdNotebookFailingLeavesTheFirstTwoInTheTrashAndNothingQueued) {
  for (const char* account : {"10001", "10002", "10003", "10004"}) {
    folder.file(fmt::format("{}.pdf", account));
  }
  int made = 0;
  steps.create_notebook = [&](sdk::NorvaKit& k, std::string_view name,
                              std::optional<std::string_view> product) {
    // The third call throws before anything is created, while the first two reach the real
    // service, so exactly two real notebooks await the rollback.
    if (++made == 3) throw std::runtime_error("the disk is full");
    return notebooks::NotebooksService(k).create(name, product);
  };
  // The activity list is shared by the whole process and may hold entries of earlier tests, so
  // sizes are compared rather than expecting zero.
  const size_t entries_before = zone_import_activity().size();
  EXPECT_EQ(refusal({"Member files", std::nullopt, std::nullopt, std::nullopt}),
            "other: the disk is full");

  notebooks::NotebooksService service(*kit);
  std::vector<std::string> trashed;
  for (const auto& preference : service.list_trashed()) trashed.push_back(preference.notebook_id);
  std::vector<std::string> made_ids;
  for (const auto& summary : service.list()) made_ids.push_back(summary.id);
  std::sort(trashed.begin(), trashed.end());
  std::sort(made_ids.begin(), made_ids.end());
  EXPECT_EQ(made_ids.size(), 2u);
  // Equal id lists show that both notebooks made are in the trash; list() still returns trashed
  // ones, which is why the two can be compared.
  EXPECT_EQ(trashed, made_ids);
  EXPECT_TRUE(service.list_folders().empty());
  EXPECT_EQ(zone_import_activity().size(), entries_before);
  // Includes 10003, whose notebook failed, and 10004, whose turn never came.
  for (const char* account : {"10001", "10002", "10003", "10004"}) {
    EXPECT_FALSE(import_account_claimed(zone_account_key("z1", account))) << account;
  }

  // The accounts whose notebooks went to the trash are new again for the next plan.
  const ZoneScan scan = run_zone_scan(*kit, {"z1", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(scan.plan.accounts.size(), 4u);
}

TEST_F(ImporterTest, AFolderWhoseWalkStoppedIsRefusedBeforeAnyNotebook) {
  // Makes 5001 empty files, for accounts 20000 to 25000, enough to stop the walk.
  for (int i = 0; i < 5001; ++i) folder.file(fmt::format("{}.pdf", 20000 + i), "");
  // If this were called, refusal would return a text starting with "other: " and the comparison
  // below would fail.
  steps.create_notebook = [](sdk::NorvaKit&, std::string_view,
                             std::optional<std::string_view>) -> notebooks::NotebookSummary {
    throw std::logic_error("no notebook may be made");
  };
  EXPECT_EQ(refusal({"Member files", std::nullopt, std::nullopt, std::string("any")}),
            "The scan stopped at a limit, so an account's documents may be incomplete. Import a "
            "subfolder instead.");
  // Scanning the same folder does not throw: it reports the stop in the plan, and only the import
  // refuses.
  const ZoneScan scan = run_zone_scan(*kit, {"Member files", std::nullopt, std::nullopt, {}});
  EXPECT_TRUE(scan.plan.stopped_at_limit);
  EXPECT_TRUE(scan.plan.warning);
}

TEST_F(ImporterTest, TheKitsEndWaitsForItsImport) {
  for (int i = 0; i < 3; ++i) folder.file(fmt::format("{}/a.pdf", 30000 + i));
  // Borrowed, as the hosts hand the kit over.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), kit.get());
  const import_zones::ZoneImportPlan plan = import_into_notebooks(
      borrowed, {"Member files", std::nullopt, std::nullopt, std::nullopt}, steps);
  ASSERT_EQ(plan.accounts.size(), 3u);
  ASSERT_TRUE(plan.library_folder);
  // `borrowed` aliases an empty pointer and owns nothing, so it does not keep the kit alive past
  // this reset.
  kit.reset();  // the import stops between documents, and the kit ends after it
  const std::vector<ZoneImportProgress> list = zone_import_activity();
  ASSERT_FALSE(list.empty());
  // New entries are appended, so the last one belongs to this import.
  EXPECT_EQ(list.back().zone_name, "Member files");
  EXPECT_TRUE(list.back().finished);
  // Only the total is certain: the kit may end before all three accounts are imported, so `done`
  // is not checked.
  EXPECT_EQ(list.back().total, 3u);
  for (int i = 0; i < 3; ++i) {
    // Claims must be gone even for accounts the stopped import never reached.
    EXPECT_FALSE(import_account_claimed(zone_account_key("z1", std::to_string(30000 + i))));
  }
}

TEST(ZoneActivity, ANewEntryTakesTheRoomOfTheOldestFinishedOne) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(register_import_progress(fmt::format("Zone {}", i), std::nullopt, 1,
                                           platform::default_env())
                      .id);
    // Each entry is finished before the next is added, so finished entries left by earlier tests
    // are pushed out as these twenty fill the list.
    update_import_progress(ids.back(), [](ZoneImportProgress& p) { p.finished = true; });
  }
  const RegisteredImport running =
      register_import_progress("Running", "Import folder", 3, platform::default_env());
  std::vector<ZoneImportProgress> list = zone_import_activity();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().zone_name, "Zone 1");  // the oldest finished entry made room
  EXPECT_EQ(list.back().id, running.id);
  EXPECT_EQ(list.back().folder_name, "Import folder");
  EXPECT_EQ(list.back().total, 3u);
  EXPECT_FALSE(list.back().finished);

  // Unfinished entries never make room: 21 running imports are all listed.
  for (int i = 0; i < 20; ++i)
    register_import_progress("More", std::nullopt, 1, platform::default_env());
  // Before the loop the list held Zones 1 to 19 and the running import. The first 19 additions
  // each push out one finished zone; the twentieth finds none left, which makes 21.
  list = zone_import_activity();
  EXPECT_EQ(list.size(), 21u);
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& p) { return p.finished; }), 0);
  // The caller's flag and the list's are one object, so cancelling by id shows in running.cancel.
  EXPECT_TRUE(cancel_zone_import(running.id));
  EXPECT_TRUE(running.cancel->load());
  EXPECT_FALSE(cancel_zone_import("nobody"));
}

TEST(ImportFolderName, IsTheLocalDateAndTimeOfTheEnvsZone) {
  using namespace std::chrono;
  // A moment in UTC, the zone's offset from it and the folder name expected.
  struct Case {
    sys_time<seconds> now;
    seconds offset;
    const char* name;
  };
  const sys_days day = 2026y / March / 1;
  // The offsets carry the date both ways: 03:30:59 less 5 hours is 22:30:59 on the last day of
  // February, and 10:05 plus 14 hours is 00:05 on March 2. The 59 seconds are dropped, not rounded
  // up.
  const Case cases[] = {
      {day + 3h + 30min + 59s, -5h, "2026-02-28 22:30"},
      {day + 10h + 5min, 14h, "2026-03-02 00:05"},
      {day + 23h + 59min, 0s, "2026-03-01 23:59"},
  };
  platform::ManualEnv env;
  for (const Case& c : cases) {
    env.set_now(c.now);
    env.set_local_utc_offset(c.offset);
    EXPECT_EQ(import_folder_name(env), c.name);
  }
}

}  // namespace
}  // namespace norva::import_zones
