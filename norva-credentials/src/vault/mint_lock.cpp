#include "norva-credentials/src/vault/mint_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-crypto/src/secret.hpp"

namespace norva::credentials {

namespace {

using namespace std::chrono_literals;

constexpr auto kStaleAfter = 300s;
constexpr auto kGiveUpAfter = 30s;
constexpr auto kRetryEvery = 50ms;

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The file's modification time, or none when it cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_at(
    const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::string mint_lock_file_name(std::string_view container) {
  std::string message(container);
  message.push_back(static_cast<char>(0xFF));
  static constexpr std::array<uint8_t, 16> kZeroKey{};
  return fmt::format("norva-vault-mint-{:016x}.lock",
                     crypto::siphash13(kZeroKey, crypto::as_bytes(message)));
}

std::string new_vault_id(platform::Env& env) {
  std::array<uint8_t, 16> bytes{};
  env.random_bytes(bytes);
  return crypto::hex_encode(bytes);
}

MintLock::MintLock(const std::filesystem::path& dir, std::string_view container, platform::Env& env)
    : file_(dir / mint_lock_file_name(container)), token_(new_vault_id(env)) {
  const auto deadline = env.monotonic_now() + kGiveUpAfter;
  for (;;) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The token is the whole content; a failed write only means the lock is never removed by
      // token, and goes stale in time.
      [[maybe_unused]] const ssize_t written = ::write(fd, token_.data(), token_.size());
      ::close(fd);
      held_ = true;
      return;
    }
    if (errno != EEXIST) return;  // the folder cannot hold the lock: go on without it

    bool wait = true;
    if (const auto since = modified_at(file_)) {
      const auto age = env.now() - *since;
      if (age > kStaleAfter || age < std::chrono::system_clock::duration::zero()) {
        // Stale: remove it and try again at once. A file that cannot be removed is waited out
        // like a fresh one, so the loop still ends at the deadline.
        std::error_code failed;
        std::filesystem::remove(file_, failed);
        wait = static_cast<bool>(failed);
      }
    }
    if (!wait) continue;
    if (env.monotonic_now() >= deadline) return;  // go on without the lock
    env.sleep_for(kRetryEvery);
  }
}

MintLock::~MintLock() {
  if (!held_) return;
  std::ifstream in(file_);
  std::stringstream content;
  content << in.rdbuf();
  if (trimmed(content.str()) == token_) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
}

}  // namespace norva::credentials
