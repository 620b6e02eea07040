// Test doubles of the host interfaces of the lending values that answer no operation: every one
// fails with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A
// test derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-loan-application/src/lending_host.hpp"

namespace norva::loan_application::testing {

class UnscriptedLendingHost : public LendingHost {
 public:
  std::optional<json::Value> host_institution_profile(std::string_view, std::string_view,
                                                      std::stop_token) override {
    chat::testing::unscripted("host_institution_profile");
  }
  std::optional<json::Value> host_sample_rate_sheet(std::stop_token) override {
    chat::testing::unscripted("host_sample_rate_sheet");
  }
  std::optional<json::Value> host_posted_rate_sheet(std::stop_token) override {
    chat::testing::unscripted("host_posted_rate_sheet");
  }
  std::optional<json::Value> host_posted_los_setup(std::stop_token) override {
    chat::testing::unscripted("host_posted_los_setup");
  }
  std::optional<json::Value> host_sample_los_setup(std::stop_token) override {
    chat::testing::unscripted("host_sample_los_setup");
  }
  LosProviderSetting host_los_provider(std::stop_token) override {
    chat::testing::unscripted("host_los_provider");
  }
  std::vector<KindArtifact> host_artifacts_of_kind(std::string_view, std::string_view,
                                                   std::stop_token) override {
    chat::testing::unscripted("host_artifacts_of_kind");
  }
};

}  // namespace norva::loan_application::testing
