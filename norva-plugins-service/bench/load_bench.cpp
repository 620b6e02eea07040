// load_installed_plugin of an unchanged installed file (served from the cache, opening no file)
// beside open_plugin_file of the same file, in one run. The plugin carries 64 skills with a
// reference file each, so that opening it has real work to do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "norva-platform/src/env.hpp"
#include "norva-plugins-service/src/kit_install.hpp"
#include "norva-plugins-service/src/service.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-sdk/src/kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace norva;

// The setup that both benchmarks share: a plugin file is written, installed into a kit with its
// own folders, and everything is deleted at the end.
struct Workspace {
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "norva-plugin-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    dir = ::mkdtemp(pattern.data());
    plugins::PluginContent content;
    content.manifest.key = "bench-desk";
    content.manifest.name = "Bench desk";
    // Each skill carries 4096 bytes of body and 16384 of reference text, which makes 64 * 20480 =
    // 1310720 bytes in all.
    for (int i = 0; i < 64; ++i) {
      plugins::PluginSkill skill;
      skill.name = "skill-" + std::to_string(i);
      skill.description = "what skill " + std::to_string(i) + " is for";
      skill.body = std::string(4096, 'b');
      skill.refs.push_back(plugins::SkillRef{"notes.md", std::string(16384, 'r')});
      content.skills.push_back(std::move(skill));
    }
    file = dir / "made.norvapl";
    plugins::write_plugin_file(std::move(content), file, norva::platform::default_env());
    sdk::NorvaKitOptions options;
    options.config_dir = (dir / "app").string();
    options.notebooks_dir = (dir / "notebooks").string();
    options.disable_context_store = true;
    kit = sdk::open_norva_kit(options,
                              {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
    // The path of the installed file, so that both benchmarks work on the same one and not on
    // `made.norvapl`.
    installed = plugins_service::install_plugin(*kit, file, false).path;
  }
  ~Workspace() {
    // The kit is let go before the folders it was opened on are deleted. The error code keeps a
    // failed deletion from throwing out of the destructor.
    kit.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  fs::path file;
  std::string installed;
  std::shared_ptr<sdk::NorvaKit> kit;
};

Workspace& workspace() {
  // Built on first use and kept until the program ends, so the setup is never inside a timed loop.
  static Workspace w;
  return w;
}

void BM_CachedLoadInstalledPlugin(benchmark::State& state) {
  Workspace& w = workspace();
  // This load fills the cache before timing starts, and its handle is kept for comparison.
  const plugins_service::PluginHandle first =
      plugins_service::load_installed_plugin(*w.kit, "bench-desk").file;
  for (auto _ : state) {
    plugins_service::InstalledPlugin loaded =
        plugins_service::load_installed_plugin(*w.kit, "bench-desk");
    // The cache hands out the same handle again; a different one means that the file was opened
    // anew and the timing would be of something else.
    if (loaded.file != first) state.SkipWithError("the cache opened the file again");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_CachedLoadInstalledPlugin);

void BM_OpenPluginFile(benchmark::State& state) {
  Workspace& w = workspace();
  // Made outside the loop so that only the opening is timed.
  const plugins::TrustedPublisherKeys keys = plugins::builtin_publisher_keys();
  for (auto _ : state) {
    plugins::PluginFile file = plugins::open_plugin_file(w.installed, keys);
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(BM_OpenPluginFile);

}  // namespace
