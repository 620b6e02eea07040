// A fake CalcWorks disclosure service for the payment calculator's tests: https on 127.0.0.1
// with the test authority of norva-chat-host/testing, answering each POST to /api/disclosure for
// the term it names, from a script of (status, body) per term, else with figures made from the
// term and its rate (payment 400 + term, APR rate + 0.25, finance charge 10 × term, total
// 1000 × term, AMOUNT 20000). Every request body is kept. Also the context store as the rate
// file reads it (the kit of a test may have none).
//
// Test code only; the server serves from a thread of its own, the script is read under a lock.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::loan_tools::testing {

// The folder of the test authority (ca.pem) and the server's certificate, made once.
inline const std::filesystem::path& calcworks_pki_dir() {
  static const norva::testing::TempDir* pki = [] {
    auto* dir = new norva::testing::TempDir();
    chat_host::testing::write_test_pki(dir->path());
    return dir;
  }();
  return pki->path();
}

// The extra certificates as NORVA_EXTRA_CA_FILE would name them, loaded for one host (another
// test of the program may have read the process's own bundle first).
inline chat_host::ExtraCaBundle test_authority() {
  return chat_host::load_extra_ca_bundle(
      platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (calcworks_pki_dir() / "ca.pem").string()}});
}

// The reply figures of one term.
inline std::string calcworks_figures(int term, double rate, std::string_view extra = {}) {
  return fmt::format(
      "<LOANTRNRS><PAYMENT>{}</PAYMENT><APR>{}</APR><FINANCECHARGE>{}</FINANCECHARGE>"
      "<TOTALOFPMTS>{}</TOTALOFPMTS><AMOUNT>20000</AMOUNT>{}</LOANTRNRS>",
      400 + term, rate + 0.25, 10 * term, 1000 * term, extra);
}

// The context store as the rate file reads it: the roles and the blobs of their holders.
class RateRoleStore final : public context_data::ContextHost {
 public:
  std::vector<context_data::ContextRoleOffer> roles;
  std::map<std::string, std::string, std::less<>> blobs;

  context_data::FilePreview host_list_file_sheets(std::string_view, std::string_view,
                                                  const context_data::FilePreviewOptions&,
                                                  std::stop_token) override {
    throw chat::HostError("not used");
  }
  context_data::ImportedSource host_import_context_file(std::string_view, std::string_view,
                                                        const json::Value&,
                                                        std::stop_token) override {
    throw chat::HostError("not used");
  }
  std::vector<context_data::ContextRoleOffer> host_context_roles(std::stop_token) override {
    return roles;
  }
  context_data::ContextRoleClaim host_claim_context_role(std::string_view, std::string_view,
                                                         std::string_view,
                                                         std::stop_token) override {
    throw chat::HostError("not used");
  }
  std::optional<context_data::ReferenceBlob> host_read_context_blob(std::string_view source,
                                                                    std::stop_token) override {
    const auto found = blobs.find(source);
    if (found == blobs.end()) return std::nullopt;
    return context_data::ReferenceBlob{
        std::vector<uint8_t>(found->second.begin(), found->second.end()), std::nullopt};
  }
  context_data::ContextQueryResult host_query_context(std::string_view,
                                                      const std::vector<json::Value>&, uint64_t,
                                                      std::stop_token) override {
    throw chat::HostError("not used");
  }
  std::vector<json::Value> host_list_context_sources(std::stop_token) override { return {}; }
};

class FakeCalcWorks {
 public:
  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<std::string> sent() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

  // Set before the requests they answer.
  std::map<int, std::pair<int, std::string>> per_term;
  std::string coverage_reply;  // inserted into the made-up figures

 private:
  void routes(httplib::SSLServer& s) {
    s.Post("/api/disclosure", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      std::smatch term;
      std::smatch rate;
      std::regex_search(req.body, term, std::regex("<TERM> +([0-9]+) "));
      std::regex_search(req.body, rate, std::regex("<INTERESTRATE> +([0-9.]+) "));
      const int months = std::stoi(term[1]);
      const auto scripted = per_term.find(months);
      if (scripted != per_term.end()) {
        res.status = scripted->second.first;
        res.set_content(scripted->second.second, "application/xml");
        return;
      }
      res.set_content(fmt::format("<Reply><Details><![CDATA[{}]]></Details></Reply>",
                                  calcworks_figures(months, std::stod(rate[1]), coverage_reply)),
                      "application/xml");
    });
  }

  std::mutex mutex_;
  std::vector<std::string> bodies_;
  chat_host::testing::LocalHttpsServer server_{calcworks_pki_dir(),
                                               [this](httplib::SSLServer& s) { routes(s); }};
};

}  // namespace norva::loan_tools::testing
