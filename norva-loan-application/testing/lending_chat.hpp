// A chat context for the lending code's tests without a workspace: the scripted chat host
// (artifacts in memory) serving a lending-values double whose values the test sets.
//
// Test code only, header only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-loan-application/src/lending_host.hpp"

namespace norva::loan_application::testing {

// The lending values as a test sets them: the handed-over sheets, setups and provider, and the
// institution's configuration by product and member (or a failure of its reads). Set before the
// chat is used.
class FakeLendingHost : public LendingHost {
 public:
  std::optional<json::Value> posted_rate_sheet;
  std::optional<json::Value> sample_rate_sheet;
  std::optional<json::Value> posted_los_setup;
  std::optional<json::Value> sample_los_setup;
  LosProviderSetting los_provider;
  std::map<std::pair<std::string, std::string>, json::Value> profile;
  // When set, every read of the configuration fails with HostError and this text.
  std::optional<std::string> profile_failure;
  // The rule of identity-check service addresses.
  IdCheckHostRule id_check_hosts;

  // Sets the configuration member of `product` to the JSON `text`.
  void set_profile(std::string product, std::string member, std::string_view text) {
    profile.insert_or_assign({std::move(product), std::move(member)}, json::parse(text));
  }

  std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                      std::string_view member_key,
                                                      std::stop_token) override {
    if (profile_failure) throw chat::HostError(*profile_failure);
    const auto found = profile.find({std::string(product_key), std::string(member_key)});
    if (found == profile.end()) return std::nullopt;
    return found->second;
  }
  std::optional<json::Value> host_sample_rate_sheet(std::stop_token) override {
    return sample_rate_sheet;
  }
  std::optional<json::Value> host_posted_rate_sheet(std::stop_token) override {
    return posted_rate_sheet;
  }
  std::optional<json::Value> host_posted_los_setup(std::stop_token) override {
    return posted_los_setup;
  }
  std::optional<json::Value> host_sample_los_setup(std::stop_token) override {
    return sample_los_setup;
  }
  LosProviderSetting host_los_provider(std::stop_token) override { return los_provider; }
  IdCheckHostRule host_id_check_hosts(std::stop_token) override { return id_check_hosts; }
  // Lists through `chat` (the chat host this double serves beside), as the kit's host does.
  std::vector<KindArtifact> host_artifacts_of_kind(std::string_view notebook_id,
                                                   std::string_view kind,
                                                   std::stop_token stop) override {
    std::vector<KindArtifact> found;
    for (auto& [entry, refs] : chat->host_artifacts_with_refs(notebook_id, kind, stop)) {
      found.push_back({std::move(entry.id), std::move(refs)});
    }
    return found;
  }
  chat::ChatHost* chat = nullptr;
};

// A chat of the notebook "chat-1" for the agent "lending-guide" over the scripted host, which
// serves `lending`.
struct LendingChat {
  std::shared_ptr<chat::testing::ScriptedChatHost> host =
      std::make_shared<chat::testing::ScriptedChatHost>();
  std::shared_ptr<FakeLendingHost> lending = std::make_shared<FakeLendingHost>();
  chat::ChatContext context;

  LendingChat() {
    lending->chat = host.get();
    host->provide<LendingHost>(lending);
    context.host = host.get();
    context.shared_host = host;
    context.notebook_id = "chat-1";
    context.agent_key = "lending-guide";
  }
};

}  // namespace norva::loan_application::testing
