// Inside the crypto module only: OpenSSL's initialisation and the algorithms fetched once.
//
// OpenSSL is initialised without its clean-up at exit (OPENSSL_INIT_NO_ATEXIT): threads of the
// addon's pools may still hash or seal while the process exits, and a library torn down under
// them would crash. The fetched algorithm objects live until the process ends, for the same
// reason, and because fetching them per call costs more than the work on a short input.
#pragma once

#include <openssl/evp.h>

namespace norva::crypto::detail {

// Throws CryptoError when OpenSSL cannot be initialised.
void ensure_openssl();

const EVP_MD* sha256_md();
const EVP_CIPHER* aes256_gcm_cipher();
EVP_MAC* hmac_mac();
EVP_KDF* hkdf_kdf();
EVP_MAC* siphash_mac();

// Throws CryptoError with OpenSSL's queued error text (the queue is emptied), or `what` when
// the queue is empty.
[[noreturn]] void fail(const char* what);

}  // namespace norva::crypto::detail
