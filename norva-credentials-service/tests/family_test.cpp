#include <gtest/gtest.h>

#include "norva-credentials-service/src/family.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"

namespace norva::credentials_service {
namespace {

constexpr const dispatch::FamilyTable* kFamilies[] = {&kConnectedSystemsFamily, &kSealedFamily};

// Calls that end before any store work: no keychain, vault or notebook is reached.
TEST(Families, RefuseBadParametersAndKeysBeforeAnyWork) {
  sdk::NorvaKit kit(sdk::testing::real_kit_env(),
                    sdk::default_store_paths("/nonexistent/config", "/nonexistent/nb"),
                    "/nonexistent/config/builder-runs");
  auto rejection = [&](std::string_view method, std::string_view params) {
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, kit, method, params);
    EXPECT_FALSE(reply.ok()) << method;
    return reply.ok() ? std::string("<ok>") : reply.error().rejection_message();
  };
  const std::string sealed_params =
      "sealed.* takes notebookId, name, and value or by, each as a string";
  EXPECT_EQ(rejection("sealed.keep", R"({"notebookId":"n","name":"x","value":5})"), sealed_params);
  EXPECT_EQ(rejection("sealed.reveal", R"({"notebookId":"n","name":"x"})"), sealed_params);
  EXPECT_EQ(rejection("sealed.reads", "{"), sealed_params);
  EXPECT_EQ(rejection("sealed.list", "{}"), "unknown norva-sdk method: sealed.list");
  EXPECT_EQ(rejection("connectedSystems.test", "{}"),
            "unknown norva-sdk method: connectedSystems.test");
  EXPECT_EQ(rejection("connectedSystems.set", R"({"key":"dci_api_key","value":"v"})"),
            "dci_api_key is not a Connected Systems field on this host");
  EXPECT_EQ(rejection("connectedSystems.clear", R"({"key":"anthropic_api_key"})"),
            "anthropic_api_key is not a Connected Systems account");
  EXPECT_EQ(rejection("connectedSystems.set", R"({"key":"dci_api_key"})"),
            "missing field `value` at line 1 column 21");
}

}  // namespace
}  // namespace norva::credentials_service
