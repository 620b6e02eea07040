// Test support of the credentials component: a keychain kept in files (so that forked
// processes share it; tests only), a capture of what a credential store reports, and the vault
// error of a call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-platform/tests/child_process.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::testing {

// Items as files in a folder, one per (service, account); written by rename, so another
// process sees an item whole or not at all.
class FileKeychain final : public platform::Keychain {
 public:
  explicit FileKeychain(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override {
    std::ifstream in(item(service, account), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_secret(std::string_view service, std::string_view account,
                    std::string_view secret) override {
    const std::filesystem::path file = item(service, account);
    const std::filesystem::path temp = file.string() + ".tmp" + std::to_string(::getpid());
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << secret;
    }
    std::filesystem::rename(temp, file);
  }
  bool delete_secret(std::string_view service, std::string_view account) override {
    return std::filesystem::remove(item(service, account));
  }

 private:
  std::filesystem::path item(std::string_view service, std::string_view account) const {
    return dir_ / (crypto::hex_encode(crypto::as_bytes(service)) + "." +
                   crypto::hex_encode(crypto::as_bytes(account)));
  }
  std::filesystem::path dir_;
};

// Collects what a credential store reports (its `report` function) while it lives.
class ReportCapture {
 public:
  credentials::CredentialStoreReport sink() {
    return [this](std::string_view message) { text_ += std::string(message) + "\n"; };
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The VaultError that `call` throws (a test failure when it throws none).
template <class Call>
credentials::VaultError vault_error_of(Call&& call) {
  try {
    call();
  } catch (const credentials::VaultError& e) {
    return e;
  }
  ADD_FAILURE() << "no VaultError";
  return credentials::VaultError::poisoned();
}

}  // namespace norva::testing
