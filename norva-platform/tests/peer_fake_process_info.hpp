// A ProcessInfo that describes a made-up system: files with owners and modes, processes and the
// files they run, socket credentials and a parent that may change between two questions.
// Header-only so that the tests of other components can use it too.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-platform/src/process.hpp"

namespace norva::platform::testing {

class FakeProcessInfo : public ProcessInfo {
 public:
  uint32_t euid = 1000;
  uint32_t pid = 777;
  // Successive answers of parent_pid(); the last one repeats.
  std::vector<int64_t> parents = {4242};
  // The credentials of any socket, or the errno that reading them fails with.
  PeerCredentials credentials{1000, 4321};
  int credentials_errno = 0;
  std::map<uint32_t, RunningExecutable> processes;
  std::map<uint32_t, int> process_errnos;
  std::map<std::string, FileStatus> files;
  std::map<std::string, std::string> symlinks;  // path -> canonical path
  std::map<std::string, int> file_errnos;

  // Adds a file (and any missing folder above it, root's with mode 0755) and returns its
  // identity.
  FileIdentity add_file(const std::string& path, uint32_t owner = 0,
                        uint32_t mode = S_IFREG | 0755) {
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      files.try_emplace(path.substr(0, slash), FileStatus{{1, next_inode_++}, 0, S_IFDIR | 0755});
    }
    files.try_emplace("/", FileStatus{{1, next_inode_++}, 0, S_IFDIR | 0755});
    FileStatus st{{1, next_inode_++}, owner, mode};
    files[path] = st;
    return st.identity;
  }
  // Makes process `id` run the file at `path` (which must have been added).
  void run(uint32_t id, const std::string& path) {
    processes[id] = RunningExecutable{path, files.at(path).identity};
  }

  uint32_t effective_uid() const override { return euid; }
  int64_t parent_pid() const override {
    int64_t v = parents[std::min(parent_calls_, parents.size() - 1)];
    ++parent_calls_;
    return v;
  }
  uint32_t own_pid() const override { return pid; }
  PeerCredentials peer_credentials(int) const override {
    if (credentials_errno != 0) throw ProcessError(credentials_errno);
    return credentials;
  }
  RunningExecutable executable_of(uint32_t id) const override {
    if (auto e = process_errnos.find(id); e != process_errnos.end()) throw ProcessError(e->second);
    auto it = processes.find(id);
    if (it == processes.end()) throw ProcessError(ENOENT);
    return it->second;
  }
  std::optional<FileStatus> file_status(const std::string& path) const override {
    if (auto e = file_errnos.find(path); e != file_errnos.end()) throw ProcessError(e->second);
    const std::string& real = canonical_or_same(path);
    auto it = files.find(real);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::string canonical_path(const std::string& path) const override {
    const std::string& real = canonical_or_same(path);
    if (!files.count(real)) throw ProcessError(ENOENT);
    return real;
  }

 private:
  const std::string& canonical_or_same(const std::string& path) const {
    auto it = symlinks.find(path);
    return it == symlinks.end() ? path : it->second;
  }
  mutable size_t parent_calls_ = 0;
  uint64_t next_inode_ = 100;
};

}  // namespace norva::platform::testing
