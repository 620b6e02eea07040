#include "norva-hq-sync/src/artifact.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "norva-hq-sync/src/error.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::hq_sync {
namespace {

struct Entry {
  Entry(std::string name, std::string data, char type = '0', std::string prefix = {},
        std::optional<std::string> size_field = std::nullopt)
      : name(std::move(name)),
        data(std::move(data)),
        type(type),
        prefix(std::move(prefix)),
        size_field(std::move(size_field)) {}
  std::string name;
  std::string data;
  char type;
  std::string prefix;
  std::optional<std::string> size_field;  // the raw 12 bytes, in place of the octal size
};

std::string tar(const std::vector<Entry>& entries, bool trailer = true) {
  std::string out;
  for (const Entry& e : entries) {
    char block[512] = {};
    std::memcpy(block, e.name.data(), std::min<size_t>(e.name.size(), 100));
    const std::string size = e.size_field.value_or([&] {
      char text[13];
      std::snprintf(text, sizeof text, "%011o", static_cast<unsigned>(e.data.size()));
      return std::string(text);
    }());
    std::memcpy(block + 124, size.data(), std::min<size_t>(size.size(), 12));
    block[156] = e.type;
    std::memcpy(block + 345, e.prefix.data(), std::min<size_t>(e.prefix.size(), 155));
    out.append(block, sizeof block);
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  if (trailer) out.append(1024, '\0');
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string failure(std::string_view artifact, const std::filesystem::path& dest) {
  try {
    extract_config_database(artifact, dest);
  } catch (const HqSyncError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ConfigArtifact, ExtractsTheLastDatabaseEntryByItsFinalName) {
  const struct {
    std::string name;
    std::vector<Entry> entries;
    bool trailer;
    std::string answer;                // the result's file name
    std::vector<std::string> written;  // files in the folder afterwards
  } cases[] = {
      {"nested name",
       {{"config/catalog.norvadb", "DB1"}},
       true,
       "catalog.norvadb",
       {"catalog.norvadb"}},
      {"prefix", {{"b.norvadb", "DB2", '0', "a"}}, true, "b.norvadb", {"b.norvadb"}},
      {"two databases",
       {{"one.norvadb", "A"}, {"dir/two.norvadb", "B"}},
       true,
       "two.norvadb",
       {"one.norvadb", "two.norvadb"}},
      {"backup beside",
       {{"x.norvadb.bak", "old"}, {"x.norvadb", "new"}},
       true,
       "x.norvadb",
       {"x.norvadb", "x.norvadb.bak"}},
      {"directory skipped",
       {{"x.norvadb", "", '5'}, {"y.norvadb", "Y", '\0'}},
       true,
       "y.norvadb",
       {"y.norvadb"}},
      {"blank size is zero",
       {{"readme", "", '0', "", std::string(12, ' ')}, {"z.norvadb", "Z"}},
       true,
       "z.norvadb",
       {"z.norvadb"}},
      {"no trailer",
       {{"other.txt", std::string(700, 'o')}, {"c.norvadb", "C"}},
       false,
       "c.norvadb",
       {"c.norvadb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    norva::testing::TempDir dir;
    const auto db = extract_config_database(tar(c.entries, c.trailer), dir.path());
    EXPECT_EQ(db, dir.path() / c.answer);
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      files.push_back(f.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.written);
  }
  norva::testing::TempDir dir;
  extract_config_database(tar({{"config/catalog.norvadb", "SQLite bytes"}}), dir.path());
  EXPECT_EQ(slurp(dir.path() / "catalog.norvadb"), "SQLite bytes");
}

TEST(ConfigArtifact, RefusesBrokenArchives) {
  const std::string no_db =
      "HQ config artifact error: Config artifact did not contain a .norvadb file";
  std::string past_end = tar({{"a.txt", std::string(600, 'a')}}, false);
  past_end.resize(512 + 100);
  const struct {
    std::string name;
    std::string artifact;
    std::string expected;
  } cases[] = {
      {"short", std::string(511, '\0'), no_db},
      {"empty archive", std::string(1024, '\0'), no_db},
      {"only a backup", tar({{"catalog.norvadb.bak", "x"}}), no_db},
      {"bad size digit", tar({{"a.norvadb", "", '0', "", "0000000001x"}}),
       "HQ config artifact error: invalid tar size 0000000001x: invalid digit found in string"},
      {"size of a sign", tar({{"a.norvadb", "", '0', "", "+"}}),
       "HQ config artifact error: invalid tar size +: cannot parse integer from empty string"},
      {"data past the end", past_end,
       "HQ config artifact error: tar entry extends past artifact buffer"},
      {"no file name", tar({{"x.norvadb/..", "x"}}),
       "HQ config artifact error: invalid .norvadb filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    norva::testing::TempDir dir;
    EXPECT_EQ(failure(c.artifact, dir.path()), c.expected);
  }
}

TEST(ConfigArtifact, PreparesAFreshFolderAndRemovesItOnFailure) {
  norva::testing::TempDir dir;
  platform::ManualEnv env(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567)));
  const auto root = dir.path() / "sync-temp" / "nested";
  const auto db = prepare_config_database(root, tar({{"catalog.norvadb", "DB"}}), env);
  EXPECT_EQ(db.parent_path().filename().string(),
            fmt::format("catalog-sync-{}-1234567", ::getpid()));
  EXPECT_TRUE(std::filesystem::exists(db));

  env.advance(std::chrono::milliseconds(1));
  EXPECT_THROW(prepare_config_database(root, tar({{"catalog.norvadb.bak", "x"}}), env),
               HqSyncError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);  // the first only
}

}  // namespace
}  // namespace norva::hq_sync
