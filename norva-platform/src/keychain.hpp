// The OS keychain: secrets kept as generic items named by a service and an account.
//
// Reading answers the secret, or none when there is no such item. Writing creates the item or
// replaces its secret. Deleting answers whether an item was there. Every other outcome is a
// KeychainError whose kind tells how the keychain failed: the facility itself failed or is
// missing (Platform), it refused this process access to its storage, for instance because it
// is locked (AccessDenied), or it answered but could not serve this request (Other: a stored
// secret that is not UTF-8 text, a name it cannot hold). A backend throws nothing else.
//
// system_keychain() is the desktop's Secret Service (through libsecret, secret_service.hpp)
// when one answers on the session bus at the first call, and otherwise a keychain that is not
// there. MemoryKeychain is the backend of tests, with failure injection.
//
// Threads: every Keychain may be called from any thread. The Secret Service calls block (a
// D-Bus round trip, a keychain that starts on demand, a locked keychain asking to be unlocked):
// callers run them off the JavaScript thread, on the addon's blocking pool.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::platform {

enum class KeychainErrorKind : uint8_t {
  Platform,      // the keychain facility failed, or there is none
  AccessDenied,  // the keychain refused access to its storage (locked, not allowed)
  Other,         // the keychain answered, but could not serve this request
};

// what() is the platform's error text; it never carries a secret.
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
  virtual std::optional<std::string> read_secret(std::string_view service,
                                                 std::string_view account) const = 0;
  // Creates the item (service, account) with `secret`, or replaces the secret of the one there.
  virtual void write_secret(std::string_view service, std::string_view account,
                            std::string_view secret) = 0;
  // Removes the item; false when there was none.
  virtual bool delete_secret(std::string_view service, std::string_view account) = 0;
};

// A keychain that is not there: every call throws KeychainError(Platform, reason).
class UnavailableKeychain final : public Keychain {
 public:
  explicit UnavailableKeychain(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override;
  void write_secret(std::string_view service, std::string_view account,
                    std::string_view secret) override;
  bool delete_secret(std::string_view service, std::string_view account) override;

 private:
  std::string reason_;
};

// The reason the unavailable system keychain gives.
inline constexpr std::string_view kNoKeychainBackend =
    "no keychain backend is available on this platform";

// The keychain of this platform, chosen at the first call (which may block, see above); lives
// for the whole process.
Keychain& system_keychain();

enum class KeychainOp : uint8_t { Read, Write, Delete };

// Items held in memory, with failures that calls throw while they are armed.
class MemoryKeychain final : public Keychain {
 public:
  struct Item {
    std::string service;
    std::string account;
  };

  void put(std::string service, std::string account, std::string secret);
  // The secret as stored, without counting a read or meeting a failure.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  // Arms a failure: later calls of `op` (any operation when none) on `item` (any item when
  // none) throw `failure` (a KeychainError or any other exception) until clear_failure().
  // Several may be armed; the first armed that matches is thrown.
  void fail_with(std::exception_ptr failure, std::optional<KeychainOp> op = std::nullopt,
                 std::optional<Item> item = std::nullopt);
  void clear_failure();
  // Calls so far (failed ones included), to show whether the keychain was consulted at all.
  int reads() const;
  int writes() const;
  int deletes() const;

  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override;
  void write_secret(std::string_view service, std::string_view account,
                    std::string_view secret) override;
  bool delete_secret(std::string_view service, std::string_view account) override;

 private:
  struct Fault {
    std::exception_ptr failure;
    std::optional<KeychainOp> op;
    std::optional<Item> item;
  };
  void check(KeychainOp op, std::string_view service, std::string_view account) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
  std::vector<Fault> faults_;
  mutable int reads_ = 0;
  int writes_ = 0;
  int deletes_ = 0;
};

}  // namespace norva::platform
