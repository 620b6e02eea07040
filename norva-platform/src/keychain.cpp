/*
 * Picks the store that secrets go to, and provides one whose operations throw the reason no store
 * is available and an in-memory one for tests. The in-memory store runs each read, write and
 * delete in the same order under one mutex: count the call, raise a matching fault, then touch the
 * items. A fault therefore leaves the items unchanged, yet the call is counted. put and peek go
 * around both the counters and the faults.
 */
#include "norva-platform/src/keychain.hpp"

#include <memory>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/secret_service.hpp"

namespace norva::platform {

std::optional<std::string> UnavailableKeychain::read_secret(std::string_view,
                                                            std::string_view) const {
  throw KeychainError(KeychainErrorKind::Platform, reason_);
}

void UnavailableKeychain::write_secret(std::string_view, std::string_view, std::string_view) {
  throw KeychainError(KeychainErrorKind::Platform, reason_);
}

bool UnavailableKeychain::delete_secret(std::string_view, std::string_view) {
  throw KeychainError(KeychainErrorKind::Platform, reason_);
}

// The choice is made on the first call and kept for the life of the process: if no secret service
// is obtained then, later calls get the same UnavailableKeychain and no new attempt is made.
// NoDestructor keeps the returned reference valid during exit.
Keychain& system_keychain() {
  static NoDestructor<std::unique_ptr<Keychain>> keychain([]() -> std::unique_ptr<Keychain> {
    if (auto secret_service = connect_secret_service()) return secret_service;
    return std::make_unique<UnavailableKeychain>(std::string(kNoKeychainBackend));
  }());
  return **keychain;
}

void MemoryKeychain::put(std::string service, std::string account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign({std::move(service), std::move(account)}, std::move(secret));
}

std::optional<std::string> MemoryKeychain::peek(std::string_view service,
                                                std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeychain::fail_with(std::exception_ptr failure, std::optional<KeychainOp> op,
                               std::optional<Item> item) {
  std::lock_guard lock(mutex_);
  // A null failure is ignored, since rethrowing it would be undefined; it does not clear faults
  // armed earlier.
  if (failure) faults_.push_back({std::move(failure), op, std::move(item)});
}

void MemoryKeychain::clear_failure() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

int MemoryKeychain::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int MemoryKeychain::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int MemoryKeychain::deletes() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}

// Called with the mutex held.
void MemoryKeychain::check(KeychainOp op, std::string_view service,
                           std::string_view account) const {
  // Faults are tried in the order they were armed and the first match is thrown; it stays armed
  // until clear_failure. An absent op or item matches anything: a fault with op Read and no item
  // fails every read and does not affect writes.
  for (const Fault& fault : faults_) {
    if (fault.op && *fault.op != op) continue;
    if (fault.item && (fault.item->service != service || fault.item->account != account)) continue;
    std::rethrow_exception(fault.failure);
  }
}

std::optional<std::string> MemoryKeychain::read_secret(std::string_view service,
                                                       std::string_view account) const {
  std::lock_guard lock(mutex_);
  ++reads_;
  check(KeychainOp::Read, service, account);
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeychain::write_secret(std::string_view service, std::string_view account,
                                  std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++writes_;
  check(KeychainOp::Write, service, account);
  items_.insert_or_assign({std::string(service), std::string(account)}, std::string(secret));
}

bool MemoryKeychain::delete_secret(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++deletes_;
  check(KeychainOp::Delete, service, account);
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

}  // namespace norva::platform
