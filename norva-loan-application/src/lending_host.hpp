// The host interface of the lending values that loan applications, rate sheets and the
// loan-origination setup read: the rate sheets and loan-origination setups the desktop
// application handed over, the loan-origination provider it set, and a product's profile in the
// institution's catalog configuration. The kit's host object serves it
// (norva-chat-host/src/host_lending.cpp); reach it with `host.service<LendingHost>()`.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp); the
// handed-over values never fail. Records are plain values; any thread may build, read or copy
// them.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <vector>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/id_check/host_rule.hpp"

namespace norva::loan_application {

// The loan-origination provider the desktop application set: none while never set; a set value
// of none for "no provider", else the provider's name.
using LosProviderSetting = std::optional<std::optional<std::string>>;

// One artifact of a kind, with its references in their stored order.
struct KindArtifact {
  std::string id;
  chat::ArtifactRefs refs;
  bool operator==(const KindArtifact&) const = default;
};

class LendingHost {
 public:
  static constexpr std::string_view kServiceName = "Lending values";

  virtual ~LendingHost() = default;

  // The value of `member_key` in the institution's configuration of the active product
  // `product_key`; none for a workstation without an institution, an unknown or inactive
  // product, or a configuration without the member.
  virtual std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                              std::string_view member_key,
                                                              std::stop_token stop) = 0;
  // The lending values the desktop application handed over. Never fail.
  virtual std::optional<json::Value> host_sample_rate_sheet(std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_posted_rate_sheet(std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_posted_los_setup(std::stop_token stop) = 0;
  virtual std::optional<json::Value> host_sample_los_setup(std::stop_token stop) = 0;
  virtual LosProviderSetting host_los_provider(std::stop_token stop) = 0;
  // Which identity-check service addresses the settings may name: the shipped rule unless the
  // host was given a test's rule (host_rule.hpp). Never fails.
  virtual IdCheckHostRule host_id_check_hosts(std::stop_token) { return IdCheckHostRule(); }
  // The notebook's artifacts of `kind`, in the order the chat host lists them, each with its
  // references: one read of the notebook where the chat host's operations take one per artifact.
  // Fails as the chat host's artifact operations fail.
  virtual std::vector<KindArtifact> host_artifacts_of_kind(std::string_view notebook_id,
                                                           std::string_view kind,
                                                           std::stop_token stop) = 0;
};

}  // namespace norva::loan_application
