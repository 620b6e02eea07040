/*
 * Hands out OpenSSL's algorithm objects, fetching each on its first use after OpenSSL itself is
 * initialised. Each accessor keeps the result in a function-local static: racing first calls fetch
 * once, and a fetch that throws is tried again by the next call. Every failure ends in fail(),
 * which turns the library's queued errors into one CryptoError.
 */
#include "norva-crypto/src/openssl.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/kdf.h>

#include <string>

#include "norva-crypto/src/error.hpp"

namespace norva::crypto::detail {

void ensure_openssl() {
  // A false result is kept too: after one failed initialisation each later call throws without
  // trying again.
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  if (!ready) fail("OpenSSL could not be initialised");
}

namespace {

template <class T, class Fetch>
T* fetch_once(Fetch fetch, const char* name) {
  ensure_openssl();
  T* fetched = fetch(nullptr, name, nullptr);
  if (fetched == nullptr) fail(name);
  return fetched;
}

}  // namespace

// Each algorithm is kept in a static pointer (trivially destructible) for the whole process.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = fetch_once<EVP_MD>(EVP_MD_fetch, "SHA256");
  return md;
}

const EVP_CIPHER* aes256_gcm_cipher() {
  static const EVP_CIPHER* const cipher = fetch_once<EVP_CIPHER>(EVP_CIPHER_fetch, "AES-256-GCM");
  return cipher;
}

EVP_MAC* hmac_mac() {
  static EVP_MAC* const mac = fetch_once<EVP_MAC>(EVP_MAC_fetch, "HMAC");
  return mac;
}

EVP_KDF* hkdf_kdf() {
  static EVP_KDF* const kdf = fetch_once<EVP_KDF>(EVP_KDF_fetch, "HKDF");
  return kdf;
}

EVP_MAC* siphash_mac() {
  static EVP_MAC* const mac = fetch_once<EVP_MAC>(EVP_MAC_fetch, "SIPHASH");
  return mac;
}

void fail(const char* what) {
  std::string text;
  // Takes the calling thread's errors oldest first, until 0 marks the empty queue.
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  throw CryptoError::library(text.empty() ? std::string(what) : text);
}

}  // namespace norva::crypto::detail
