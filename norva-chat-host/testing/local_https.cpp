#include "norva-chat-host/testing/local_https.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <utility>
#include <vector>

#include "norva-chat-host/src/outbound_http.hpp"

namespace norva::chat_host {

// The test switch: fetches may reach this machine's loopback servers, trusting the test
// authority. Test executables only.
FetchRules testing::loopback_fetch_rules(std::shared_ptr<const std::string> trusted_pem) {
  FetchRules rules;
  rules.loopback_allowed_ = true;
  rules.trusted_pem_ = std::move(trusted_pem);
  return rules;
}

namespace testing {

namespace {

// ---- a test certificate authority and a server certificate for 127.0.0.1 and fetch.test ----

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                long serial, const std::vector<std::pair<int, const char*>>& extensions) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

}  // namespace

void write_test_pki(const std::filesystem::path& dir) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  X509* ca = make_cert(ca_key, "Norva Test Authority", nullptr, ca_key, 1,
                       {{NID_basic_constraints, "critical,CA:TRUE"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"}});
  X509* server = make_cert(
      server_key, "localhost", ca, ca_key, 2,
      {{NID_subject_alt_name, "IP:127.0.0.1,DNS:fetch.test"}, {NID_ext_key_usage, "serverAuth"}});
  std::ofstream(dir / "ca.pem") << pem_of(ca);
  std::ofstream(dir / "server.pem") << pem_of(server);
  std::ofstream(dir / "server-key.pem") << pem_of(server_key);
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(server_key);
  EVP_PKEY_free(ca_key);
}

LocalHttpsServer::LocalHttpsServer(const std::filesystem::path& pki_dir,
                                   const std::function<void(httplib::SSLServer&)>& routes)
    : server_((pki_dir / "server.pem").c_str(), (pki_dir / "server-key.pem").c_str()) {
  routes(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop that comes before the listener runs is lost and the join never returns.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpsServer::~LocalHttpsServer() {
  server_.stop();
  thread_.join();
}

std::string LocalHttpsServer::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

}  // namespace testing

}  // namespace norva::chat_host
