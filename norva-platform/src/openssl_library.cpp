// OpenSSL (libcrypto, and libssl for the HTTP client and the TLS of the voice clients), bound on
// the first call of any of its functions.
//
// The callers use OpenSSL's functions by their own names; nothing links the libraries. The
// definitions below take those names inside the programs that link this component (the addon
// keeps them to itself) and pass each call on. Linking libcrypto cost every start of the addon
// about 4 ms of symbol binding, although in Node.js the calls never reached it: a Node.js that
// carries OpenSSL (the official builds) exports its functions, and they came first in the
// search. So the functions are taken from the process when it has them all (Node.js's own
// copy, or a libcrypto that the program links), and from libcrypto.so.3 otherwise (an Electron
// application, whose BoringSSL is not exported); one copy is never mixed with another.
//
// The addon's start calls OPENSSL_init_crypto with OPENSSL_INIT_NO_ATEXIT (lib/module.cpp): the
// pools may still hash while the process exits. When the library cannot be bound at all, the
// functions answer OpenSSL's own failures (null, 0), and an empty error queue.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string.h>

#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

// The function tables keep OpenSSL's names.
struct Crypto {
  // NOLINTBEGIN(readability-identifier-naming)
  decltype(&::BIO_ctrl) BIO_ctrl = nullptr;
  // Each slot takes its type from OpenSSL's own header, so a wrapper that passes the wrong
  // arguments does not compile. decltype does not evaluate its operand, so naming the function
  // here makes no link reference to it. A slot is one of three places to edit for a new function:
  // the others are its line in bind_crypto and its wrapper below.
  decltype(&::BIO_ctrl_pending) BIO_ctrl_pending = nullptr;
  decltype(&::BIO_free) BIO_free = nullptr;
  decltype(&::BIO_new_bio_pair) BIO_new_bio_pair = nullptr;
  decltype(&::BIO_new_mem_buf) BIO_new_mem_buf = nullptr;
  decltype(&::BIO_read) BIO_read = nullptr;
  decltype(&::BIO_write) BIO_write = nullptr;
  decltype(&::BN_CTX_free) BN_CTX_free = nullptr;
  decltype(&::BN_CTX_new) BN_CTX_new = nullptr;
  decltype(&::BN_free) BN_free = nullptr;
  decltype(&::BN_is_zero) BN_is_zero = nullptr;
  decltype(&::BN_lebin2bn) BN_lebin2bn = nullptr;
  decltype(&::BN_lshift) BN_lshift = nullptr;
  decltype(&::BN_mod_add) BN_mod_add = nullptr;
  decltype(&::BN_mod_inverse) BN_mod_inverse = nullptr;
  decltype(&::BN_mod_mul) BN_mod_mul = nullptr;
  decltype(&::BN_mod_sqr) BN_mod_sqr = nullptr;
  decltype(&::BN_mod_sqrt) BN_mod_sqrt = nullptr;
  decltype(&::BN_mod_sub) BN_mod_sub = nullptr;
  decltype(&::BN_new) BN_new = nullptr;
  decltype(&::BN_nnmod) BN_nnmod = nullptr;
  decltype(&::BN_set_word) BN_set_word = nullptr;
  decltype(&::BN_sub_word) BN_sub_word = nullptr;
  decltype(&::BN_value_one) BN_value_one = nullptr;
  // Callers reach this one through the OPENSSL_free macro, which adds the file and line of the
  // call.
  decltype(&::CRYPTO_free) CRYPTO_free = nullptr;
  decltype(&::CRYPTO_memcmp) CRYPTO_memcmp = nullptr;
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
  decltype(&::ERR_error_string_n) ERR_error_string_n = nullptr;
  decltype(&::ERR_get_error) ERR_get_error = nullptr;
  decltype(&::ERR_lib_error_string) ERR_lib_error_string = nullptr;
  decltype(&::ERR_peek_error) ERR_peek_error = nullptr;
  decltype(&::ERR_peek_last_error) ERR_peek_last_error = nullptr;
  decltype(&::ERR_reason_error_string) ERR_reason_error_string = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new = nullptr;
  // The fetch functions, EVP_CipherInit_ex2 and the OSSL_PARAM functions belong to OpenSSL 3. A
  // process that exports an older OpenSSL therefore does not have them all, and the whole table
  // comes from libcrypto.so.3.
  decltype(&::EVP_CIPHER_fetch) EVP_CIPHER_fetch = nullptr;
  decltype(&::EVP_CipherFinal_ex) EVP_CipherFinal_ex = nullptr;
  decltype(&::EVP_CipherInit_ex2) EVP_CipherInit_ex2 = nullptr;
  decltype(&::EVP_CipherUpdate) EVP_CipherUpdate = nullptr;
  decltype(&::EVP_Digest) EVP_Digest = nullptr;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
  decltype(&::EVP_DigestSign) EVP_DigestSign = nullptr;
  decltype(&::EVP_DigestSignInit) EVP_DigestSignInit = nullptr;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
  decltype(&::EVP_DigestVerify) EVP_DigestVerify = nullptr;
  decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit = nullptr;
  decltype(&::EVP_KDF_CTX_free) EVP_KDF_CTX_free = nullptr;
  decltype(&::EVP_KDF_CTX_new) EVP_KDF_CTX_new = nullptr;
  decltype(&::EVP_KDF_derive) EVP_KDF_derive = nullptr;
  decltype(&::EVP_KDF_fetch) EVP_KDF_fetch = nullptr;
  decltype(&::EVP_MAC_CTX_free) EVP_MAC_CTX_free = nullptr;
  decltype(&::EVP_MAC_CTX_new) EVP_MAC_CTX_new = nullptr;
  decltype(&::EVP_MAC_fetch) EVP_MAC_fetch = nullptr;
  decltype(&::EVP_MAC_final) EVP_MAC_final = nullptr;
  decltype(&::EVP_MAC_init) EVP_MAC_init = nullptr;
  decltype(&::EVP_MAC_update) EVP_MAC_update = nullptr;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
  decltype(&::EVP_MD_fetch) EVP_MD_fetch = nullptr;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
  decltype(&::EVP_PKEY_get_raw_public_key) EVP_PKEY_get_raw_public_key = nullptr;
  decltype(&::EVP_PKEY_new_raw_private_key) EVP_PKEY_new_raw_private_key = nullptr;
  decltype(&::EVP_PKEY_new_raw_public_key) EVP_PKEY_new_raw_public_key = nullptr;
  decltype(&::OPENSSL_cleanse) OPENSSL_cleanse = nullptr;
  decltype(&::OPENSSL_init_crypto) OPENSSL_init_crypto = nullptr;
  decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end = nullptr;
  decltype(&::OSSL_PARAM_construct_octet_string) OSSL_PARAM_construct_octet_string = nullptr;
  decltype(&::OSSL_PARAM_construct_size_t) OSSL_PARAM_construct_size_t = nullptr;
  decltype(&::OSSL_PARAM_construct_uint) OSSL_PARAM_construct_uint = nullptr;
  decltype(&::OSSL_PARAM_construct_utf8_string) OSSL_PARAM_construct_utf8_string = nullptr;
  decltype(&::PEM_read_bio_PrivateKey) PEM_read_bio_PrivateKey = nullptr;
  decltype(&::PEM_read_bio_X509) PEM_read_bio_X509 = nullptr;
  decltype(&::PEM_read_bio_X509_AUX) PEM_read_bio_X509_AUX = nullptr;
  decltype(&::RAND_bytes) RAND_bytes = nullptr;
  // The X509_STORE_CTX getters serve certificate verify callbacks: they tell which certificate is
  // being judged, how deep in the chain it is, and which connection it belongs to.
  decltype(&::X509_STORE_CTX_get_current_cert) X509_STORE_CTX_get_current_cert = nullptr;
  decltype(&::X509_STORE_CTX_get_error_depth) X509_STORE_CTX_get_error_depth = nullptr;
  decltype(&::X509_STORE_CTX_get_ex_data) X509_STORE_CTX_get_ex_data = nullptr;
  decltype(&::X509_STORE_add_cert) X509_STORE_add_cert = nullptr;
  decltype(&::X509_STORE_free) X509_STORE_free = nullptr;
  decltype(&::X509_STORE_new) X509_STORE_new = nullptr;
  decltype(&::X509_check_ca) X509_check_ca = nullptr;
  decltype(&::X509_check_host) X509_check_host = nullptr;
  decltype(&::X509_check_ip_asc) X509_check_ip_asc = nullptr;
  decltype(&::X509_free) X509_free = nullptr;
  // NOLINTEND(readability-identifier-naming)
};

// Fills the table from one library, with f handed to every bind. The compiler does not check the
// quoted name against the slot beside it: a name copied from another line would put a different
// function behind the slot's type, and calls would go wrong only at run time. A name that the
// process does not export also changes where the whole table comes from, so add one with care.
void bind_crypto(const DynamicLibrary& l, Crypto& t, std::string& f) {
  l.bind("BIO_ctrl", t.BIO_ctrl, f);
  l.bind("BIO_ctrl_pending", t.BIO_ctrl_pending, f);
  l.bind("BIO_free", t.BIO_free, f);
  l.bind("BIO_new_bio_pair", t.BIO_new_bio_pair, f);
  l.bind("BIO_new_mem_buf", t.BIO_new_mem_buf, f);
  l.bind("BIO_read", t.BIO_read, f);
  l.bind("BIO_write", t.BIO_write, f);
  l.bind("BN_CTX_free", t.BN_CTX_free, f);
  l.bind("BN_CTX_new", t.BN_CTX_new, f);
  l.bind("BN_free", t.BN_free, f);
  l.bind("BN_is_zero", t.BN_is_zero, f);
  l.bind("BN_lebin2bn", t.BN_lebin2bn, f);
  l.bind("BN_lshift", t.BN_lshift, f);
  l.bind("BN_mod_add", t.BN_mod_add, f);
  l.bind("BN_mod_inverse", t.BN_mod_inverse, f);
  l.bind("BN_mod_mul", t.BN_mod_mul, f);
  l.bind("BN_mod_sqr", t.BN_mod_sqr, f);
  l.bind("BN_mod_sqrt", t.BN_mod_sqrt, f);
  l.bind("BN_mod_sub", t.BN_mod_sub, f);
  l.bind("BN_new", t.BN_new, f);
  l.bind("BN_nnmod", t.BN_nnmod, f);
  l.bind("BN_set_word", t.BN_set_word, f);
  l.bind("BN_sub_word", t.BN_sub_word, f);
  l.bind("BN_value_one", t.BN_value_one, f);
  l.bind("CRYPTO_free", t.CRYPTO_free, f);
  l.bind("CRYPTO_memcmp", t.CRYPTO_memcmp, f);
  l.bind("ERR_clear_error", t.ERR_clear_error, f);
  l.bind("ERR_error_string_n", t.ERR_error_string_n, f);
  l.bind("ERR_get_error", t.ERR_get_error, f);
  l.bind("ERR_lib_error_string", t.ERR_lib_error_string, f);
  l.bind("ERR_peek_error", t.ERR_peek_error, f);
  l.bind("ERR_peek_last_error", t.ERR_peek_last_error, f);
  l.bind("ERR_reason_error_string", t.ERR_reason_error_string, f);
  l.bind("EVP_CIPHER_CTX_ctrl", t.EVP_CIPHER_CTX_ctrl, f);
  l.bind("EVP_CIPHER_CTX_free", t.EVP_CIPHER_CTX_free, f);
  l.bind("EVP_CIPHER_CTX_new", t.EVP_CIPHER_CTX_new, f);
  l.bind("EVP_CIPHER_fetch", t.EVP_CIPHER_fetch, f);
  l.bind("EVP_CipherFinal_ex", t.EVP_CipherFinal_ex, f);
  l.bind("EVP_CipherInit_ex2", t.EVP_CipherInit_ex2, f);
  l.bind("EVP_CipherUpdate", t.EVP_CipherUpdate, f);
  l.bind("EVP_Digest", t.EVP_Digest, f);
  l.bind("EVP_DigestFinal_ex", t.EVP_DigestFinal_ex, f);
  l.bind("EVP_DigestInit_ex", t.EVP_DigestInit_ex, f);
  l.bind("EVP_DigestSign", t.EVP_DigestSign, f);
  l.bind("EVP_DigestSignInit", t.EVP_DigestSignInit, f);
  l.bind("EVP_DigestUpdate", t.EVP_DigestUpdate, f);
  l.bind("EVP_DigestVerify", t.EVP_DigestVerify, f);
  l.bind("EVP_DigestVerifyInit", t.EVP_DigestVerifyInit, f);
  l.bind("EVP_KDF_CTX_free", t.EVP_KDF_CTX_free, f);
  l.bind("EVP_KDF_CTX_new", t.EVP_KDF_CTX_new, f);
  l.bind("EVP_KDF_derive", t.EVP_KDF_derive, f);
  l.bind("EVP_KDF_fetch", t.EVP_KDF_fetch, f);
  l.bind("EVP_MAC_CTX_free", t.EVP_MAC_CTX_free, f);
  l.bind("EVP_MAC_CTX_new", t.EVP_MAC_CTX_new, f);
  l.bind("EVP_MAC_fetch", t.EVP_MAC_fetch, f);
  l.bind("EVP_MAC_final", t.EVP_MAC_final, f);
  l.bind("EVP_MAC_init", t.EVP_MAC_init, f);
  l.bind("EVP_MAC_update", t.EVP_MAC_update, f);
  l.bind("EVP_MD_CTX_free", t.EVP_MD_CTX_free, f);
  l.bind("EVP_MD_CTX_new", t.EVP_MD_CTX_new, f);
  l.bind("EVP_MD_fetch", t.EVP_MD_fetch, f);
  l.bind("EVP_PKEY_free", t.EVP_PKEY_free, f);
  l.bind("EVP_PKEY_get_raw_public_key", t.EVP_PKEY_get_raw_public_key, f);
  l.bind("EVP_PKEY_new_raw_private_key", t.EVP_PKEY_new_raw_private_key, f);
  l.bind("EVP_PKEY_new_raw_public_key", t.EVP_PKEY_new_raw_public_key, f);
  l.bind("OPENSSL_cleanse", t.OPENSSL_cleanse, f);
  l.bind("OPENSSL_init_crypto", t.OPENSSL_init_crypto, f);
  l.bind("OSSL_PARAM_construct_end", t.OSSL_PARAM_construct_end, f);
  l.bind("OSSL_PARAM_construct_octet_string", t.OSSL_PARAM_construct_octet_string, f);
  l.bind("OSSL_PARAM_construct_size_t", t.OSSL_PARAM_construct_size_t, f);
  l.bind("OSSL_PARAM_construct_uint", t.OSSL_PARAM_construct_uint, f);
  l.bind("OSSL_PARAM_construct_utf8_string", t.OSSL_PARAM_construct_utf8_string, f);
  l.bind("PEM_read_bio_PrivateKey", t.PEM_read_bio_PrivateKey, f);
  l.bind("PEM_read_bio_X509", t.PEM_read_bio_X509, f);
  l.bind("PEM_read_bio_X509_AUX", t.PEM_read_bio_X509_AUX, f);
  l.bind("RAND_bytes", t.RAND_bytes, f);
  l.bind("X509_STORE_CTX_get_current_cert", t.X509_STORE_CTX_get_current_cert, f);
  l.bind("X509_STORE_CTX_get_error_depth", t.X509_STORE_CTX_get_error_depth, f);
  l.bind("X509_STORE_CTX_get_ex_data", t.X509_STORE_CTX_get_ex_data, f);
  l.bind("X509_STORE_add_cert", t.X509_STORE_add_cert, f);
  l.bind("X509_STORE_free", t.X509_STORE_free, f);
  l.bind("X509_STORE_new", t.X509_STORE_new, f);
  l.bind("X509_check_ca", t.X509_check_ca, f);
  l.bind("X509_check_host", t.X509_check_host, f);
  l.bind("X509_check_ip_asc", t.X509_check_ip_asc, f);
  l.bind("X509_free", t.X509_free, f);
}

// The one libcrypto table of the process, which every crypto wrapper below goes through.
const LazyLibrary<Crypto>& crypto() {
  // A function-local static is built once even when several threads make the first call together.
  // NoDestructor keeps it alive through process exit, when other threads and static destructors
  // may still free keys or hash.
  static const NoDestructor<LazyLibrary<Crypto>> lib(
      LazyLibrary<Crypto>::prefer_process("libcrypto.so.3", bind_crypto));
  return *lib;
}

// Kept apart from Crypto so that a program that only hashes or encrypts never has to bind libssl.
// The same three edits add a function: a slot here, a line in bind_ssl and a wrapper.
struct Ssl {
  // NOLINTBEGIN(readability-identifier-naming)
  decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
  decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
  decltype(&::SSL_CTX_get_cert_store) SSL_CTX_get_cert_store = nullptr;
  decltype(&::SSL_CTX_get_default_passwd_cb) SSL_CTX_get_default_passwd_cb = nullptr;
  decltype(&::SSL_CTX_get_default_passwd_cb_userdata) SSL_CTX_get_default_passwd_cb_userdata =
      nullptr;
  decltype(&::SSL_CTX_get_ex_data) SSL_CTX_get_ex_data = nullptr;
  decltype(&::SSL_CTX_get_verify_callback) SSL_CTX_get_verify_callback = nullptr;
  decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
  decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
  decltype(&::SSL_CTX_set_default_passwd_cb_userdata) SSL_CTX_set_default_passwd_cb_userdata =
      nullptr;
  decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths = nullptr;
  decltype(&::SSL_CTX_set_ex_data) SSL_CTX_set_ex_data = nullptr;
  decltype(&::SSL_CTX_set_options) SSL_CTX_set_options = nullptr;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
  decltype(&::SSL_CTX_use_PrivateKey) SSL_CTX_use_PrivateKey = nullptr;
  decltype(&::SSL_CTX_use_certificate) SSL_CTX_use_certificate = nullptr;
  decltype(&::SSL_accept) SSL_accept = nullptr;
  decltype(&::SSL_connect) SSL_connect = nullptr;
  decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
  decltype(&::SSL_free) SSL_free = nullptr;
  decltype(&::SSL_get_error) SSL_get_error = nullptr;
  decltype(&::SSL_get_ex_data) SSL_get_ex_data = nullptr;
  // The index under which libssl files the SSL in an X509_STORE_CTX; a verify callback passes it
  // to X509_STORE_CTX_get_ex_data, which is in the other table.
  decltype(&::SSL_get_ex_data_X509_STORE_CTX_idx) SSL_get_ex_data_X509_STORE_CTX_idx = nullptr;
  decltype(&::SSL_get_shutdown) SSL_get_shutdown = nullptr;
  decltype(&::SSL_get_verify_mode) SSL_get_verify_mode = nullptr;
  decltype(&::SSL_new) SSL_new = nullptr;
  decltype(&::SSL_read) SSL_read = nullptr;
  decltype(&::SSL_set_bio) SSL_set_bio = nullptr;
  decltype(&::SSL_set_ex_data) SSL_set_ex_data = nullptr;
  decltype(&::SSL_set_verify) SSL_set_verify = nullptr;
  decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
  decltype(&::SSL_write) SSL_write = nullptr;
  decltype(&::TLS_client_method) TLS_client_method = nullptr;
  decltype(&::TLS_method) TLS_method = nullptr;
  decltype(&::TLS_server_method) TLS_server_method = nullptr;
  // NOLINTEND(readability-identifier-naming)
};

// Works as bind_crypto does, and here too the quoted name and the slot must be kept equal by hand.
void bind_ssl(const DynamicLibrary& l, Ssl& t, std::string& f) {
  l.bind("SSL_CTX_ctrl", t.SSL_CTX_ctrl, f);
  l.bind("SSL_CTX_free", t.SSL_CTX_free, f);
  l.bind("SSL_CTX_get_cert_store", t.SSL_CTX_get_cert_store, f);
  l.bind("SSL_CTX_get_default_passwd_cb", t.SSL_CTX_get_default_passwd_cb, f);
  l.bind("SSL_CTX_get_default_passwd_cb_userdata", t.SSL_CTX_get_default_passwd_cb_userdata, f);
  l.bind("SSL_CTX_get_ex_data", t.SSL_CTX_get_ex_data, f);
  l.bind("SSL_CTX_get_verify_callback", t.SSL_CTX_get_verify_callback, f);
  l.bind("SSL_CTX_load_verify_locations", t.SSL_CTX_load_verify_locations, f);
  l.bind("SSL_CTX_new", t.SSL_CTX_new, f);
  l.bind("SSL_CTX_set_default_passwd_cb_userdata", t.SSL_CTX_set_default_passwd_cb_userdata, f);
  l.bind("SSL_CTX_set_default_verify_paths", t.SSL_CTX_set_default_verify_paths, f);
  l.bind("SSL_CTX_set_ex_data", t.SSL_CTX_set_ex_data, f);
  l.bind("SSL_CTX_set_options", t.SSL_CTX_set_options, f);
  l.bind("SSL_CTX_set_verify", t.SSL_CTX_set_verify, f);
  l.bind("SSL_CTX_use_PrivateKey", t.SSL_CTX_use_PrivateKey, f);
  l.bind("SSL_CTX_use_certificate", t.SSL_CTX_use_certificate, f);
  l.bind("SSL_accept", t.SSL_accept, f);
  l.bind("SSL_connect", t.SSL_connect, f);
  l.bind("SSL_ctrl", t.SSL_ctrl, f);
  l.bind("SSL_free", t.SSL_free, f);
  l.bind("SSL_get_error", t.SSL_get_error, f);
  l.bind("SSL_get_ex_data", t.SSL_get_ex_data, f);
  l.bind("SSL_get_ex_data_X509_STORE_CTX_idx", t.SSL_get_ex_data_X509_STORE_CTX_idx, f);
  l.bind("SSL_get_shutdown", t.SSL_get_shutdown, f);
  l.bind("SSL_get_verify_mode", t.SSL_get_verify_mode, f);
  l.bind("SSL_new", t.SSL_new, f);
  l.bind("SSL_read", t.SSL_read, f);
  l.bind("SSL_set_bio", t.SSL_set_bio, f);
  l.bind("SSL_set_ex_data", t.SSL_set_ex_data, f);
  l.bind("SSL_set_verify", t.SSL_set_verify, f);
  l.bind("SSL_shutdown", t.SSL_shutdown, f);
  l.bind("SSL_write", t.SSL_write, f);
  l.bind("TLS_client_method", t.TLS_client_method, f);
  l.bind("TLS_method", t.TLS_method, f);
  l.bind("TLS_server_method", t.TLS_server_method, f);
}

// libssl comes from where libcrypto came from: from the process when libcrypto's functions
// are its own (a Node.js that carries OpenSSL exports both), else from libssl.so.3, which uses
// the libcrypto.so.3 already bound. Called from the TLS of libcurl (which has loaded libssl by
// then) and of the voice clients.
const LazyLibrary<Ssl>& libssl() {
  // Asking crypto() first settles where libcrypto comes from before libssl is looked for. The
  // choice is made once, with the static, and holds for the process. An SSL object holds BIO, X509
  // and EVP_PKEY objects made through the crypto table, so both tables must belong to the same
  // copy of OpenSSL.
  static const NoDestructor<LazyLibrary<Ssl>> lib(
      crypto().from_process() ? LazyLibrary<Ssl>::in_process_only("libssl.so.3", bind_ssl)
                              : LazyLibrary<Ssl>("libssl.so.3", bind_ssl));
  return *lib;
}

using C = Crypto;
using S = Ssl;

}  // namespace
}  // namespace norva::platform

using norva::platform::C;
using norva::platform::crypto;
using norva::platform::libssl;
using norva::platform::S;

extern "C" {

// The pattern of all wrappers that return a value: the slot, then the answer to give when the
// library is not bound, then the function's own arguments. That second argument has to be a value
// the caller already takes as failure, so it is chosen for each function and is not 0 everywhere.
int BIO_free(BIO* a) { return crypto().call(&C::BIO_free, 0, a); }
// The BIO reads the caller's bytes in place, so buf must outlive it. A negative len means that buf
// is a C string whose length is measured.
BIO* BIO_new_mem_buf(const void* buf, int len) {
  return crypto().call(&C::BIO_new_mem_buf, nullptr, buf, len);
}
// Wrappers of void functions have no failure to answer, so the argument right after the slot is
// already the function's own.
void BN_CTX_free(BN_CTX* c) { crypto().call(&C::BN_CTX_free, c); }
BN_CTX* BN_CTX_new(void) { return crypto().call(&C::BN_CTX_new, nullptr); }
void BN_free(BIGNUM* a) { crypto().call(&C::BN_free, a); }
// Without the library BN_new and BN_lebin2bn answer null, so a caller that checks them has no
// number to ask about here.
int BN_is_zero(const BIGNUM* a) { return crypto().call(&C::BN_is_zero, 0, a); }
// Reads the bytes with the lowest first: 01 02 gives 0x0201, which is 513. A null ret asks for a
// new number, which the caller then frees.
BIGNUM* BN_lebin2bn(const unsigned char* s, int len, BIGNUM* ret) {
  return crypto().call(&C::BN_lebin2bn, nullptr, s, len, ret);
}
// Multiplies by a power of two: a = 3 and n = 4 put 48 into r. The return value only tells
// success.
int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) {
  return crypto().call(&C::BN_lshift, 0, r, a, n);
}
// The sum goes to r and the return value is 1 or 0 for success, as in the other BN_mod functions
// that return int. With a = 5, b = 9 and m = 11, r becomes 3.
int BN_mod_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  return crypto().call(&C::BN_mod_add, 0, r, a, b, m, ctx);
}
// Null has two causes that look alike to the caller: no library, or no inverse. Modulo 7 the
// inverse of 3 is 5, since 15 leaves 1; modulo 4 the number 2 has none.
BIGNUM* BN_mod_inverse(BIGNUM* ret, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  return crypto().call(&C::BN_mod_inverse, nullptr, ret, a, n, ctx);
}
int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  return crypto().call(&C::BN_mod_mul, 0, r, a, b, m, ctx);
}
// Squares and reduces in one step: a = 5 and m = 7 give 4, since 25 leaves 4.
int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  return crypto().call(&C::BN_mod_sqr, 0, r, a, m, ctx);
}
// Null also stands for a number that has no square root. Modulo the prime 7, the number 2 has the
// roots 3 and 4, while 3 has none, so null can be an ordinary outcome of the input.
BIGNUM* BN_mod_sqrt(BIGNUM* ret, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  return crypto().call(&C::BN_mod_sqrt, nullptr, ret, a, n, ctx);
}
// The result is brought back into the range from 0 to m - 1: 3 - 5 modulo 11 gives 9, not -2.
int BN_mod_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  return crypto().call(&C::BN_mod_sub, 0, r, a, b, m, ctx);
}
BIGNUM* BN_new(void) { return crypto().call(&C::BN_new, nullptr); }
// Unlike a plain remainder, the result is never negative: -3 modulo 7 gives 4. Use it where a
// value below zero may come in.
int BN_nnmod(BIGNUM* r, const BIGNUM* m, const BIGNUM* d, BN_CTX* ctx) {
  return crypto().call(&C::BN_nnmod, 0, r, m, d, ctx);
}
int BN_set_word(BIGNUM* a, BN_ULONG w) { return crypto().call(&C::BN_set_word, 0, a, w); }
// Subtracts in place: a itself changes, so a caller that still needs the old value must copy it
// first.
int BN_sub_word(BIGNUM* a, BN_ULONG w) { return crypto().call(&C::BN_sub_word, 0, a, w); }
// A constant owned by the library; callers must not change or free it.
const BIGNUM* BN_value_one(void) { return crypto().call(&C::BN_value_one, nullptr); }
// Here 0 means equal, so the answer without a library is 1: a tag or digest that could not be
// compared counts as different. Changing it to the usual 0 would make every comparison succeed
// when nothing is bound.
int CRYPTO_memcmp(const void* a, const void* b, size_t len) {
  return crypto().call(&C::CRYPTO_memcmp, 1, a, b, len);
}
void ERR_clear_error(void) { crypto().call(&C::ERR_clear_error); }
// Without the library nothing is written to buf, so its contents are then whatever the caller put
// there.
void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  crypto().call(&C::ERR_error_string_n, e, buf, len);
}
// 0 says that the queue is empty, so a loop that takes errors until 0 ends at once when there is
// no library.
unsigned long ERR_get_error(void) { return crypto().call(&C::ERR_get_error, 0); }
// Looks at the newest error and leaves it queued, where ERR_get_error takes the oldest away. After
// a failure caused by an unbound library it answers 0, so the error text has to come from
// elsewhere.
unsigned long ERR_peek_last_error(void) { return crypto().call(&C::ERR_peek_last_error, 0); }
// Carries the settings of a cipher that have no function of their own, such as the length of a GCM
// nonce and the reading or setting of its tag.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  return crypto().call(&C::EVP_CIPHER_CTX_ctrl, 0, ctx, type, arg, ptr);
}
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { crypto().call(&C::EVP_CIPHER_CTX_free, c); }
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { return crypto().call(&C::EVP_CIPHER_CTX_new, nullptr); }
// Null means an algorithm that no provider offers as well as a library that is not bound; the
// later calls need a fetched cipher, so the check belongs here.
EVP_CIPHER* EVP_CIPHER_fetch(OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
  return crypto().call(&C::EVP_CIPHER_fetch, nullptr, ctx, algorithm, properties);
}
// In authenticated decryption this is the call that checks the tag, and 0 says that it did not
// match. Plain text that EVP_CipherUpdate already gave out must not be used before this has
// answered 1.
int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
  return crypto().call(&C::EVP_CipherFinal_ex, 0, ctx, outm, outl);
}
// A null cipher, key or iv leaves that part of the context as it was, so a caller can choose the
// cipher first, set the nonce length, and give key and nonce in a second call. enc is 1 to
// encrypt, 0 to decrypt and -1 to keep the direction.
int EVP_CipherInit_ex2(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                       const unsigned char* iv, int enc, const OSSL_PARAM params[]) {
  return crypto().call(&C::EVP_CipherInit_ex2, 0, ctx, cipher, key, iv, enc, params);
}
// The lengths are int, so input above 2147483647 bytes must be split over several calls. A block
// cipher may write more or fewer bytes than came in; outl tells how many.
int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                     int inl) {
  return crypto().call(&C::EVP_CipherUpdate, 0, ctx, out, outl, in, inl);
}
// Hashes in one call without a context of the caller's. On 0 neither md nor size can be relied on.
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
               const EVP_MD* type, ENGINE* impl) {
  return crypto().call(&C::EVP_Digest, 0, data, count, md, size, type, impl);
}
// Ends the digest; the context needs a new EVP_DigestInit_ex before it takes more data.
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  return crypto().call(&C::EVP_DigestFinal_ex, 0, ctx, md, s);
}
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  return crypto().call(&C::EVP_DigestInit_ex, 0, ctx, type, impl);
}
// Signs the whole message in one call, which Ed25519 requires. With a null sigret it only puts the
// needed size into siglen; otherwise siglen holds the room on entry and the length used on return.
int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs,
                   size_t tbslen) {
  return crypto().call(&C::EVP_DigestSign, 0, ctx, sigret, siglen, tbs, tbslen);
}
// The digest type must be null for keys such as Ed25519 that hash within the signature scheme. A
// pctx that is given back belongs to ctx and is not freed by the caller.
int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                       EVP_PKEY* pkey) {
  return crypto().call(&C::EVP_DigestSignInit, 0, ctx, pctx, type, e, pkey);
}
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  return crypto().call(&C::EVP_DigestUpdate, 0, ctx, d, cnt);
}
// Only 1 says that the signature is good; 0 says that it is not, and a negative value reports
// another error. Callers must compare with 1, since a test for nonzero would take an error for a
// valid signature. Without the library the answer is 0, so no signature passes.
int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen,
                     const unsigned char* tbs, size_t tbslen) {
  return crypto().call(&C::EVP_DigestVerify, 0, ctx, sigret, siglen, tbs, tbslen);
}
int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                         EVP_PKEY* pkey) {
  return crypto().call(&C::EVP_DigestVerifyInit, 0, ctx, pctx, type, e, pkey);
}
void EVP_KDF_CTX_free(EVP_KDF_CTX* ctx) { crypto().call(&C::EVP_KDF_CTX_free, ctx); }
EVP_KDF_CTX* EVP_KDF_CTX_new(EVP_KDF* kdf) {
  return crypto().call(&C::EVP_KDF_CTX_new, nullptr, kdf);
}
// On 0 the bytes of key are not a derived key, whatever they hold, so the result must be checked
// before key is used. The salt, digest and other inputs come in through params.
int EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  return crypto().call(&C::EVP_KDF_derive, 0, ctx, key, keylen, params);
}
EVP_KDF* EVP_KDF_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return crypto().call(&C::EVP_KDF_fetch, nullptr, libctx, algorithm, properties);
}
void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) { crypto().call(&C::EVP_MAC_CTX_free, ctx); }
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) {
  return crypto().call(&C::EVP_MAC_CTX_new, nullptr, mac);
}
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return crypto().call(&C::EVP_MAC_fetch, nullptr, libctx, algorithm, properties);
}
// outsize is the room in out and outl receives the length of the tag. A null out asks for that
// length only.
int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
  return crypto().call(&C::EVP_MAC_final, 0, ctx, out, outl, outsize);
}
// For HMAC the digest is named in params, as a string parameter made with
// OSSL_PARAM_construct_utf8_string.
int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen,
                 const OSSL_PARAM params[]) {
  return crypto().call(&C::EVP_MAC_init, 0, ctx, key, keylen, params);
}
int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
  return crypto().call(&C::EVP_MAC_update, 0, ctx, data, datalen);
}
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { crypto().call(&C::EVP_MD_CTX_free, ctx); }
EVP_MD_CTX* EVP_MD_CTX_new(void) { return crypto().call(&C::EVP_MD_CTX_new, nullptr); }
EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
  return crypto().call(&C::EVP_MD_fetch, nullptr, ctx, algorithm, properties);
}
void EVP_PKEY_free(EVP_PKEY* pkey) { crypto().call(&C::EVP_PKEY_free, pkey); }
// len is read and written: the room in pub on entry, the length of the key on return. It must be
// set before the call, 32 or more for an Ed25519 or X25519 key.
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, unsigned char* pub, size_t* len) {
  return crypto().call(&C::EVP_PKEY_get_raw_public_key, 0, pkey, pub, len);
}
// The bytes must have exactly the length the key type asks for, 32 for Ed25519 and X25519; any
// other length gives null. The key keeps its own copy, so the caller can wipe priv afterwards.
EVP_PKEY* EVP_PKEY_new_raw_private_key(int type, ENGINE* e, const unsigned char* priv, size_t len) {
  return crypto().call(&C::EVP_PKEY_new_raw_private_key, nullptr, type, e, priv, len);
}
// Null for a length that does not fit the type, as with the private key. The result can verify or
// take part in a key exchange as the peer, but cannot sign.
EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* pub, size_t len) {
  return crypto().call(&C::EVP_PKEY_new_raw_public_key, nullptr, type, e, pub, len);
}
// The one wrapper that looks at the table itself: a void function has no failure to report, so a
// skipped wipe would go unnoticed.
void OPENSSL_cleanse(void* ptr, size_t len) {
  // Secrets are wiped even when the library is not there.
  if (crypto().table() != nullptr) {
    crypto().call(&C::OPENSSL_cleanse, ptr, len);
  } else {
    // A plain memset could be dropped by the compiler when the memory is not read again;
    // explicit_bzero is kept.
    explicit_bzero(ptr, len);
  }
}
// Options such as OPENSSL_INIT_NO_ATEXIT count only when this comes before any other use of the
// library, since OpenSSL initialises itself with its defaults at first need.
int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  return crypto().call(&C::OPENSSL_init_crypto, 0, opts, settings);
}
// An empty OSSL_PARAM has a null key, which is how OpenSSL marks the end of a parameter array. The
// fallback is therefore the same terminator that the library would give, and for the other
// construct functions it makes an array that ends at that place.
OSSL_PARAM OSSL_PARAM_construct_end(void) {
  return crypto().call(&C::OSSL_PARAM_construct_end, OSSL_PARAM{});
}
// The parameter holds the pointers and not the bytes: key and buf must stay alive and unmoved
// until the call that takes the array has returned.
OSSL_PARAM OSSL_PARAM_construct_octet_string(const char* key, void* buf, size_t bsize) {
  return crypto().call(&C::OSSL_PARAM_construct_octet_string, OSSL_PARAM{}, key, buf, bsize);
}
// Points at the caller's variable, so the value read is the one it has when the array is used, not
// when this is called.
OSSL_PARAM OSSL_PARAM_construct_size_t(const char* key, size_t* buf) {
  return crypto().call(&C::OSSL_PARAM_construct_size_t, OSSL_PARAM{}, key, buf);
}
OSSL_PARAM OSSL_PARAM_construct_uint(const char* key, unsigned int* buf) {
  return crypto().call(&C::OSSL_PARAM_construct_uint, OSSL_PARAM{}, key, buf);
}
// With bsize 0 the length is measured, so buf must then end in a null byte.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* key, char* buf, size_t bsize) {
  return crypto().call(&C::OSSL_PARAM_construct_utf8_string, OSSL_PARAM{}, key, buf, bsize);
}
// Each call reads the next certificate of the BIO, and null ends a loop over a bundle. The end of
// the input also leaves an error in the queue, which a caller should clear so that a later failure
// is not blamed on it.
X509* PEM_read_bio_X509(BIO* out, X509** x, pem_password_cb* cb, void* u) {
  return crypto().call(&C::PEM_read_bio_X509, nullptr, out, x, cb, u);
}
// 1 is the only success. On any other answer buf does not hold random bytes and must not become a
// key or nonce.
int RAND_bytes(unsigned char* buf, int num) { return crypto().call(&C::RAND_bytes, 0, buf, num); }
// The store takes a reference of its own, so the caller still frees x.
int X509_STORE_add_cert(X509_STORE* ctx, X509* x) {
  return crypto().call(&C::X509_STORE_add_cert, 0, ctx, x);
}
void X509_STORE_free(X509_STORE* xs) { crypto().call(&C::X509_STORE_free, xs); }
X509_STORE* X509_STORE_new(void) { return crypto().call(&C::X509_STORE_new, nullptr); }
// 0 says that the certificate is not a CA. Several nonzero values say that it is, each for a
// different reason, so test against 0 and not for 1.
int X509_check_ca(X509* x) { return crypto().call(&C::X509_check_ca, 0, x); }
void X509_free(X509* a) { crypto().call(&C::X509_free, a); }

// Many BIO calls, such as BIO_reset, BIO_flush and BIO_pending, are macros over this function and
// so need no slot of their own. The meaning of the result depends on cmd.
long BIO_ctrl(BIO* bp, int cmd, long larg, void* parg) {
  return crypto().call(&C::BIO_ctrl, 0, bp, cmd, larg, parg);
}
size_t BIO_ctrl_pending(BIO* b) { return crypto().call(&C::BIO_ctrl_pending, 0, b); }
// Makes two joined BIOs: what is written to one is read from the other. This lets TLS run in
// memory while the caller moves the bytes to and from its own transport. A size of 0 picks the
// library's default buffer.
int BIO_new_bio_pair(BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2) {
  return crypto().call(&C::BIO_new_bio_pair, 0, bio1, writebuf1, bio2, writebuf2);
}
// -1 and not 0, because 0 can be read as the end of the data and would make a failed read look
// like a finished one.
int BIO_read(BIO* b, void* data, int dlen) {
  return crypto().call(&C::BIO_read, -1, b, data, dlen);
}
int BIO_write(BIO* b, const void* data, int dlen) {
  return crypto().call(&C::BIO_write, -1, b, data, dlen);
}
// Frees memory that OpenSSL allocated. It must come from the same library copy as the allocation,
// which the single table ensures; plain free is no substitute for it.
void CRYPTO_free(void* ptr, const char* file, int line) {
  crypto().call(&C::CRYPTO_free, ptr, file, line);
}
// Null is also the library's own answer for a code without a text, so callers have to check before
// they print it.
const char* ERR_lib_error_string(unsigned long e) {
  return crypto().call(&C::ERR_lib_error_string, nullptr, e);
}
// Shows the oldest error, the one ERR_get_error would take next, and leaves it in the queue.
unsigned long ERR_peek_error(void) { return crypto().call(&C::ERR_peek_error, 0); }
const char* ERR_reason_error_string(unsigned long e) {
  return crypto().call(&C::ERR_reason_error_string, nullptr, e);
}
// With a null cb, u is taken as a C string that holds the passphrase. A wrong passphrase and a
// malformed key both give null; the error queue tells them apart.
EVP_PKEY* PEM_read_bio_PrivateKey(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  return crypto().call(&C::PEM_read_bio_PrivateKey, nullptr, bp, x, cb, u);
}
// Also accepts the trusted-certificate form of PEM, which carries trust settings after the
// certificate.
X509* PEM_read_bio_X509_AUX(BIO* out, X509** x, pem_password_cb* cb, void* u) {
  return crypto().call(&C::PEM_read_bio_X509_AUX, nullptr, out, x, cb, u);
}
// The certificate stays owned by the context: the caller must not free it or keep it past the
// callback.
X509* X509_STORE_CTX_get_current_cert(const X509_STORE_CTX* ctx) {
  return crypto().call(&C::X509_STORE_CTX_get_current_cert, nullptr, ctx);
}
// Counts from the peer's own certificate at 0 upward through its issuers.
int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX* ctx) {
  return crypto().call(&C::X509_STORE_CTX_get_error_depth, 0, ctx);
}
// The way from a verify callback back to its connection: idx comes from
// SSL_get_ex_data_X509_STORE_CTX_idx, and the result is the SSL.
void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* ctx, int idx) {
  return crypto().call(&C::X509_STORE_CTX_get_ex_data, nullptr, ctx, idx);
}
// 1 is a match, 0 is none and a negative value is an error, so only 1 may be accepted. Without the
// library no host name matches.
int X509_check_host(X509* x, const char* chk, size_t chklen, unsigned int flags, char** peername) {
  return crypto().call(&C::X509_check_host, 0, x, chk, chklen, flags, peername);
}
// Takes the address as text and compares it with the certificate's IP entries; a host name belongs
// in X509_check_host. Only 1 is a match here too.
int X509_check_ip_asc(X509* x, const char* ipasc, unsigned int flags) {
  return crypto().call(&C::X509_check_ip_asc, 0, x, ipasc, flags);
}

// Macros such as SSL_CTX_set_min_proto_version and SSL_CTX_set_mode end here, so those settings
// need no slots. For the protocol versions 0 means that the setting was refused.
long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  return libssl().call(&S::SSL_CTX_ctrl, 0, ctx, cmd, larg, parg);
}
void SSL_CTX_free(SSL_CTX* ctx) { libssl().call(&S::SSL_CTX_free, ctx); }
// Read together with its userdata below, so that a key loaded by other means can use the
// passphrase set on the context.
pem_password_cb* SSL_CTX_get_default_passwd_cb(SSL_CTX* ctx) {
  return libssl().call(&S::SSL_CTX_get_default_passwd_cb, nullptr, ctx);
}
void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* ctx) {
  return libssl().call(&S::SSL_CTX_get_default_passwd_cb_userdata, nullptr, ctx);
}
void* SSL_CTX_get_ex_data(const SSL_CTX* ssl, int idx) {
  return libssl().call(&S::SSL_CTX_get_ex_data, nullptr, ssl, idx);
}
SSL_verify_cb SSL_CTX_get_verify_callback(const SSL_CTX* ctx) {
  return libssl().call(&S::SSL_CTX_get_verify_callback, nullptr, ctx);
}
// Either path may be null but not both: ca_file is one PEM file, ca_path a directory whose files
// are named by subject hash.
int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* ca_file, const char* ca_path) {
  return libssl().call(&S::SSL_CTX_load_verify_locations, 0, ctx, ca_file, ca_path);
}
// Without the library meth is already null, as the TLS method functions answer null too, and the
// caller sees the failure here.
SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) {
  return libssl().call(&S::SSL_CTX_new, nullptr, meth);
}
void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX* ctx, void* u) {
  libssl().call(&S::SSL_CTX_set_default_passwd_cb_userdata, ctx, u);
}
int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  return libssl().call(&S::SSL_CTX_set_default_verify_paths, 0, ctx);
}
// Stores only the pointer: data must live as long as callbacks on the context may ask for it with
// the same idx.
int SSL_CTX_set_ex_data(SSL_CTX* ssl, int idx, void* data) {
  return libssl().call(&S::SSL_CTX_set_ex_data, 0, ssl, idx, data);
}
// Adds to the options already set and returns the whole set. It cannot turn one off.
uint64_t SSL_CTX_set_options(SSL_CTX* ctx, uint64_t op) {
  return libssl().call(&S::SSL_CTX_set_options, 0, ctx, op);
}
void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback) {
  libssl().call(&S::SSL_CTX_set_verify, ctx, mode, callback);
}
// When a certificate is already loaded, a key that does not belong to it is refused with 0, so
// loading the certificate first brings a mismatch to light here.
int SSL_CTX_use_PrivateKey(SSL_CTX* ctx, EVP_PKEY* pkey) {
  return libssl().call(&S::SSL_CTX_use_PrivateKey, 0, ctx, pkey);
}
int SSL_CTX_use_certificate(SSL_CTX* ctx, X509* x) {
  return libssl().call(&S::SSL_CTX_use_certificate, 0, ctx, x);
}
// 1 is a finished handshake. Any other answer goes to SSL_get_error, which without the library
// says SSL_ERROR_SSL, so the caller gives up instead of waiting for the peer.
int SSL_accept(SSL* ssl) { return libssl().call(&S::SSL_accept, -1, ssl); }
int SSL_connect(SSL* ssl) { return libssl().call(&S::SSL_connect, -1, ssl); }
// SSL_set_tlsext_host_name, which sends the server name in the handshake, is a macro over this
// function.
long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg) {
  return libssl().call(&S::SSL_ctrl, 0, ssl, cmd, larg, parg);
}
// Also frees the BIOs given to SSL_set_bio, so the caller must not free those again.
void SSL_free(SSL* ssl) { libssl().call(&S::SSL_free, ssl); }
// The fallback is the fatal error. 0 would be SSL_ERROR_NONE and read as success, and the WANT
// values would make a caller retry for ever. It reads the thread's error queue, so the queue
// should be empty before the SSL call whose result is passed in.
int SSL_get_error(const SSL* s, int ret_code) {
  return libssl().call(&S::SSL_get_error, SSL_ERROR_SSL, s, ret_code);
}
void* SSL_get_ex_data(const SSL* ssl, int idx) {
  return libssl().call(&S::SSL_get_ex_data, nullptr, ssl, idx);
}
// -1 because 0 is a valid index: an answer of 0 could not be told from a real one.
int SSL_get_ex_data_X509_STORE_CTX_idx(void) {
  return libssl().call(&S::SSL_get_ex_data_X509_STORE_CTX_idx, -1);
}
// A set of bits for close messages sent and received; 0 says that neither has happened.
int SSL_get_shutdown(const SSL* ssl) { return libssl().call(&S::SSL_get_shutdown, 0, ssl); }
int SSL_get_verify_mode(const SSL* s) { return libssl().call(&S::SSL_get_verify_mode, 0, s); }
SSL* SSL_new(SSL_CTX* ctx) { return libssl().call(&S::SSL_new, nullptr, ctx); }
// A result of 0 or less is not simply the end of the stream: SSL_get_error must tell a clean close
// from a need for more data or a failure.
int SSL_read(SSL* ssl, void* buf, int num) {
  return libssl().call(&S::SSL_read, -1, ssl, buf, num);
}
// The connection takes over both BIOs. When one BIO serves for reading and writing, it is passed
// twice and only one reference is taken.
void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) { libssl().call(&S::SSL_set_bio, s, rbio, wbio); }
int SSL_set_ex_data(SSL* ssl, int idx, void* data) {
  return libssl().call(&S::SSL_set_ex_data, 0, ssl, idx, data);
}
void SSL_set_verify(SSL* s, int mode, SSL_verify_cb callback) {
  libssl().call(&S::SSL_set_verify, s, mode, callback);
}
// -1 since 0 has a meaning of its own here: the close message was sent but the peer's has not
// come, which asks the caller to call again.
int SSL_shutdown(SSL* s) { return libssl().call(&S::SSL_shutdown, -1, s); }
// After a WANT answer the write has to be repeated with the same data and length, unless the
// context's mode allows the buffer to move.
int SSL_write(SSL* ssl, const void* buf, int num) {
  return libssl().call(&S::SSL_write, -1, ssl, buf, num);
}
// The method fixes the role: a context made with it can only connect, one made with
// TLS_server_method can only accept, and TLS_method allows both.
const SSL_METHOD* TLS_client_method(void) { return libssl().call(&S::TLS_client_method, nullptr); }
const SSL_METHOD* TLS_method(void) { return libssl().call(&S::TLS_method, nullptr); }
const SSL_METHOD* TLS_server_method(void) { return libssl().call(&S::TLS_server_method, nullptr); }

// A libssl function although it gives an X509_STORE. The store belongs to the context and must not
// be passed to X509_STORE_free; certificates added to it with X509_STORE_add_cert count for the
// context's verification.
X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* ctx) {
  return libssl().call(&S::SSL_CTX_get_cert_store, nullptr, ctx);
}

}  // extern "C"
