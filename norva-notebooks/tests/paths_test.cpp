// File names, titles, unique folders and stored path texts of notebooks.
#include <gtest/gtest.h>

#include "norva-notebooks/src/paths.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebooks {
namespace {

namespace fs = std::filesystem;

// The cases also fix the order of the checks: length first, then characters, then device names. A
// device name is matched without regard to case against the part before the first dot, so
// "NUL.tar.gz" is refused, while "COM10" and "CONSOLE" pass because the whole part has to match.
TEST(NotebookFileName, ChecksLengthCharactersAndDeviceNames) {
  constexpr std::string_view kLength = "is empty or longer than 128 characters";
  constexpr std::string_view kCharacters = "has characters a file name cannot carry";
  constexpr std::string_view kDevice = "is a reserved device name on Windows";
  std::string two_byte;
  // 65 characters of two bytes each make 130 bytes. The length reason is expected, so the limit
  // counts bytes, and it is tested before the characters, which would be refused too.
  for (int i = 0; i < 65; ++i) two_byte += "\xC3\xA9";
  const struct {
    std::string name;
    // No value means the name is accepted.
    std::optional<std::string_view> reason;
  } cases[] = {
      {"CON", kDevice},
      {"con", kDevice},
      {"Con.norvanb", kDevice},
      {"NUL.tar.gz", kDevice},
      {"com1", kDevice},
      {"LPT9.x", kDevice},
      {"COM0", kDevice},
      {"COM10", std::nullopt},
      {"CONSOLE", std::nullopt},
      {"AUXX", std::nullopt},
      {".hidden", kCharacters},
      {"name.", kCharacters},
      {"a..b", std::nullopt},
      {std::string(128, 'a'), std::nullopt},
      {std::string(129, 'a'), kLength},
      {"", kLength},
      {two_byte, kLength},
      {"a b", kCharacters},
      {"caf\xC3\xA9", kCharacters},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_notebook_file_name(c.name), c.reason) << c.name;
}

// Each unsafe character becomes one underscore, so titles keep their length apart from trimming
// and the cap. A title with nothing left after trimming becomes "Untitled".
TEST(NotebookTitle, ReplacesUnsafeCharactersTrimsAndCaps) {
  const auto title_of = [](std::string_view text) { return default_notebook_title(text); };
  EXPECT_EQ(title_of("  Q3: Loan/Review  "), "Q3_ Loan_Review");
  EXPECT_EQ(title_of("   "), "Untitled");
  EXPECT_EQ(title_of("\"*/:<>?\\|"), "_________");
  EXPECT_EQ(title_of("a/b: c?"), "a_b_ c_");
  // The explicit length 6 keeps the NUL and the two letters after it in the view; without it the
  // text would end at "nul".
  EXPECT_EQ(title_of(std::string_view("nul\0in", 6)), "nul_in");
  EXPECT_EQ(title_of("tab\tinside\x7f"), "tab_inside_");
  // Tabs and line breaks at the ends are trimmed, not turned into underscores as the tab inside a
  // title is.
  EXPECT_EQ(title_of("\n\t Loan \n"), "Loan");
  // Trimming also covers spaces outside ASCII, here U+00A0 and U+3000.
  EXPECT_EQ(title_of("\xC2\xA0 wide space\xE3\x80\x80"), "wide space");
  std::string long_title(199, 'a');
  long_title.append("\xC3\xA9tail");  // the cap falls inside the two bytes of U+00E9
  // The cut backs up to a whole character, leaving 199 bytes and not a broken UTF-8 sequence.
  EXPECT_EQ(title_of(long_title), std::string(199, 'a'));
  std::string padded(300, ' ');
  padded.push_back('x');
  // Trimming comes before the cap. The other way round, the cap would keep only spaces and the "x"
  // would be lost.
  EXPECT_EQ(title_of(padded), "x");
  EXPECT_LE(title_of(std::string(1000, 'z')).size(), kMaxTitleBytes);
}

TEST(NotebookFolder, ANameThatIsTakenGetsTheIdAndNeverReusesAFolder) {
  norva::testing::TempDir dir;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Each call creates the folder it returns, so the order of these calls matters: the same
  // arguments go from the plain name to the short id, the full id, and then a counter.
  EXPECT_EQ(create_unique_notebook_folder(dir.path(), "Smith", id), dir.path() / "Smith");
  EXPECT_EQ(create_unique_notebook_folder(dir.path(), "Smith", id),
            dir.path() / "Smith (0f8fad5b)");
  EXPECT_EQ(create_unique_notebook_folder(dir.path(), "Smith", id),
            dir.path() / ("Smith (" + id + ")"));
  EXPECT_EQ(create_unique_notebook_folder(dir.path(), "Smith", id),
            dir.path() / ("Smith (" + id + ") 2"));
  // ".." gets the id straight away, so the new folder stays inside the parent.
  EXPECT_EQ(create_unique_notebook_folder(dir.path(), "..", id), dir.path() / ".. (0f8fad5b)");
  // The parent has to exist already; it is not created on the way.
  EXPECT_THROW(create_unique_notebook_folder(dir.path() / "missing", "x", id), std::system_error);
}

TEST(NotebookPaths, StoredTextsSideFilesAndAbsoluteForms) {
  const fs::path folder = "/data/notebooks";
  EXPECT_EQ(db_path_key(folder, "/data/notebooks/Smith/Smith.norvanb"), "Smith/Smith.norvanb");
  EXPECT_EQ(db_path_key("/data/notebooks/", "/data/notebooks/a.norvanb"), "a.norvanb");
  // "notebooks2" only shares its first letters with the folder. The match is by whole path
  // components, so the path stays absolute.
  EXPECT_EQ(db_path_key(folder, "/data/notebooks2/a.norvanb"), "/data/notebooks2/a.norvanb");
  // A notebook inside the folder may be stored under either text, so both are returned, the
  // absolute one first. Outside the folder there is only the absolute form.
  EXPECT_EQ(db_path_keys(folder, "/data/notebooks/a.norvanb"),
            (std::vector<std::string>{"/data/notebooks/a.norvanb", "a.norvanb"}));
  EXPECT_EQ(db_path_keys(folder, "/elsewhere/a.norvanb"),
            (std::vector<std::string>{"/elsewhere/a.norvanb"}));
  // The reverse of db_path_key: relative texts are joined to the folder, absolute ones are taken
  // as they are.
  EXPECT_EQ(stored_notebook_path(folder, "a/b.norvanb"), fs::path("/data/notebooks/a/b.norvanb"));
  EXPECT_EQ(stored_notebook_path(folder, "/x/b.norvanb"), fs::path("/x/b.norvanb"));

  // "." is dropped but ".." is kept: if c is a symbolic link, removing "c/.." from the text could
  // name a different folder.
  EXPECT_EQ(absolute_notebook_path("/a//b/./c/../d/"), fs::path("/a/b/c/../d/"));
  EXPECT_EQ(absolute_notebook_path("rel/x"), fs::current_path() / "rel/x");
  EXPECT_EQ(absolute_notebook_path(""), fs::path(""));

  // The limit counts characters, not bytes: two characters here are three bytes.
  EXPECT_EQ(first_characters("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(first_characters("ab", 64), "ab");

  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(split_notebook_file_name("Loan.norvanb-journal"), (Split{{"Loan", "-journal"}}));
  // A plain notebook file gives an empty suffix, which differs from the empty result for a name
  // that is no notebook file.
  EXPECT_EQ(split_notebook_file_name("Loan.norvanb"), (Split{{"Loan", ""}}));
  EXPECT_EQ(split_notebook_file_name("Loan.norvanb-wal"), (Split{{"Loan", "-wal"}}));
  EXPECT_EQ(split_notebook_file_name("Loan.db"), Split{});
}

}  // namespace
}  // namespace norva::notebooks
