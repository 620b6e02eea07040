/*
 * Each fixture test starts from a small plugin folder written to a temporary directory, reads it
 * with read_plugin_folder and compares either the content or the refusal text. Later steps
 * rewrite, remove or link single entries in the same tree and read it again, so what a step sees
 * depends on the steps before it. Refusals are caught by outcome, which yields the message, or
 * "ok" when nothing was thrown.
 */
#include "norva-plugins/src/import.hpp"
#include "norva-platform/src/env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "norva-plugins/tests/outcome.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::plugins {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the "\r\n" of the frontmatter cases as written. The stream is a temporary, so
// it is flushed and closed at the end of the statement, before a reader opens the file. An
// existing file is replaced.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `extra` lands inside the frontmatter, just before the closing fence, so it must be whole lines
// that end in a newline.
std::string skill_md(const std::string& name, const std::string& extra = "") {
  return "---\nname: " + name + "\ndescription: Does " + name + "\n" + extra + "---\n\nBody of " +
         name + "\n";
}

using test_support::outcome;

class FolderImportTest : public ::testing::Test {
 protected:
  // The symlink test also calls this directly to rebuild the tree. It only writes and never
  // deletes, so the caller has to clear root() first.
  void SetUp() override {
    put(root() / "plugin.json", R"({"key":"intake","name":"Intake","grants":["read_file"]})");
    // The tools are given under the hyphenated spelling, and `author` is a key the reader has no
    // field for. Both must be accepted.
    put(root() / "skills/triage/SKILL.md",
        skill_md("triage", "featured-tools:\n  - search\n  - read_file\nauthor: me\n"));
    put(root() / "skills/triage/forms/w2.md", "W-2");
    // Below the skill's own folder a SKILL.md is a plain reference file, not a second skill.
    put(root() / "skills/triage/forms/SKILL.md", "nested");
    put(root() / "skills/triage/a.txt", "A");
    // Dot files and dot folders must not turn up among the references, which the first test lists
    // in full.
    put(root() / "skills/triage/.hidden", "no");
    put(root() / "skills/triage/.git/config", "no");
    put(root() / "skills/checks/SKILL.md", skill_md("checks"));
    // A loose file and a dot folder directly under skills/ are passed over. Neither has
    // frontmatter, so reading one as a skill would make every import here fail.
    put(root() / "skills/README.md", "ignored");
    put(root() / "skills/.draft/SKILL.md", "ignored");
  }
  // A level below the temporary directory, so link targets and output files can lie beside the
  // plugin without being part of it.
  fs::path root() const { return dir_.path() / "plugin"; }
  testing::TempDir dir_;
};

TEST_F(FolderImportTest, ReadsManifestGrantsSkillsAndReferences) {
  const PluginContent content = read_plugin_folder(root());
  EXPECT_EQ(content.manifest.key, "intake");
  EXPECT_EQ(content.grants, std::vector<std::string>{"read_file"});
  // Fatal on a mismatch, because the lines below index into the list.
  ASSERT_EQ(content.skills.size(), 2u);
  // Directory listings come in no fixed order, so the reader has to sort: "checks" comes first
  // although "triage" was written first.
  EXPECT_EQ(content.skills[0].name, "checks");
  const PluginSkill& triage = content.skills[1];
  EXPECT_EQ(triage.description, "Does triage");
  EXPECT_EQ(triage.body, "Body of triage");
  EXPECT_EQ(triage.featured_tools, (std::vector<std::string>{"search", "read_file"}));
  // Paths are relative to the skill folder and sorted by bytes, which puts the capital S of
  // forms/SKILL.md before the w of forms/w2.md.
  EXPECT_EQ(triage.refs,
            (std::vector<SkillRef>{
                {"a.txt", "A"}, {"forms/SKILL.md", "nested"}, {"forms/w2.md", "W-2"}}));

  // What the folder gives, the writer seals.
  const fs::path file = dir_.path() / "out.norvapl";
  write_plugin_file(content, file, platform::default_env());
  EXPECT_EQ(open_plugin_file(file, {}).skills[1].refs.size(), 3u);
}

TEST_F(FolderImportTest, ManifestLocationAndFields) {
  // With both manifests present the one at the root wins. Removing it brings the hidden one into
  // use, and removing that as well gives the refusal naming both places.
  put(root() / ".norva-plugin/plugin.json", R"({"key":"hidden","name":"Hidden"})");
  EXPECT_EQ(read_plugin_folder(root()).manifest.key, "intake");
  fs::remove(root() / "plugin.json");
  EXPECT_EQ(read_plugin_folder(root()).manifest.key, "hidden");
  fs::remove_all(root() / ".norva-plugin");
  EXPECT_EQ(outcome([&] { read_plugin_folder(root()); }),
            root().string() + " has no plugin.json (or .norva-plugin/plugin.json)");

  // The known names are manifest members only. `grants` is not among them, although plugin.json
  // may hold it.
  const std::string known =
      "(known: baseAgentKey, description, effort, framing, icon, key, minAppVersion, model, name, "
      "productLine, publisher, quickTools, recipeKeys, spokenFraming, taxonomyIds, theme, tint, "
      "typedFraming, version, voice, wall)";
  struct Case {
    std::string json;
    std::string want;
  };
  // `skills` is refused because skills come from the folders, and a misspelt name is refused
  // rather than ignored. The array form has no member names to check, so two values are enough for
  // key and name.
  for (const Case& c : std::vector<Case>{
           {R"({"key":"k","name":"n","skills":[]})",
            "plugin.json has unknown field 'skills' " + known},
           {R"({"key":"k","name":"n","descripton":"x"})",
            "plugin.json has unknown field 'descripton' " + known},
           {R"({"key":"k","name":"n","grants":"read_file"})",
            "json: invalid type: string \"read_file\", expected a sequence"},
           {R"({"key":"k"})", "json: missing field `name`"},
           {R"(["k","n"])", "ok"},
           {"{", "json: EOF while parsing"},
       }) {
    put(root() / "plugin.json", c.json);
    const std::string got = outcome([&] { read_plugin_folder(root()); });
    // Only the start of the message is compared, so whatever the JSON reader adds after "EOF while
    // parsing" does not matter here.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.json;
  }
}

TEST_F(FolderImportTest, SkillFileFrontmatter) {
  const std::string block = "skill 'triage': SKILL.md must start with a `---` frontmatter block";
  struct Case {
    std::string text;
    std::string want;
  };
  // The opening fence must be the very first line with nothing after the dashes, so a leading
  // newline or "--- " is refused, as are a missing closing fence and an empty block. The closing
  // fence may carry trailing text. Both spellings of featured tools fill one field, so using the
  // two together counts as a duplicate.
  const std::vector<Case> cases = {
      {"\n" + skill_md("triage"), block},
      {"--- \nname: triage\ndescription: d\n---\nb", block},
      {"---\nname: triage\ndescription: d\n", block},
      {"---\n---\nbody", block},
      {"---\r\nname: triage\r\ndescription: d\r\n---\r\nBody\r\n", "ok"},
      {"---\nname: Triage\ndescription: d\n---\nb",
       "skill 'triage': frontmatter name 'Triage' does not match its directory"},
      {"---\nname: triage\n---\nb", "skill 'triage': frontmatter: missing field `description`"},
      {"---\nname: triage\ndescription: d\nname: triage\n---\nb",
       "skill 'triage': frontmatter: duplicate field `name`"},
      {"---\nname: triage\ndescription: d\nfeatured_tools: [a]\nfeatured-tools: [b]\n---\nb",
       "skill 'triage': frontmatter: duplicate field `featured_tools`"},
      {"---\nname: triage\ndescription: [d]\n---\nb",
       "skill 'triage': frontmatter: invalid type: a sequence, expected a string"},
      {"---\nname: triage\ndescription: d: e: f\n---\nb", "skill 'triage': frontmatter: "},
      {"---\nname: triage\ndescription: d\n---  trailing\nb", "ok"},
  };
  for (const Case& c : cases) {
    // Only triage is rewritten. The checks skill stays valid, so a refusal can come from nothing
    // else.
    put(root() / "skills/triage/SKILL.md", c.text);
    const std::string got = outcome([&] { read_plugin_folder(root()); });
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.text;
  }
  put(root() / "skills/triage/SKILL.md",
      "---\r\nname: triage\r\ndescription: d\r\n---\r\n Body\r\n");
  EXPECT_EQ(read_skill_folder(root() / "skills/triage").body, "Body");
  // Text after the closing dashes belongs to the body: "  trailing\nb" is trimmed to
  // "trailing\nb".
  put(root() / "skills/triage/SKILL.md", "---\nname: triage\ndescription: d\n---  trailing\nb");
  EXPECT_EQ(read_skill_folder(root() / "skills/triage").body, "trailing\nb");

  // This parser takes the text between the fences, without the dashes. List items need no indent,
  // and an unknown key is skipped even when its value is nested.
  EXPECT_EQ(
      parse_skill_frontmatter("name: a\ndescription: b\nfeatured_tools:\n- x\nother: {p: [1]}\n"),
      (Frontmatter{"a", "b", {"x"}}));
}

TEST_F(FolderImportTest, SymlinksAreRefusedAtEveryLevel) {
  const fs::path outside = dir_.path() / "outside";
  // The targets would be readable as plain files, and the skill is named "linked" to match the
  // link made for it, so the refusal is due to the link itself.
  put(outside / "secret.txt", "secret");
  put(outside / "SKILL.md", skill_md("linked"));
  put(outside / "plugin.json", R"({"key":"k","name":"n"})");
  const std::string tail = " is a symlink; plugin directories must contain plain files";

  struct Case {
    std::string name;
    std::function<fs::path()> make;  // makes the link, answers the path named in the message
  };
  const std::vector<Case> cases = {
      {"reference file",
       [&] {
         fs::create_symlink(outside / "secret.txt", root() / "skills/triage/leak.txt");
         return root() / "skills/triage/leak.txt";
       }},
      {"folder inside a skill",
       [&] {
         fs::create_directory_symlink(outside, root() / "skills/triage/more");
         return root() / "skills/triage/more";
       }},
      {"skill folder",
       [&] {
         fs::create_directory_symlink(outside, root() / "skills/linked");
         return root() / "skills/linked";
       }},
      {"skill file",
       [&] {
         fs::remove(root() / "skills/checks/SKILL.md");
         // The target's name does not match the folder "checks", yet the symlink message is
         // wanted, so the link check must come before the frontmatter is judged.
         fs::create_symlink(outside / "SKILL.md", root() / "skills/checks/SKILL.md");
         return root() / "skills/checks/SKILL.md";
       }},
      {"skills folder",
       [&] {
         // The real folder is moved out of the plugin and linked back, so the content behind the
         // link is the same valid skills.
         fs::rename(root() / "skills", dir_.path() / "real-skills");
         fs::create_directory_symlink(dir_.path() / "real-skills", root() / "skills");
         return root() / "skills";
       }},
      {"plugin.json",
       [&] {
         fs::remove(root() / "plugin.json");
         fs::create_symlink(outside / "plugin.json", root() / "plugin.json");
         return root() / "plugin.json";
       }},
      {".norva-plugin folder",
       [&] {
         // The root manifest has to go first, since the reader looks in .norva-plugin only without
         // it. The message names the linked folder, not the file inside it.
         fs::remove(root() / "plugin.json");
         fs::create_directory_symlink(outside, root() / ".norva-plugin");
         return root() / ".norva-plugin";
       }},
  };
  for (const Case& c : cases) {
    // Removing a tree deletes links without following them, so the files in `outside` survive for
    // the next case. real-skills must go too, or the next rename onto it would fail.
    fs::remove_all(root());
    fs::remove_all(dir_.path() / "real-skills");
    SetUp();
    const fs::path named = c.make();
    EXPECT_EQ(outcome([&] { read_plugin_folder(root()); }), named.string() + tail) << c.name;
  }
}

}  // namespace
}  // namespace norva::plugins
