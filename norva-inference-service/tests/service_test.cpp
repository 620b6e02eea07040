/*
 * Checks the inference service on a real kit: which stored value a setting resolves to, how
 * failures reach the caller, and that image requests go out through the registry built from the
 * kit's settings. Settings tests fill the runtime state, the catalog and the provisioned secrets
 * with competing values. The image test talks to a local fake provider server instead of a real
 * one.
 */
#include <gtest/gtest.h>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference-service/tests/kit_fixture.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::inference_service {
namespace {

using inference::InferenceProviderId;
using P = InferenceProviderId;

// Flattens a failure to "kind: message" for comparison. Only SdkError is caught; an inference
// error that was not converted escapes and fails the test.
template <class F>
std::string sdk_failure(F&& f) {
  try {
    f();
  } catch (const sdk::SdkError& e) {
    return std::string(sdk::sdk_error_kind_name(e.kind())) + ": " + e.what();
  }
  return "no error";
}

class ServiceTest : public testing::KitTest {
 protected:
  // Made anew for each call, so it uses the current `kit` even after a test has replaced it. The
  // map environment keeps the machine's own variables out of the results.
  InferenceService service() {
    inference::InferenceServices s;
    s.environment = &environment;
    s.env = &kit->env();
    return InferenceService(*kit, s, counting_settings());
  }
  std::string listed() {
    std::string out;
    for (const InferenceSetting& s : service().list_settings()) out += json::to_json(s) + "\n";
    return out;
  }

  platform::MapEnvironment environment;
};

TEST_F(ServiceTest, SettingsAreTheStoredOnesUnderTheProvisionedOnes) {
  set_state("xai_api_key", "xai-stored");
  set_state("nebius_api_key", "neb-stored");
  set_state("inference_policy", R"({"stored":true})");
  set_state("installId", "abcdefghijklmnop");
  set_catalog("inference_policy", R"({"activeProvider":"xai"})");
  set_catalog("anthropic_api_key", "sk-catalog");
  provision(R"({"nebius_api_key":"neb-provisioned ","baseten_api_key":"  ","other":"x"})");

  EXPECT_EQ(service().setting("xai_api_key"), "xai-stored");
  EXPECT_EQ(service().setting("nebius_api_key"), "neb-provisioned ");  // as provisioned
  EXPECT_EQ(service().setting("baseten_api_key"), std::nullopt);       // a blank one is no override
  EXPECT_EQ(service().setting("anthropic_api_key"), std::nullopt);  // the catalog is not read here
  // For the policy the catalog's value wins over the stored {"stored":true}, although catalog API
  // keys are ignored here.
  EXPECT_EQ(service().setting("inference_policy"), R"({"activeProvider":"xai"})");
  EXPECT_EQ(sdk_failure([&] { service().setting("installId"); }),
            "Inference: inference error: unsupported inference setting key \"installId\"");

  EXPECT_EQ(service().provider_api_key(P::Nebius), "neb-provisioned ");
  EXPECT_EQ(service().provider_api_key(P::Xai), "xai-stored");
  EXPECT_EQ(service().provider_api_key(P::Anthropic), std::nullopt);
  EXPECT_EQ(service().provider_api_key(P::Local), std::nullopt);

  // Stored rows come first, and nebius shows the provisioned value with the stored row's time. The
  // stored policy row gives way to the catalog's, added afterwards with an empty time. Provisioned
  // baseten has no row to override, so it is appended too, blank as it is, even though reading it
  // by key gives none. "installId" and "other" are not inference settings and stay out.
  EXPECT_EQ(listed(),
            "{\"key\":\"nebius_api_key\",\"value\":\"neb-provisioned "
            "\",\"updatedAt\":\"2026-01-02T03:04:05.006Z\"}\n"
            "{\"key\":\"xai_api_key\",\"value\":\"xai-stored\",\"updatedAt\":\"2026-01-02T03:04:05."
            "006Z\"}\n"
            "{\"key\":\"inference_policy\",\"value\":\"{\\\"activeProvider\\\":\\\"xai\\\"}\","
            "\"updatedAt\":\"\"}\n"
            "{\"key\":\"baseten_api_key\",\"value\":\"  \",\"updatedAt\":\"\"}\n");
}

TEST_F(ServiceTest, SettingsNeedTheRuntimeState) {
  kit = open_kit(true, /*runtime_state=*/false);
  EXPECT_EQ(sdk_failure([&] { service().setting("xai_api_key"); }),
            "RuntimeStateDisabled: runtime state is disabled");
  EXPECT_EQ(sdk_failure([&] { service().list_settings(); }),
            "RuntimeStateDisabled: runtime state is disabled");
  EXPECT_EQ(sdk_failure([&] { service().provider_api_key(P::Xai); }),
            "RuntimeStateDisabled: runtime state is disabled");
  // The policy does not come from the runtime state, so reading it works without one; the catalog
  // simply has none.
  EXPECT_EQ(service().setting("inference_policy"), std::nullopt);
}

TEST_F(ServiceTest, AStoreFailureIsAnInferenceError) {
  sqlite::Connection db =
      sqlite::Connection::open((dir.path() / "config" / "state.norvadb").string());
  db.execute_batch("DROP TABLE runtime_state");
  const std::string failure = sdk_failure([&] { service().setting("xai_api_key"); });
  // Each layer adds its prefix, and the kind is Inference, whereas building the registry on the
  // same broken store reports RuntimeState.
  EXPECT_EQ(
      failure.rfind(
          "Inference: inference error: inference transport failed: runtime-state settings failed: "
          "storage error: ",
          0),
      0u)
      << failure;
}

TEST_F(ServiceTest, ATokenCeilingIsTheNotebooksKitError) {
  // The ceiling error gets a kind of its own, so callers can tell a notebook that has used up its
  // tokens (900 of 800) from other inference failures.
  const sdk::SdkError e = inference_error_to_sdk(
      inference::InferenceError::spend_ceiling({"nb-1", "output", 900, 800}));
  EXPECT_EQ(e.kind(), sdk::SdkErrorKind::NotebookTokenCeiling);
  EXPECT_EQ(inference_error_to_sdk(inference::InferenceError::decode("x")).kind(),
            sdk::SdkErrorKind::Inference);
}

TEST_F(ServiceTest, ImagesGoThroughTheKitsRegistry) {
  inference::testing::FakeProviderServer server;
  set_state("xai_api_key", "xai-key-0123456789");
  // The policy points xai at the fake server, with "/v1" as part of the address; the request path
  // checked below must continue from it.
  set_catalog("inference_policy", R"({"activeProvider":"xai","providers":{"xai":{"baseURL":")" +
                                      server.base_url() + R"(/v1"}}})");
  // The eight-byte PNG signature and two more bytes, which must come back unchanged after the
  // base64 decoding.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "px";
  server.push(inference::testing::json_reply(
      200, R"({"data":[{"b64_json":")" + crypto::base64_encode(crypto::as_bytes(png)) + R"("}]})"));
  inference::ImageGenerationRequest request;
  request.model = "grok-image";
  request.prompt = "a boat";
  const inference::GeneratedImages images = service().request_image_generation(request);
  EXPECT_EQ(images.images.at(0).bytes, png);
  EXPECT_EQ(server.requests().at(0).target, "/v1/images/generations");

  // Without the xAI key the active provider has no client.
  set_state("xai_api_key", "");
  // The request lets the inference error through unconverted, unlike the settings calls, so it is
  // caught by its own type.
  try {
    service().request_image_generation(request);
    FAIL();
  } catch (const inference::InferenceError& e) {
    EXPECT_STREQ(e.what(), "inference provider \"xai\" is not configured");
  }
}

}  // namespace
}  // namespace norva::inference_service
