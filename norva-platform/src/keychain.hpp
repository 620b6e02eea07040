// The read side of the OS keychain: secrets kept as items named by a service and an account.
//
// A read answers in one of four ways: the secret, none (no such item), or a KeychainError whose
// kind tells the two ways in which the keychain itself can fail: the platform facility failed or
// is missing (Platform), or it refused this process access to its storage (AccessDenied). Any
// other exception from a backend is a failure of some other kind, and callers report it as such.
//
// This build has no keychain backend of its own yet: system_keychain() answers every read with a
// Platform error. MemoryKeychain is the backend that tests use. Every Keychain may be called from
// any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norva-error/src/error.hpp"

namespace norva::platform {

enum class KeychainErrorKind : uint8_t {
  Platform,      // the keychain facility failed, or there is none
  AccessDenied,  // the keychain refused access to its storage
};

// what() is the platform's error text.
class KeychainError : public norva::Error {
 public:
  KeychainError(KeychainErrorKind kind, const std::string& text, std::exception_ptr cause = nullptr)
      : Error(text, std::move(cause)), kind_(kind) {}
  KeychainErrorKind kind() const noexcept { return kind_; }
  std::string_view domain() const noexcept override { return "keychain"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  KeychainErrorKind kind_;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The secret stored under (service, account), or none when there is no such item.
  // Throws KeychainError when the keychain cannot answer.
  virtual std::optional<std::string> read_secret(std::string_view service,
                                                 std::string_view account) const = 0;
};

// A keychain that is not there: every read throws KeychainError(Platform, reason).
class UnavailableKeychain final : public Keychain {
 public:
  explicit UnavailableKeychain(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override;

 private:
  std::string reason_;
};

// The keychain of this platform; lives for the whole process.
const Keychain& system_keychain();

// Items held in memory, with an optional failure that every read throws while it is set.
class MemoryKeychain final : public Keychain {
 public:
  void put(std::string service, std::string account, std::string secret);
  // Every later read throws `failure` (a KeychainError or any other exception) until
  // clear_failure().
  void fail_with(std::exception_ptr failure);
  void clear_failure();
  // Number of reads so far, to show whether the keychain was consulted at all.
  int reads() const;

  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
  std::exception_ptr failure_;
  mutable int reads_ = 0;
};

}  // namespace norva::platform
