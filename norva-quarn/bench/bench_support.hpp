// What the engine's benchmarks share: a realistic 50-page file, a scratch folder, and running a
// command-line peer as a child process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "norva-quarn/src/qpdf.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace norva::quarn::bench {

// Pages of a loan file: forty lines of text each, a table drawn with lines and a filled header.
inline std::vector<uint8_t> loan_file(int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFPageDocumentHelper doc(pdf);
  for (int p = 1; p <= pages; ++p) {
    std::string content =
        "0.85 0.9 1 rg 50 740 512 30 re f 0 g BT /F1 16 Tf 60 750 Td (Member statement, page " +
        std::to_string(p) + ") Tj ET\n";
    content += "BT /F1 10 Tf 60 720 Td 13 TL\n";
    for (int line = 0; line < 40; ++line)
      content +=
          "(Line " + std::to_string(line + 1) +
          ": payment received 1,234.56 on 2024-03-01, balance 98,765.43, rate 6.125% APR) Tj T*\n";
    content += "ET\n0.5 w";
    for (int row = 0; row <= 10; ++row)
      content +=
          " 50 " + std::to_string(80 + row * 15) + " m 562 " + std::to_string(80 + row * 15) + " l";
    for (int col = 0; col <= 4; ++col)
      content += " " + std::to_string(50 + col * 128) + " 80 m " + std::to_string(50 + col * 128) +
                 " 230 l";
    content += " S\n";
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    doc.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.setDeterministicID(true);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

// A scratch folder for the run, holding `file.pdf`.
class Scratch {
 public:
  explicit Scratch(const std::vector<uint8_t>& pdf) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norva-quarn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream(file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file() const { return dir_ + "/file.pdf"; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Runs a program (found on PATH) with its output discarded; throws unless it exits with 0.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

inline void wait_ok(pid_t pid, const std::string& what) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " failed");
}

inline void run(const std::vector<std::string>& argv) { wait_ok(spawn(argv), argv[0]); }

// CPU seconds of the children waited for so far: a command's own cost, whatever the machine's
// load does to its wall time.
inline double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace norva::quarn::bench
