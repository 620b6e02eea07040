// Reading and rewriting host-config.json.
#include <sys/stat.h>

#include <thread>

#include "norva-host-config/src/host_config_error.hpp"
#include "norva-host-config/src/host_config_file.hpp"
#include "norva-host-config/tests/host_config_fixture.hpp"
#include "norva-json/src/error.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::host_config::testing {
namespace {

using Status = HostConfigParseStatus;

// Runs one table of contents through the reader. A malformed file must give an empty
// HostConfigFile even when some members before the error were good, and exactly one notice with
// the parser's text and position.
TEST_F(HostConfigTest, ReadGivesStatusAndNoticeForEachKindOfFile) {
  struct Case {
    const char* content;  // null: no file
    Status status;
    HostConfigFile file;
    const char* notice;  // expected message of the single notice, or null for none
  };
  // Columns count bytes from 1 within the line. In {"hqUrl":1} the key and colon end at column 9,
  // so the integer is reported at 10; the second hqUrl key of the duplicate case ends at column
  // 20. The array form of a file needs all three positions, so ["/s"] is malformed here although
  // the patch reader accepts it.
  const Case cases[] = {
      {nullptr, Status::Missing, {}, nullptr},
      {"",
       Status::Malformed,
       {},
       "host-config.json is malformed: EOF while parsing a value at line 1 column 0"},
      {" \n\t ",
       Status::Malformed,
       {},
       "host-config.json is malformed: EOF while parsing a value at line 2 column 2"},
      {"{\"settingsDirectory\":null,\"extra\":[1,{\"a\":null}]}", Status::Loaded, {}, nullptr},
      {"{\"hqUrl\":\" https://hq \",\"notebookDirectory\":\"/nb\"}\n",
       Status::Loaded,
       {std::nullopt, "/nb", " https://hq "},
       nullptr},
      {"[\"/s\",null,\"https://hq\"]", Status::Loaded, {"/s", std::nullopt, "https://hq"}, nullptr},
      {"[\"/s\"]",
       Status::Malformed,
       {},
       "host-config.json is malformed: invalid length 1, expected struct HostConfigFile with 3 "
       "elements at line 1 column 6"},
      {"{\"hqUrl\":1}",
       Status::Malformed,
       {},
       "host-config.json is malformed: invalid type: integer `1`, expected a string at line 1 "
       "column 10"},
      {"{\"hqUrl\":\"a\",\"hqUrl\":\"b\"}",
       Status::Malformed,
       {},
       "host-config.json is malformed: duplicate field `hqUrl` at line 1 column 20"},
      {"{\"hqUrl\":\"a\",}",
       Status::Malformed,
       {},
       "host-config.json is malformed: trailing comma at line 1 column 14"},
      {"\"text\"",
       Status::Malformed,
       {},
       "host-config.json is malformed: invalid type: string \"text\", expected struct "
       "HostConfigFile at line 1 column 6"},
      {"{\"hqUrl\":\"\xff\"}",
       Status::Malformed,
       {},
       "host-config.json is malformed: invalid unicode code point at line 1 column 12"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so that a null content really means no file. Removing a
    // file that does not exist is not an error.
    fs::remove(config_file());
    if (c.content != nullptr) write_config(c.content);
    const HostConfigRead read = read_host_config_file(config_file());
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.file, c.file);
    if (c.notice == nullptr) {
      EXPECT_TRUE(read.notices.empty());
    } else {
      // ASSERT ends the test on a wrong count, because the lines below index the first notice.
      ASSERT_EQ(read.notices.size(), 1u);
      EXPECT_EQ(read.notices[0].status, NoticeStatus::Error);
      EXPECT_EQ(read.notices[0].code, "hostConfig.malformed");
      EXPECT_EQ(read.notices[0].message, c.notice);
    }
  }
}

TEST_F(HostConfigTest, AFileThatCannotBeReadIsUnreadable) {
  fs::create_directories(config_file());  // a directory opens but does not read
  const HostConfigRead read = read_host_config_file(config_file());
  EXPECT_EQ(read.status, Status::Unreadable);
  EXPECT_EQ(read.file, HostConfigFile{});
  ASSERT_EQ(read.notices.size(), 1u);
  EXPECT_EQ(read.notices[0].status, NoticeStatus::Error);
  EXPECT_EQ(read.notices[0].code, "hostConfig.unreadable");
  EXPECT_EQ(read.notices[0].message, "host-config.json could not be read: Is a directory");
}

TEST_F(HostConfigTest, UpdateCreatesTheFolderAndWritesThePrettyFormWithAFinalNewline) {
  // Neither "a" nor "b" exists yet, so the write has to create more than one folder level.
  const fs::path nested = root_ / "a" / "b" / "host-config.json";
  HostConfigPatch patch;
  patch.hq_url = PatchField::set("https://hq.example");
  patch.notebook_directory = PatchField::clear();
  // Nothing is stored yet, so the kept settings directory and the cleared notebook directory both
  // come out absent and only hqUrl is written.
  EXPECT_EQ(write_host_config_patch(nested, patch, platform::default_env()),
            (HostConfigFile{std::nullopt, std::nullopt, "https://hq.example"}));
  EXPECT_EQ(read_file(nested), "{\n  \"hqUrl\": \"https://hq.example\"\n}\n");

  // A text of two spaces is stored as given, the quotes in the second value must be escaped, and
  // keep has to carry over the hqUrl written by the first update.
  patch = {PatchField::set("  "), PatchField::set("/nb \"x\""), PatchField::keep()};
  write_host_config_patch(nested, patch, platform::default_env());
  EXPECT_EQ(read_file(nested),
            "{\n  \"settingsDirectory\": \"  \",\n  \"notebookDirectory\": \"/nb \\\"x\\\"\",\n"
            "  \"hqUrl\": \"https://hq.example\"\n}\n");

  // A patch that touches nothing rewrites the values as they are, spaces included.
  write_host_config_patch(nested, HostConfigPatch{}, platform::default_env());
  EXPECT_EQ(read_host_config_file(nested).file,
            (HostConfigFile{"  ", "/nb \"x\"", "https://hq.example"}));

  // Clearing every field leaves a file holding an empty object; the file itself is not deleted.
  patch = {PatchField::clear(), PatchField::clear(), PatchField::clear()};
  EXPECT_EQ(write_host_config_patch(nested, patch, platform::default_env()), HostConfigFile{});
  EXPECT_EQ(read_file(nested), "{}\n");
  EXPECT_TRUE(stray_files(nested.parent_path()).empty());
}

TEST_F(HostConfigTest, UpdateReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  write_config("{\"hqUrl\":\"old\"}");
  // A second name for the old file: a rewrite in place would change it too; a rename does not.
  const fs::path old_link = root_ / "old-link";
  fs::create_hard_link(config_file(), old_link);

  HostConfigPatch patch;
  patch.hq_url = PatchField::set("new");
  write_host_config_patch(config_file(), patch, platform::default_env());

  EXPECT_EQ(read_file(old_link), "{\"hqUrl\":\"old\"}");
  EXPECT_EQ(read_file(config_file()), "{\n  \"hqUrl\": \"new\"\n}\n");
  // The two names now lead to different files: the link still holds the old one, and the
  // configuration name was moved to the new one.
  EXPECT_FALSE(fs::equivalent(old_link, config_file()));
  EXPECT_TRUE(stray_files(data_dir_).empty());
}

TEST_F(HostConfigTest, UpdateOfAMalformedFileStartsFromNothing) {
  HostConfigPatch patch;
  patch.hq_url = PatchField::set("https://hq");
  // The text breaks off after a complete settingsDirectory member. That value must not be rescued:
  // the patch is applied to an empty configuration, so only hqUrl is in the result.
  write_config("{\"settingsDirectory\":\"/s\",");
  write_host_config_patch(config_file(), patch, platform::default_env());
  EXPECT_EQ(read_file(config_file()), "{\n  \"hqUrl\": \"https://hq\"\n}\n");
}

TEST_F(HostConfigTest, FailedUpdatesNameTheStepAndKeepTheOldFile) {
  // The folder cannot be created: a file stands where it should be.
  std::ofstream(root_ / "blocker") << "x";
  try {
    write_host_config_patch(root_ / "blocker" / "host-config.json", HostConfigPatch{},
                            platform::default_env());
    // Reached only when the call did not throw; FAIL also leaves the test, so the second half does
    // not run.
    FAIL() << "no error";
  } catch (const HostConfigError& e) {
    EXPECT_EQ(e.kind(), HostConfigErrorKind::Io);
    EXPECT_EQ(std::string(e.what()),
              "creating " + (root_ / "blocker").string() + ": Not a directory");
  }

  // The rename fails: a non-empty directory holds the file's name.
  fs::create_directories(config_file() / "inside");
  try {
    // Reading a directory gives Unreadable, which counts as empty, so the update goes on and fails
    // only at the rename.
    write_host_config_patch(config_file(), HostConfigPatch{}, platform::default_env());
    FAIL() << "no error";
  } catch (const HostConfigError& e) {
    EXPECT_EQ(e.kind(), HostConfigErrorKind::Io);
    EXPECT_EQ(std::string(e.what()), "renaming " + config_file().string() + ".tmp -> " +
                                         config_file().string() + ": Is a directory");
  }
  // The failed rename must leave the directory and its content in place, and the temporary file
  // must be gone.
  EXPECT_TRUE(fs::is_directory(config_file() / "inside"));
  EXPECT_TRUE(stray_files(data_dir_).empty());
}

TEST(HostConfigPatchReader, ReadsKeepClearAndSetInBothForms) {
  const auto keep = PatchField::keep();
  const auto clear = PatchField::clear();
  struct Case {
    const char* json;
    HostConfigPatch patch;
  };
  // An empty string is a set, not a clear. Member names are case-sensitive, so "HQURL" is ignored
  // as unknown and hqUrl is kept. In the array form null clears, while a position beyond the end
  // keeps: ["/s"] sets the first field and leaves the other two.
  const Case cases[] = {
      {"{}", {keep, keep, keep}},
      {"{\"hqUrl\":null}", {keep, keep, clear}},
      {"{\"hqUrl\":\"\"}", {keep, keep, PatchField::set("")}},
      {"{\"settingsDirectory\":\" /s \",\"HQURL\":\"x\",\"other\":[{}]}",
       {PatchField::set(" /s "), keep, keep}},
      {"[]", {keep, keep, keep}},
      {"[\"/s\"]", {PatchField::set("/s"), keep, keep}},
      {" [null,\"/nb\",\"hq\"] \n", {clear, PatchField::set("/nb"), PatchField::set("hq")}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_host_config_patch(c.json), c.patch) << c.json;
}

TEST(HostConfigPatchReader, RejectsWhatIsNotAPatchWithTheReadersText) {
  // Errors point at the byte where reading stopped: "nul" fills columns 10 to 12, so the error is
  // at the brace in column 13. A fourth array element is reported as trailing characters where it
  // starts, at column 14.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"hqUrl\":\"a\",\"hqUrl\":\"b\"}", "duplicate field `hqUrl` at line 1 column 20"},
      {"{\"hqUrl\":1}", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"{\"hqUrl\":nul}", "expected ident at line 1 column 13"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[\"a\",\"b\",\"c\",\"d\"]", "trailing characters at line 1 column 14"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct HostConfigPatch at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [json, text] : cases) {
    try {
      parse_host_config_patch(json);
      // ADD_FAILURE records the miss and goes on, so the remaining texts are still checked.
      ADD_FAILURE() << "no error for " << json;
    } catch (const json::Error& e) {
      EXPECT_EQ(std::string(e.what()), text) << json;
    }
  }
}

// Several threads update the same file at once; a reader watches it throughout. Every read must
// find a whole file, and no update may be lost to another's stale read.
TEST_F(HostConfigTest, ConcurrentUpdatesNeverTearTheFileOrLoseAnUpdate) {
  constexpr int kRounds = 60;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const HostConfigRead read = read_host_config_file(config_file());
      // Missing is allowed because the reader may run before the first write. Malformed or
      // Unreadable would mean it met a half-written file.
      if (read.status != Status::Loaded && read.status != Status::Missing) ++torn;
    }
  });

  std::vector<std::thread> writers;
  for (int field = 0; field < 3; ++field) {
    // The field number is captured by value, since the loop changes it while the threads run.
    writers.emplace_back([&, field] {
      for (int i = 0; i < kRounds; ++i) {
        HostConfigPatch patch;
        // Each field has a single writer thread, so its final value is known however the threads
        // interleave.
        PatchField& target = field == 0   ? patch.settings_directory
                             : field == 1 ? patch.notebook_directory
                                          : patch.hq_url;
        target = PatchField::set("value-" + std::to_string(i));
        write_host_config_patch(config_file(), patch, platform::default_env());
      }
    });
  }
  // Writers that change nothing still read, modify and write the whole file.
  for (int k = 0; k < 3; ++k) {
    // An empty patch writes back what it read. If it could overlap another update, it would put an
    // older value over a newer one.
    writers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i)
        write_host_config_patch(config_file(), HostConfigPatch{}, platform::default_env());
    });
  }
  for (auto& t : writers) t.join();
  // Set only after all writers have finished, so the reader watches for the whole run and then
  // stops.
  done = true;
  reader.join();

  EXPECT_EQ(torn.load(), 0);
  // With 60 rounds the last value is "value-59". A stale write at the end would leave an earlier
  // value in one of the fields.
  const std::string last = "value-" + std::to_string(kRounds - 1);
  const HostConfigRead read = read_host_config_file(config_file());
  EXPECT_EQ(read.status, Status::Loaded);
  EXPECT_EQ(read.file, (HostConfigFile{last, last, last}));
  EXPECT_TRUE(stray_files(data_dir_).empty());
}

}  // namespace
}  // namespace norva::host_config::testing
