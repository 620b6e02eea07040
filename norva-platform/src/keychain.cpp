#include "norva-platform/src/keychain.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::platform {

std::optional<std::string> UnavailableKeychain::read_secret(std::string_view,
                                                            std::string_view) const {
  throw KeychainError(KeychainErrorKind::Platform, reason_);
}

const Keychain& system_keychain() {
  static const norva::NoDestructor<UnavailableKeychain> keychain("no keychain backend is available on this platform");
  return *keychain;
}

void MemoryKeychain::put(std::string service, std::string account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign({std::move(service), std::move(account)}, std::move(secret));
}

void MemoryKeychain::fail_with(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

void MemoryKeychain::clear_failure() { fail_with(nullptr); }

int MemoryKeychain::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::optional<std::string> MemoryKeychain::read_secret(std::string_view service,
                                                       std::string_view account) const {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (failure_) std::rethrow_exception(failure_);
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

}  // namespace norva::platform
