/*
 * Turns a list of accepted files into a yes or a worded refusal about a running process. The two
 * PeerTrustSettings methods build the requirement, and requirement_failure looks for a listed path
 * with the process's file identity. If the requirement asks for it, the matched path then goes to
 * location_failure, which climbs from the file to "/". An empty optional means success throughout,
 * so a returned string is a refusal.
 */
#include "norva-platform/src/peer_trust.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "norva-platform/src/process.hpp"

namespace norva::platform {

namespace {

// The {:?} format adds the quotes and escapes control characters, so an odd path can't break up a
// message.
std::string quote_text(std::string_view s) { return fmt::format("{:?}", s); }

std::string quoted_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += " or ";
    out += quote_text(p);
  }
  return out;
}

// The parent folder of an absolute, canonical path; none for "/".
std::optional<std::string> parent_of(const std::string& path) {
  if (path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/opt/x" gives "/opt", while "/opt" has its only slash at 0 and gives "/" rather than an empty
  // string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// None when the canonical form of `path` and every folder above it belong to root and can be
// written by no one else; else why not.
std::optional<std::string> location_failure(const std::string& path, const ProcessInfo& info) {
  std::string current;
  try {
    current = info.canonical_path(path);
  } catch (const ProcessError& e) {
    return fmt::format("can't check {}: {}", quote_text(path), e.what());
  }
  // For "/opt/a/b" this checks "/opt/a/b", "/opt/a", "/opt" and "/": write access to a folder is
  // enough to swap what lies below it.
  for (std::optional<std::string> at = current; at; at = parent_of(*at)) {
    std::optional<FileStatus> st;
    try {
      st = info.file_status(*at);
    } catch (const ProcessError& e) {
      return fmt::format("can't check {}: {}", quote_text(*at), e.what());
    }
    if (!st) return fmt::format("{} doesn't exist", quote_text(*at));
    if (st->owner != 0) return fmt::format("{} isn't owned by root", quote_text(*at));
    // Mode 0755 passes; 0775 keeps the group write bit and is refused.
    if ((st->mode & (S_IWGRP | S_IWOTH)) != 0) {
      return fmt::format("{} can be written by users other than root", quote_text(*at));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ExecutableRequirement::text() const {
  std::string out = "executable " + (paths.empty() ? std::string("(none)") : quoted_list(paths));
  if (root_owned) out += ", in a root-owned location";
  return out;
}

std::optional<std::string> requirement_failure(const RunningExecutable& exe,
                                               const ExecutableRequirement& requirement,
                                               const ProcessInfo& info) {
  if (requirement.paths.empty()) return "no executable is configured";
  const std::string* matched = nullptr;
  for (const auto& path : requirement.paths) {
    std::optional<FileStatus> st;
    try {
      st = info.file_status(path);
    } catch (const ProcessError&) {
      continue;  // a file that can't be looked at can't be matched
    }
    if (st && st->identity == exe.identity) {
      matched = &path;
      break;
    }
  }
  if (matched == nullptr) return "it isn't " + quoted_list(requirement.paths);
  if (requirement.root_owned) return location_failure(*matched, info);
  return std::nullopt;
}

ExecutableRequirement PeerTrustSettings::launcher_requirement(std::string_view browser) const {
  ExecutableRequirement req;
  req.root_owned = true;
  // An unknown browser leaves paths empty, which requirement_failure refuses before looking at any
  // file.
  if (auto it = browser_executables.find(browser); it != browser_executables.end())
    req.paths = it->second;
  return req;
}

ExecutableRequirement PeerTrustSettings::native_host_requirement() const {
  return ExecutableRequirement{{native_host_executable}, false};
}

}  // namespace norva::platform
