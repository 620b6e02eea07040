// A zone folder made by a test: files with content, folders and links below a temporary root.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "norva-import-zones/src/zones.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::import_zones::testing {

class ZoneFolder {
 public:
  ZoneFolder() { std::filesystem::create_directories(root()); }
  std::filesystem::path root() const { return tmp_.path() / "zone"; }
  const std::filesystem::path& outside() const { return tmp_.path(); }
  Zone zone(std::string name = "Member files") const {
    return Zone{"z1", std::move(name), root().string()};
  }
  // Writes `content` at the relative path, making its folders.
  void file(const std::string& relative, std::string_view content = "%PDF-1.4\n") const {
    const std::filesystem::path path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void link(const std::string& relative, const std::filesystem::path& target) const {
    std::filesystem::create_directories((root() / relative).parent_path());
    std::filesystem::create_symlink(target, root() / relative);
  }

 private:
  norva::testing::TempDir tmp_;
};

}  // namespace norva::import_zones::testing
