// norva-starlark-test FILE|DIR... [--expect LIST]
//
// Runs conformance files (a directory: its *.star files in name order), prints one line per
// failing chunk and ends with "N passed, M failed". With --expect, LIST names the chunks
// ("file:line", one a line, "#" comments) that are known to fail; the exit status is then 0 when
// no other chunk fails, and chunks of the list that now pass are reported.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "norva-starlark/tools/conformance.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::string expect_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--expect" && i + 1 < argc) {
      expect_path = argv[++i];
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<std::string> found;
      for (auto& e : fs::directory_iterator(arg)) {
        if (e.path().extension() == ".star") found.push_back(e.path().string());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: norva-starlark-test FILE|DIR... [--expect LIST]\n";
    return 2;
  }
  norva::starlark::conformance::Result result;
  for (auto& f : files) norva::starlark::conformance::run_file(f, result);
  for (auto& line : result.failures) std::cout << line << '\n';

  int status = result.failed == 0 ? 0 : 1;
  if (!expect_path.empty()) {
    std::set<std::string> expected;
    std::ifstream in(expect_path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line = line.substr(0, hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (!line.empty()) expected.insert(line);
    }
    std::set<std::string> failing(result.failing_chunks.begin(), result.failing_chunks.end());
    status = 0;
    for (auto& f : failing) {
      if (!expected.count(f)) {
        std::cout << "unexpected failure: " << f << '\n';
        status = 1;
      }
    }
    for (auto& e : expected) {
      if (!failing.count(e)) std::cout << "now passes (remove from the list): " << e << '\n';
    }
  }
  std::cout << result.passed << " passed, " << result.failed << " failed";
  if (result.skipped > 0) std::cout << ", " << result.skipped << " skipped";
  std::cout << '\n';
  return status;
}
