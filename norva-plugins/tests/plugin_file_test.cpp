/*
 * These tests write a small plugin file, which is an SQLite database with a digest of its rows
 * stored in a seal row, and then read it back or damage it first. Most tests start from the
 * fixture's written(), which saves sample_content() in a temporary directory and keeps the
 * returned seal. run_sql then edits rows behind the writer's back, and reseal recomputes the
 * digest so that the rules behind the seal check can be reached. Results are compared as the error
 * text given by outcome(), where "ok" means that nothing was thrown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-plugins/tests/outcome.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::plugins {
namespace {

namespace fs = std::filesystem;

// The sample is deliberately untidy, so a round trip shows what gets normalised. Its bodies take
// 22 and 10 bytes and its references 5 and 3, which gives the 40 skill bytes the limit messages
// below count from; a change here shifts those expected numbers.
PluginContent sample_content() {
  PluginContent c;
  c.manifest = json::parse_params<PluginManifest>(
      R"({"key":"intake","name":"Intake","description":"Loan intake","effort":"high",)"
      R"("quickTools":[{"tool":"pay","label":"Pay","fixedInput":{"term":36}}]})");
  // Padding and a repeat are put in on purpose: these three entries come back as the two grants
  // read_file and search.
  c.grants = {" read_file ", "search", "read_file"};
  // triage stands before checks, and notes/a.md before b.bin, so that sorting on the way through
  // is visible. The b.bin content needs its explicit length of 3, because its first byte is a NUL
  // and a plain literal would end there.
  c.skills = {
      PluginSkill{"triage",
                  "Sorts the file",
                  "Triage \"steps\"\n\tline\x01.",
                  {"search", "read_file"},
                  {{"notes/a.md", "alpha"}, {"b.bin", std::string("\0\xff\n", 3)}}},
      PluginSkill{"checks", "Checks things", "Check body", {}, {}},
  };
  return c;
}

using test_support::outcome;

// The connection is local, so it is gone before the caller opens the file again through
// open_plugin_file. The seal is left as it was, so a changed body no longer matches it unless
// reseal follows.
void run_sql(const fs::path& path, const std::string& sql) {
  sqlite::Connection db =
      sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadWrite});
  db.execute_batch(sql);
}

// Recomputes the seal's digest from the rows as they now stand, as a tool that edits a file
// by hand and seals it again would.
void reseal(const fs::path& path) {
  sqlite::Connection db =
      sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadWrite});
  MetaRows meta;
  for (auto& [k, v] :
       db.query_rows("SELECT key, value FROM plugin_meta",
                     [](const sqlite::Statement& s) { return std::pair(s.text(0), s.text(1)); }))
    meta[k] = v;
  // Rows are read without ORDER BY, since canonical_plugin_body sorts them itself.
  const auto grants = db.query_rows("SELECT tool FROM grants",
                                    [](const sqlite::Statement& s) { return s.text(0); });
  auto skills = db.query_rows(
      "SELECT name, description, body, featured_tools FROM skills", [](const sqlite::Statement& s) {
        return PluginSkill{s.text(0),
                           s.text(1),
                           s.text(2),
                           json::parse_params<std::vector<std::string>>(s.text(3)),
                           {}};
      });
  // References are fetched once the skills query has finished, because each lookup binds the name
  // of a skill already read.
  for (PluginSkill& skill : skills) {
    skill.refs = db.query_rows(
        "SELECT path, content FROM skill_refs WHERE skill = ?1",
        [](const sqlite::Statement& s) {
          // Building the string from the blob's begin and end keeps embedded NUL bytes, so the
          // digest covers the whole content.
          const auto b = s.blob(1);
          return SkillRef{s.text(0), std::string(b.begin(), b.end())};
        },
        skill.name);
  }
  // Just the sha256 column is replaced; the other columns of the seal keep what the writer put
  // there.
  db.execute("UPDATE seal SET sha256 = ?1",
             plugin_body_sha256(canonical_plugin_body(meta, grants, skills)));
}

// Each test gets its own fixture object, and so its own directory and seal.
class PluginFileTest : public ::testing::Test {
 protected:
  // The writer refuses a path that exists, so a test calling this more than once must pass a new
  // name or remove the earlier file first.
  fs::path written(const std::string& name = "p.norvapl") {
    const fs::path path = dir_.path() / name;
    seal_ = write_plugin_file(sample_content(), path, platform::default_env());
    return path;
  }
  testing::TempDir dir_;
  // This holds the seal of the file written last, so after a second written() it no longer
  // describes the first file.
  PluginSeal seal_;
};

// Checks the round trip, and also that reading leaves the file and its directory untouched.
TEST_F(PluginFileTest, WriteThenReadGivesTheSameContent) {
  const fs::path path = written();
  EXPECT_EQ(seal_.signer_key_id, std::nullopt);
  EXPECT_EQ(seal_.sealed_at.size(), 20u);
  EXPECT_EQ(seal_.sealed_at.back(), 'Z');

  const PluginFile file = open_plugin_file(path, {});
  EXPECT_EQ(file.trust, PluginTrust::not_signed());
  EXPECT_EQ(file.path, path.string());
  EXPECT_EQ(file.seal, seal_);
  EXPECT_EQ(file.grants, (std::vector<std::string>{"read_file", "search"}));

  // The manifest is put through validate_plugin_manifest before the comparison, so the expected
  // value is the validated form and not the one just parsed.
  PluginContent expected = sample_content();
  validate_plugin_manifest(expected.manifest);
  EXPECT_EQ(file.manifest, expected.manifest);
  ASSERT_EQ(file.skills.size(), 2u);
  // Skills come back ordered by name and references by path, while featured tools keep the order
  // they were written in, here search before read_file.
  EXPECT_EQ(file.skills[0].name, "checks");
  EXPECT_EQ(file.skills[1].featured_tools, (std::vector<std::string>{"search", "read_file"}));
  EXPECT_EQ(file.skills[1].refs, (std::vector<SkillRef>{{"b.bin", std::string("\0\xff\n", 3)},
                                                        {"notes/a.md", "alpha"}}));
  EXPECT_EQ(file.skills[1].body, "Triage \"steps\"\n\tline\x01.");

  // A finished file has no side files, and opening it writes nothing.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  open_plugin_file(path, {});
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_size, after.st_size);
  // One entry means the plugin file alone, with no SQLite journal beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // Nor does it take a lock: a file held exclusively elsewhere still opens.
  sqlite::Connection holder =
      sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadWrite});
  holder.execute_batch("BEGIN EXCLUSIVE; SELECT count(*) FROM grants;");
  EXPECT_EQ(open_plugin_file(path, {}).seal, seal_);
  holder.execute_batch("ROLLBACK;");
}

// Fixes the exact bytes that get hashed, since a change in them would make existing seals fail.
// Grants are sorted with repeats dropped (b, a, b gives a, b), but featured tools are sorted with
// repeats kept (y, x, y gives x, y, y). A slash, 0x7f and UTF-8 bytes pass through unescaped, and
// a reference is represented by the hash of its content.
TEST_F(PluginFileTest, CanonicalBodyEscapesAndSortsEverything) {
  const MetaRows meta = {{"norva.plugin.b", "x\"\\/\x7f\xc3\xa9"}, {"a", "\b\t\n\f\r\x01\x1f"}};
  const std::vector<PluginSkill> skills = {
      PluginSkill{"z", "d", "b", {"y", "x", "y"}, {{"q", "2"}, {"p", "1"}}},
      PluginSkill{"a", "", "", {}, {}},
  };
  const std::string body = canonical_plugin_body(meta, {"b", "a", "b"}, skills);
  EXPECT_EQ(body,
            R"({"grants":["a","b"],"meta":{"a":"\b\t\n\f\r\u0001\u001f","norva.plugin.b":"x\"\\/)"
            "\x7f\xc3\xa9"
            R"("},"skills":[{"body":"","description":"","featuredTools":[],"name":"a","refs":[]},)"
            R"({"body":"b","description":"d","featuredTools":["x","y","y"],"name":"z","refs":[)"
            R"({"path":"p","sha256":")" +
                crypto::sha256_hex(std::string_view("1")) + R"("},{"path":"q","sha256":")" +
                crypto::sha256_hex(std::string_view("2")) + R"("}]}]})");
  // This is the well-known SHA-256 of "abc", so the body is hashed as it is, with no prefix or
  // salt.
  EXPECT_EQ(plugin_body_sha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Extra skills or a reference to an unknown skill also make the digest stale, yet those cases
// expect their own message, so these checks come before the seal comparison. Cases marked
// then_reseal get a matching digest, which lets the rule on the row's content answer instead of a
// mismatch.
TEST_F(PluginFileTest, DamagedFilesAreRefusedInOrder) {
  const std::string limits = "plugin exceeds the format limits (";
  struct Case {
    std::string name;
    std::string sql;  // run on a fresh written file
    bool then_reseal;
    std::string want;  // "{path}" stands for the file's path
  };
  // With the sample's 2 skills, 63 more make 65, one over the limit of 64. Each has a one-byte
  // body, so skill bytes go from 40 to 103; names and descriptions do not count.
  std::string many_skills;
  for (int i = 0; i < 63; ++i)
    many_skills += "INSERT INTO skills VALUES ('s" + std::to_string(i) + "', 'd', 'b', '[]');";
  // Meta bytes count keys as well as values: the 'big' row adds 3 + 65536 to 458, giving 65997. A
  // sealed version of '+2' is read as 2, while '1x' counts as no version. Setting signer_key_id
  // without resealing still opens, so that column is outside the digest.
  const std::vector<Case> cases = {
      {"user version 2", "PRAGMA user_version = 2;", false,
       "plugin schema version 2 is newer than this app understands (1)"},
      {"user version 0", "PRAGMA user_version = 0;", false, "ok"},
      {"wrong application id", "PRAGMA application_id = 7;", false,
       "{path} is not a Norva plugin file"},
      {"a view", "CREATE VIEW v AS SELECT 1;", false, "{path} is not a Norva plugin file"},
      {"a trigger", "CREATE TRIGGER t AFTER INSERT ON grants BEGIN SELECT 1; END;", false,
       "{path} is not a Norva plugin file"},
      {"an explicit index", "CREATE INDEX i ON skills(body);", false,
       "{path} is not a Norva plugin file"},
      {"a sixth table", "CREATE TABLE extra (x);", false, "{path} is not a Norva plugin file"},
      {"a missing table", "DROP TABLE grants;", false, "{path} is not a Norva plugin file"},
      {"65 skills", many_skills, false,
       limits +
           "65 skills, 2 references, 103 skill bytes, 2 grants, 14 meta rows, 458 meta bytes)"},
      {"meta bytes over", "INSERT INTO plugin_meta VALUES ('big', zeroblob(65536));", false,
       limits +
           "2 skills, 2 references, 40 skill bytes, 2 grants, 15 meta rows, 65997 meta bytes)"},
      {"reference to an unknown skill", "INSERT INTO skill_refs VALUES ('ghost', 'g.md', x'00');",
       false, "reference 'g.md' belongs to unknown skill 'ghost'"},
      {"no seal row", "DELETE FROM seal;", false, "plugin has no seal row"},
      {"key id without signature", "UPDATE seal SET signer_key_id = 'someone';", false, "ok"},
      {"no schema version row", "DELETE FROM plugin_meta WHERE key = 'norva.plugin.schemaVersion';",
       true, "plugin has no sealed schema version"},
      {"non-numeric schema version",
       "UPDATE plugin_meta SET value = '1x' WHERE key = 'norva.plugin.schemaVersion';", true,
       "plugin has no sealed schema version"},
      {"sealed schema version 2",
       "UPDATE plugin_meta SET value = '+2' WHERE key = 'norva.plugin.schemaVersion';", true,
       "plugin schema version 2 is newer than this app understands (1)"},
      {"invalid manifest row",
       "UPDATE plugin_meta SET value = 'Bad Key' WHERE key = 'norva.plugin.key';", true,
       "plugin key 'Bad Key' must be kebab-case (a-z, 0-9, single hyphens), at most 64 characters"},
      {"invalid skill row", "UPDATE skills SET body = ' ' WHERE name = 'checks';", true,
       "skill 'checks': has an empty body"},
      {"invalid grant row", "INSERT INTO grants VALUES ('Bad');", true,
       "grant 'Bad' must be a snake_case tool name of at most 64 characters"},
      {"a value of the wrong type", "UPDATE skills SET description = x'35' WHERE name = 'checks';",
       false, "sqlite: "},
  };
  for (const Case& c : cases) {
    const fs::path path = written(c.name + ".norvapl");
    run_sql(path, c.sql);
    if (c.then_reseal) reseal(path);
    std::string want = c.want;
    if (const size_t at = want.find("{path}"); at != std::string::npos)
      want.replace(at, 6, path.string());
    const std::string got = outcome([&] { open_plugin_file(path, {}); });
    // Only the start of the message is compared, so "sqlite: " accepts whatever detail SQLite
    // adds.
    EXPECT_EQ(got.substr(0, want.size()), want) << c.name << ": " << got;
  }
}

TEST_F(PluginFileTest, AnyEditedRowBreaksTheSealButRowOrderDoesNot) {
  // Each edit touches a different kind of sealed value. The first appends the byte 0xff to
  // "alpha", so reference content must be hashed as raw bytes.
  const std::vector<std::string> edits = {
      "UPDATE skill_refs SET content = x'616c706861ff' WHERE path = 'notes/a.md';",
      "UPDATE skills SET body = body || '.' WHERE name = 'checks';",
      "UPDATE skills SET description = 'Checks thing' WHERE name = 'checks';",
      "UPDATE grants SET tool = 'searcg' WHERE tool = 'search';",
      "UPDATE plugin_meta SET value = 'Intakf' WHERE key = 'norva.plugin.name';",
  };
  for (const std::string& edit : edits) {
    const fs::path path = written();
    run_sql(path, edit);
    try {
      open_plugin_file(path, {});
      ADD_FAILURE() << edit;
    } catch (const PluginError& e) {
      EXPECT_EQ(e.kind(), PluginErrorKind::SealMismatch) << edit;
      const std::string stamped =
          "plugin body does not match its seal: stamped " + seal_.sha256 + ", computed ";
      EXPECT_EQ(e.message().substr(0, stamped.size()), stamped) << edit;
    }
    // Removing the file lets the next written() use the same name.
    fs::remove(path);
  }

  // Rows written in another order, and featured tools in another order, keep the digest.
  const fs::path path = written();
  // The helper table g2 has to be dropped again, because a file with an additional table is
  // refused before its seal is looked at.
  run_sql(path,
          "CREATE TABLE g2 AS SELECT tool FROM grants ORDER BY tool DESC; DELETE FROM grants;"
          "INSERT INTO grants SELECT tool FROM g2; DROP TABLE g2;"
          "UPDATE skills SET featured_tools = '[\"read_file\",\"search\"]' WHERE name = 'triage';");
  EXPECT_EQ(open_plugin_file(path, {}).skills[1].featured_tools,
            (std::vector<std::string>{"read_file", "search"}));
}

// Neither problem stops the file from opening: the theme becomes nullopt and the featured tools an
// empty list.
TEST_F(PluginFileTest, UnreadableFeaturedToolsAndInvalidThemeLoadWithoutThem) {
  const fs::path path = written();
  run_sql(
      path,
      "INSERT INTO plugin_meta VALUES ('norva.plugin.theme', '{\"colors\":{\"bg\":\"#fff\"}}');");
  // This has to run before the next edit, because reseal parses featured_tools as JSON itself.
  reseal(path);  // the file's digest covers the theme row
  // The digest was taken with no featured tools for this skill: unreadable text counts as none.
  run_sql(path, "UPDATE skills SET featured_tools = 'not json' WHERE name = 'checks';");
  const PluginFile file = open_plugin_file(path, {});
  EXPECT_EQ(file.manifest.theme, std::nullopt);
  EXPECT_TRUE(file.skills[0].featured_tools.empty());

  const fs::path themed = dir_.path() / "themed.norvapl";
  PluginContent content = sample_content();
  content.manifest.theme = AssistantTheme{{{"text", "#000"}, {"bg", "#FFF"}}, "", {}};
  write_plugin_file(content, themed, platform::default_env());
  // The colour written as #FFF is read back in lower case.
  EXPECT_EQ(open_plugin_file(themed, {}).manifest.theme,
            (AssistantTheme{{{"bg", "#fff"}, {"text", "#000"}}, "", {}}));
}

TEST_F(PluginFileTest, FilesThatAreNotPluginsAndTheSizeLimit) {
  const fs::path missing = dir_.path() / "missing.norvapl";
  EXPECT_EQ(outcome([&] { open_plugin_file(missing, {}); }),
            "no plugin file at " + missing.string());
  EXPECT_EQ(outcome([&] { open_plugin_file(dir_.path(), {}); }),
            dir_.path().string() + " is not a Norva plugin file");

  const fs::path text = dir_.path() / "text.norvapl";
  std::ofstream(text) << "this is not a database, it is a text file of some length.....\n";
  EXPECT_EQ(outcome([&] { open_plugin_file(text, {}); }),
            text.string() + " is not a Norva plugin file");

  const fs::path empty_db = dir_.path() / "empty.norvapl";
  // This is a real SQLite database without the plugin tables. The temporary connection ends with
  // the statement, before the file is opened as a plugin.
  sqlite::Connection::open(empty_db.string()).execute_batch("CREATE TABLE x (y);");
  EXPECT_EQ(outcome([&] { open_plugin_file(empty_db, {}); }),
            empty_db.string() + " is not a Norva plugin file");

  // A file at the limit passes the size check (and then is no database); one byte more fails.
  const fs::path big = dir_.path() / "big.norvapl";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(big).close();
  fs::resize_file(big, kPluginFileSizeLimit);
  EXPECT_EQ(outcome([&] { open_plugin_file(big, {}); }),
            big.string() + " is not a Norva plugin file");
  fs::resize_file(big, kPluginFileSizeLimit + 1);
  EXPECT_EQ(outcome([&] { open_plugin_file(big, {}); }),
            "plugin file is 33554433 bytes; the limit is 33554432");
}

// In an SQLite URI, %41 decodes to A, ? starts the parameters and # cuts off the rest. Put into a
// URI unescaped, this name would lead to "odd A " instead of the written file.
TEST_F(PluginFileTest, NamesWithUriCharactersOpen) {
  const fs::path path = written("odd %41 #1 ?x.norvapl");
  EXPECT_EQ(open_plugin_file(path, {}).manifest.key, "intake");
}

TEST_F(PluginFileTest, ReadBudgetInterruptsAndIsResetForEachOpen) {
  // A crafted file whose limits query alone runs millions of instructions.
  const fs::path path = written();
  run_sql(path,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
          "INSERT INTO plugin_meta SELECT 'k' || i, 'v' FROM n;");
  {
    // The small budget applies until this block ends, so the open after it gets far enough to
    // count the rows and report the limits instead.
    const ScopedReadBudget budget(2);
    EXPECT_EQ(outcome([&] { open_plugin_file(path, {}); }), "sqlite: interrupted");
  }
  // The next open on the same thread has the whole budget again.
  const std::string got = outcome([&] { open_plugin_file(path, {}); });
  EXPECT_EQ(got.substr(0, 34), "plugin exceeds the format limits (") << got;
}

// A refused write must neither change a file that is already there nor leave a new one behind.
TEST_F(PluginFileTest, WriterRefusals) {
  const fs::path path = written();
  const auto before = fs::file_size(path);
  EXPECT_EQ(outcome([&] { write_plugin_file(sample_content(), path, platform::default_env()); }),
            path.string() + " already exists — plugin files are immutable; write a new one");
  EXPECT_EQ(fs::file_size(path), before);
  EXPECT_EQ(open_plugin_file(path, {}).seal, seal_);

  struct Case {
    std::function<void(PluginContent&)> edit;
    std::string want;
  };
  // Several cases depend on their counts. Padding to 65 skills also repeats the name triage, so
  // the expected message shows that the count is checked before duplicates. Nine references of
  // 2000000 bytes plus the sample's 40 make 18000040, while eight would still fit. The 257 added
  // grants are distinct, so dropping repeats cannot bring them under 256.
  const std::vector<Case> cases = {
      {[](PluginContent& c) { c.skills.clear(); }, "a plugin needs at least one skill"},
      {[](PluginContent& c) { c.skills.resize(65, c.skills[0]); },
       "a plugin can carry at most 64 skills"},
      {[](PluginContent& c) { c.skills[1].name = "triage"; }, "skill 'triage' appears twice"},
      {[](PluginContent& c) {
         for (int i = 0; i < 9; ++i)
           c.skills[0].refs.push_back({"big" + std::to_string(i), std::string(2000000, 'x')});
       },
       "skills and references total 18000040 bytes; the limit is 16777216"},
      {[](PluginContent& c) { c.grants.push_back("Bad"); },
       "grant 'Bad' must be a snake_case tool name of at most 64 characters"},
      {[](PluginContent& c) {
         for (int i = 0; i < 257; ++i) c.grants.push_back("g" + std::to_string(i));
       },
       "a plugin can select at most 256 tools"},
      {[](PluginContent& c) { c.manifest.name = ""; }, "a plugin needs a name"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Every case edits a fresh sample, so one refusal cannot cause the next.
    PluginContent c = sample_content();
    cases[i].edit(c);
    const fs::path target = dir_.path() / ("refused" + std::to_string(i) + ".norvapl");
    EXPECT_EQ(outcome([&] { write_plugin_file(c, target, platform::default_env()); }),
              cases[i].want)
        << i;
    EXPECT_FALSE(fs::exists(target)) << i;
  }
}

}  // namespace
}  // namespace norva::plugins
