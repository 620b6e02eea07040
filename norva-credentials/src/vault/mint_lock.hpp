// The mint lock: keeps two processes from creating the vault of one container at the same
// time. It is a file in the temporary folder, "norva-vault-mint-" + 16 lowercase hexadecimal
// digits + ".lock", the digits being SipHash-1-3 (zero key) of the container name's bytes
// followed by one byte 0xFF. The file is created exclusively and holds a random token; only the
// holder of that token removes it.
//
// Taking it: a file older than 300 s (or dated in the future) is stale and is removed; a fresh
// one is waited for in 50 ms steps up to 30 s, after which the creator goes on without the lock
// (the vault's own "BEGIN IMMEDIATE" and its in-transaction existence check still keep a second
// creator from overwriting the first). Any other failure to create the file also goes on
// without the lock. The clocks and the sleeping are the Env's.
//
// A MintLock is used by one thread; it is released when destroyed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "norva-platform/src/env.hpp"

namespace norva::credentials {

// The lock file's name for `container`.
std::string mint_lock_file_name(std::string_view container);

class MintLock {
 public:
  // Takes the lock of `container` in `dir` (see above); never fails.
  MintLock(const std::filesystem::path& dir, std::string_view container, platform::Env& env);
  MintLock(const MintLock&) = delete;
  MintLock& operator=(const MintLock&) = delete;
  // Removes the file if it still holds this lock's token.
  ~MintLock();

  bool held() const noexcept { return held_; }
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  std::filesystem::path file_;
  std::string token_;
  bool held_ = false;
};

// 16 random bytes as 32 lowercase hexadecimal digits (vault ids and mint-lock tokens).
std::string new_vault_id(platform::Env& env);

}  // namespace norva::credentials
