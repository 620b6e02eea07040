/*
 * Checks how a kit's stored state becomes a registry configuration. Tests write keys and policies
 * into real store files through the fixture, build the configuration, and mostly compare it as one
 * line of text. They cover the order in which key sources are tried, what the policy does to
 * provider slots, the caching of opened secrets, and the fallbacks for unusable secrets or absent
 * stores. The build reads the stores afresh, so a test can change a setting and build again on the
 * same kit.
 */
#include <gtest/gtest.h>

#include "norva-inference-service/src/registry_config.hpp"
#include "norva-inference-service/tests/kit_fixture.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::inference_service {
namespace {

using inference::InferenceProviderId;
using P = InferenceProviderId;

// The configuration's slots and policy as one line, for comparisons.
std::string describe(const InferenceRegistryConfig& c) {
  // Slots are written in a fixed order and an unset one leaves no trace, so a single string
  // comparison also proves that no unexpected slot exists.
  std::string out;
  auto slot = [&](const char* name, const auto& s) {
    if (!s) return;
    out += std::string(name) + "{" + s->api_key + " " + s->base_url + "} ";
  };
  // Anthropic's address is optional, unlike the other slots'; "-" means that none was configured.
  if (c.anthropic)
    out += "anthropic{" + c.anthropic->api_key + " " + c.anthropic->base_url.value_or("-") + "} ";
  if (c.azure_foundry) {
    // An auth mode other than Authorization prints as "api-key", so the text tells the two header
    // styles apart.
    out += "azure{" + c.azure_foundry->api_key + " " + c.azure_foundry->base_url + " " +
           c.azure_foundry->api_version +
           (c.azure_foundry->auth_mode == inference::AuthMode::Authorization ? " entra} "
                                                                             : " api-key} ");
  }
  slot("cerebras", c.cerebras);
  slot("xai", c.xai);
  slot("crusoe", c.crusoe);
  slot("nebius", c.nebius);
  slot("baseten", c.baseten);
  out += "active=" +
         (c.default_provider ? std::string(inference::provider_name(*c.default_provider)) : "none");
  // Written last, after a fixed marker, so that a test can cut it off and compare the slots alone.
  if (c.policy && c.policy->policy) out += " policy=" + json::to_json(*c.policy->policy);
  return out;
}

class RegistryConfigTest : public testing::KitTest {
 protected:
  std::string build() { return describe(build_inference_registry(*kit, settings)); }
  // The opener counts into the fixture's `opens`, a base class member and therefore constructed
  // before this one.
  RegistryBuildSettings settings = counting_settings();
};

TEST_F(RegistryConfigTest, NoKeysAnywhereGivesTheFallback) {
  // With no policy stored, the active provider is still Anthropic and the policy carries its
  // defaults, though no slot exists.
  EXPECT_EQ(
      build(),
      R"(active=anthropic policy={"transport":"inline-only","allowTools":true,"allowImages":true,)"
      R"("allowPdf":true,"allowLocal":true})");
}

TEST_F(RegistryConfigTest, EachKeyComesFromTheFirstPlaceThatHasOne) {
  // provisioned > runtime state > catalog; blank values fall through; the result is trimmed.
  struct Case {
    const char* name;
    std::optional<std::string> provisioned, stored, catalog;
    std::string expected;  // the Anthropic slot's key, or "-" for no slot
  };
  // In the second row the provisioned "   " is blank and gives way to " sk-state\t", which arrives
  // trimmed as "sk-state"; the catalog's "sk-cat" is never reached.
  const Case cases[] = {
      {"provisioned wins", " sk-prov ", "sk-state", "sk-cat", "sk-prov"},
      {"blank provisioned falls through", "   ", " sk-state\t", "sk-cat", "sk-state"},
      {"blank stored falls through", std::nullopt, "  ", " sk-cat ", "sk-cat"},
      {"blank catalog gives no slot", std::nullopt, std::nullopt, "   ", "-"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_state(kProvisionedSecretsKey, "");
    if (c.provisioned) {
      provision(R"({"anthropic_api_key":")" + *c.provisioned + R"("})");
    } else {
      // A sealed record without keys replaces the one of the previous case, whose key would
      // otherwise win again.
      provision("{}");
    }
    // An absent stored value is written as an empty one, which counts as blank.
    set_state("anthropic_api_key", c.stored.value_or(""));
    set_catalog("anthropic_api_key", c.catalog.value_or(""));
    // Removes the blank row written just above, so that a catalog with no row is tested as well as
    // one with a blank value.
    if (!c.catalog)
      kit->catalog().file().with_connection(
          [](sqlite::Connection& db) { db.execute_batch("DELETE FROM settings"); });
    const InferenceRegistryConfig config = build_inference_registry(*kit, settings);
    EXPECT_EQ(config.anthropic ? config.anthropic->api_key : "-", c.expected);
  }
}

TEST_F(RegistryConfigTest, TheInstitutionPolicyShapesTheSlots) {
  // All seven keys are stored, so a slot missing from a result is missing because of the policy or
  // an address, not for want of a key.
  for (const char* key :
       {"xai_api_key", "cerebras_api_key", "azure_foundry_api_key", "nebius_api_key",
        "crusoe_api_key", "baseten_api_key", "anthropic_api_key"}) {
    set_state(key, std::string("k-") + key);
  }
  struct Case {
    const char* name;
    std::string policy;
    std::string expected;
  };
  // Cerebras and Azure are not among the defaults: they have a key here but get a slot only in the
  // cases whose policy gives them an address.
  const std::string defaults =
      "xai{k-xai_api_key https://api.x.ai/v1} "
      "crusoe{k-crusoe_api_key https://managed-inference-api-proxy.crusoecloud.com/v1} "
      "nebius{k-nebius_api_key https://api.studio.nebius.com/v1} "
      "baseten{k-baseten_api_key https://inference.baseten.co/v1} ";
  const Case cases[] = {
      {"not JSON", "{not json",
       "anthropic{k-anthropic_api_key -} " + defaults + "active=anthropic"},
      {"an array", "[1,2]", "anthropic{k-anthropic_api_key -} " + defaults + "active=anthropic"},
      {"disabled providers",
       R"({"inference":{"activeProvider":"xai","providers":{"xai":{"enabled":false},"anthropic":{"enabled":false},)"
       R"("crusoe":{"enabled":false},"cerebras":{"enabled":false}}}})",
       "anthropic{k-anthropic_api_key -} nebius{k-nebius_api_key https://api.studio.nebius.com/v1} "
       "baseten{k-baseten_api_key https://inference.baseten.co/v1} active=xai"},
      {"addresses",
       R"({"providers":{"xai":{"baseURL":"  "},"nebius":{"endpoint":" https://n/v1 "},"anthropic":{"endpoint":"https://a"},)"
       R"("cerebras":{"endpoint":" https://c/v1 "},"azure-foundry":{"endpoint":" https://az ","apiVersion":" v1 ","authMode":"entra"}}})",
       "anthropic{k-anthropic_api_key https://a} azure{k-azure_foundry_api_key https://az v1 "
       "entra} "
       "cerebras{k-cerebras_api_key https://c/v1} xai{k-xai_api_key https://api.x.ai/v1} "
       "crusoe{k-crusoe_api_key https://managed-inference-api-proxy.crusoecloud.com/v1} "
       "nebius{k-nebius_api_key https://n/v1} "
       "baseten{k-baseten_api_key https://inference.baseten.co/v1} active=anthropic"},
      {"azure without a version, Entra in capitals",
       R"({"providers":{"azure-foundry":{"baseURL":"https://az","authMode":"Entra"}}})",
       "anthropic{k-anthropic_api_key -} " + defaults + "active=anthropic"},
      {"azure with the api-key header",
       R"({"providers":{"azure-foundry":{"baseURL":"https://az","apiVersion":"2024-10-21","authMode":"Entra"}}})",
       "anthropic{k-anthropic_api_key -} azure{k-azure_foundry_api_key https://az 2024-10-21 "
       "api-key} " +
           defaults + "active=anthropic"},
  };
  for (const Case& c : cases) {
    set_catalog("inference_policy", c.policy);
    const std::string got = build();
    // Cuts the line at the policy, since these cases are about the slots and the active provider.
    EXPECT_EQ(got.substr(0, got.find(" policy=")), c.expected) << c.name;
  }
  // Gives two of the policy's five members; the other three must come out with their defaults, and
  // the active provider is filled in too.
  set_catalog("inference_policy",
              R"({"policy":{"allowTools":false,"transport":"provider-files-allowed"}})");
  const InferenceRegistryConfig config = build_inference_registry(*kit, settings);
  EXPECT_EQ(
      json::to_json(*config.policy),
      R"({"activeProvider":"anthropic","policy":{"transport":"provider-files-allowed","allowTools":false,)"
      R"("allowImages":true,"allowPdf":true,"allowLocal":true}})");
}

TEST_F(RegistryConfigTest, ProvisionedSecretsOpenOncePerBlob) {
  provision(R"({"xai_api_key":"xai-provisioned"})");
  // Seven key lookups per build, three builds: one opening.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(build_inference_registry(*kit, settings).xai->api_key, "xai-provisioned");
  // The opened secrets are cached on the kit, so repeated builds must not call the opener again.
  EXPECT_EQ(opens.load(), 1);
  // A different blob under the same key must miss the cache, which raises the count to 2.
  provision(R"({"xai_api_key":"xai-second"})");
  EXPECT_EQ(build_inference_registry(*kit, settings).xai->api_key, "xai-second");
  EXPECT_EQ(opens.load(), 2);
  // No record: the cache is dropped.
  kit->runtime_state().upsert_runtime_state_value(kProvisionedSecretsKey, std::nullopt, kNow);
  EXPECT_FALSE(build_inference_registry(*kit, settings).xai);
  // The kit's state is read directly here, so its lock is held for the rest of the test.
  const sdk::StateGuard guard(kit->state.lock);
  EXPECT_EQ(kit->state.provisioned_secrets.secrets, nullptr);
}

TEST_F(RegistryConfigTest, UnusableProvisionedSecretsAreSkippedWithAWarning) {
  // The key that each build must fall back to when the provisioned secrets cannot be used.
  set_state("xai_api_key", "xai-stored");
  struct Case {
    const char* name;
    std::function<void()> store;
    std::string warning;
  };
  const Case cases[] = {
      {"format 2", [&] { provision(R"({"xai_api_key":"p"})", kToken, 2); },
       "stored provisioning secrets are unreadable; ignoring them until the next sync"},
      {"not a record", [&] { set_state(kProvisionedSecretsKey, R"({"format":1,"tokenId":"t"})"); },
       "stored provisioning secrets are unreadable; ignoring them until the next sync"},
      {"duplicated key",
       [&] {
         // Repeats "format" with the same valid value: the repetition alone makes the record
         // unreadable.
         set_state(kProvisionedSecretsKey,
                   R"({"format":1,"format":1,"tokenId":"t","blob":"AA=="})");
       },
       "stored provisioning secrets are unreadable; ignoring them until the next sync"},
      {"not base64", [&] { set_state(kProvisionedSecretsKey, R"([1,"t","A"])"); },
       "stored provisioning secrets are unreadable; ignoring them until the next sync"},
      {"another token", [&] { provision(R"({"xai_api_key":"p"})", "someone-else"); },
       "stored provisioning secrets do not open with this kit's Norva token"},
  };
  for (const Case& c : cases) {
    c.store();
    // Taken after storing and before building, so a warning from an earlier case cannot satisfy
    // this one.
    const long offset = testing::log_offset();
    EXPECT_EQ(build_inference_registry(*kit, settings).xai->api_key, "xai-stored") << c.name;
    EXPECT_NE(testing::log_since(offset).find(c.warning), std::string::npos) << c.name;
  }

  // The new kit opens the same workspace, so "xai-stored" is still there; only the token to open
  // the secrets is gone.
  kit = open_kit(/*with_token=*/false);
  provision(R"({"xai_api_key":"p"})");
  const long offset = testing::log_offset();
  EXPECT_EQ(build_inference_registry(*kit, settings).xai->api_key, "xai-stored");
  EXPECT_NE(
      testing::log_since(offset).find(
          "provisioning secrets are stored sealed but this kit has no Norva token to open them"),
      std::string::npos);
}

TEST_F(RegistryConfigTest, AKitWithoutRuntimeStateGetsTheEmptyConfiguration) {
  kit = open_kit(true, /*runtime_state=*/false);
  const InferenceRegistryConfig config = build_inference_registry(*kit, settings);
  // Not the Anthropic default of a kit with empty stores: without runtime state no provider is
  // chosen and no policy is set.
  EXPECT_EQ(describe(config), "active=none");
  EXPECT_FALSE(config.policy);
  const inference::InferenceRegistry registry =
      inference::new_inference_registry(config, {.env = &kit->env()});
  try {
    // Asking for no particular provider still resolves to Anthropic, hence the name in the error.
    registry.find_provider_entry(std::nullopt);
    FAIL();
  } catch (const inference::InferenceError& e) {
    EXPECT_STREQ(e.what(), "inference provider \"anthropic\" is not configured");
  }
}

TEST_F(RegistryConfigTest, AStoreThatCannotBeReadIsAKitError) {
  // A second connection to the kit's own file drops the table behind the open kit, so its next
  // read fails.
  sqlite::Connection db =
      sqlite::Connection::open((dir.path() / "config" / "state.norvadb").string());
  db.execute_batch("DROP TABLE runtime_state");
  try {
    build_inference_registry(*kit, settings);
    FAIL();
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::RuntimeState);
    // A search anchored at position 0 is a prefix test; the storage error's own wording after it
    // is left open.
    EXPECT_EQ(std::string(e.what()).rfind("runtime state error: storage error: ", 0), 0u)
        << e.what();
  }
}

TEST_F(RegistryConfigTest, AnAbsentCatalogCountsAsEmpty) {
  // Stored through the first kit; the one opened next, without a catalog, finds it in the same
  // file.
  set_state("anthropic_api_key", "k");
  kit = open_kit(true, true, /*catalog=*/false);
  EXPECT_EQ(build_inference_registry(*kit, settings).anthropic->api_key, "k");
}

}  // namespace
}  // namespace norva::inference_service
