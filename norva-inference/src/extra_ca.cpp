/*
 * Reads the PEM file that an environment variable names, checks every certificate in it, and
 * passes on its text for clients to use. The parsed certificates serve the checks alone and are
 * freed on return. A failure is kept as text in the bundle, so loading reports it without
 * throwing; it becomes an HttpError when a client is built from that bundle.
 */
#include "norva-inference/src/extra_ca.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

#include "norva-inference/src/http_client.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/files.hpp"

namespace norva::inference {

namespace {

constexpr std::string_view kExtraCaVariable = "NORVA_EXTRA_CA_FILE";
// Far more than any bundle of authorities: a file larger than this is not one.
constexpr size_t kMostBundleBytes = 16 * 1024 * 1024;

}  // namespace

ExtraCaBundle load_extra_ca_bundle(const platform::Environment& environment) {
  ExtraCaBundle bundle;
  const std::optional<std::string> path = environment.get_nonempty(kExtraCaVariable);
  if (!path) return bundle;
  const std::string prefix = fmt::format("{}={}", kExtraCaVariable, *path);
  platform::FileRead read = platform::read_regular_file(*path, kMostBundleBytes);
  if (!read.ok()) {
    bundle.error = fmt::format("{}: cannot read the file: {}", prefix, read.failure_text());
    return bundle;
  }
  std::string pem = std::move(read.bytes);
  // The BIO reads pem's own memory without copying it, so pem must not be changed or moved before
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) {
    bundle.error = fmt::format("{}: cannot read the file: out of memory", prefix);
    return bundle;
  }
  // Errors left on this thread by earlier OpenSSL calls would otherwise be taken for the reason
  // this loop ended.
  ERR_clear_error();
  std::vector<X509*> certificates;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    certificates.push_back(cert);
  }
  const unsigned long last = ERR_peek_last_error();
  BIO_free(bio);
  // Frees the parsed certificates on every return below. The store takes its own reference to what
  // it accepts, so the two releases do not clash.
  struct FreeAll {
    std::vector<X509*>& certificates;
    ~FreeAll() {
      for (X509* cert : certificates) X509_free(cert);
    }
  } free_all{certificates};
  // The end of the text shows as a missing start line; anything else is a broken bundle.
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM &&
                                       ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  // Two good certificates followed by a damaged third leave two in the list and another reason in
  // last; the whole bundle is then refused, not used in part.
  if (!clean_end) {
    char reason[256] = {};
    ERR_error_string_n(last, reason, sizeof(reason));
    ERR_clear_error();
    bundle.error = fmt::format("{}: not a PEM certificate bundle: {}", prefix, reason);
    return bundle;
  }
  ERR_clear_error();
  // A file with just a private key also ends in a missing start line, so it passes the test above
  // and is caught here.
  if (certificates.empty()) {
    bundle.error = fmt::format("{}: the file holds no PEM certificates", prefix);
    return bundle;
  }
  // Each certificate must serve as a trusted root: a certificate authority that a trust store
  // takes.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) {
    bundle.error = fmt::format("{}: not a usable CA certificate: out of memory", prefix);
    return bundle;
  }
  for (size_t i = 0; i < certificates.size() && !bundle.error; ++i) {
    if (X509_check_ca(certificates[i]) <= 0) {
      bundle.error = fmt::format(
          "{}: not a usable CA certificate: certificate {} of the file is not a certificate "
          "authority",
          prefix, i + 1);
    } else if (X509_STORE_add_cert(store, certificates[i]) != 1) {
      char reason[256] = {};
      ERR_error_string_n(ERR_peek_last_error(), reason, sizeof(reason));
      bundle.error =
          fmt::format("{}: not a usable CA certificate: certificate {}: {}", prefix, i + 1, reason);
    }
  }
  X509_STORE_free(store);
  ERR_clear_error();
  if (bundle.error) return bundle;
  // Set on success alone: a failed bundle keeps a null pem and a count of 0.
  bundle.count = certificates.size();
  bundle.pem = std::make_shared<const std::string>(std::move(pem));
  return bundle;
}

const ExtraCaBundle& process_extra_ca_bundle() {
  // Never deleted, so the reference stays good for threads that still run during exit.
  // Initialisation of a local static runs once, even with several first callers.
  static const ExtraCaBundle* bundle =
      new ExtraCaBundle(load_extra_ca_bundle(platform::process_environment()));
  return *bundle;
}

ExtraCaClient build_extra_ca_http_client(std::string user_agent, const ExtraCaBundle& bundle,
                                         const platform::Environment& environment,
                                         platform::Env& env) {
  if (bundle.error) throw HttpError(HttpErrorKind::Build, *bundle.error);
  HttpClientOptions options;
  options.user_agent = std::move(user_agent);
  options.connect_timeout = std::chrono::seconds(15);
  // Zero turns off the idle check, so a silent peer is stopped by the request's deadline or
  // total_limit.
  options.read_timeout = std::chrono::milliseconds(0);
  options.total_limit = kOutsideRequestLimit;
  return {HttpClient::create(std::move(options), environment, env), bundle.pem};
}

}  // namespace norva::inference
