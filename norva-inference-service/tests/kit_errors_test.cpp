/*
 * Pins the provider identifiers and the inference errors that callers of the kit can observe:
 * enumerator numbers, error tags, message texts and debug forms. A change to one of these values
 * fails here.
 */
#include "norva-inference-service/src/kit_errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norva::inference_service {
namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

TEST(InferenceProviderText, EveryIdentifierParsesInOrder) {
  // The position in the list is the expected enumerator value, "anthropic" 0 up to "local" 7, so
  // reordering the enumerators breaks the test even if parsing still works.
  int index = 0;
  for (const char* name :
       {"anthropic", "azure-foundry", "cerebras", "xai", "crusoe", "nebius", "baseten", "local"}) {
    EXPECT_EQ(static_cast<int>(sdk::parse_inference_provider(name)), index++) << name;
  }
}

TEST(InferenceProviderText, OtherTextsFailWithTheirContractEnvelope) {
  // Matching is exact: an underscore for the hyphen, a shortened name, an empty text and a capital
  // letter are all refused.
  for (const char* text : {"azure_foundry", "azure", "", "Anthropic"}) {
    SCOPED_TRACE(text);
    try {
      sdk::parse_inference_provider(text);
      ADD_FAILURE() << "accepted";
    } catch (const SdkError& e) {
      // Stops the test on a null envelope, which the next lines dereference.
      ASSERT_NE(e.envelope(), nullptr);
      EXPECT_EQ(e.envelope()->code, "types.invalidInferenceProvider");
      EXPECT_EQ(e.envelope()->message, std::string("unsupported inference provider: ") + text);
    }
  }
}

TEST(InferenceKitErrors, CarryTheirTagsTextsAndFields) {
  const SdkError refused = inference_provider_refused(sdk::InferenceProvider::AzureFoundry);
  EXPECT_EQ(refused.tag(), 46);
  EXPECT_STREQ(refused.what(),
               "the inference policy selects azure-foundry, which this host may not call");
  EXPECT_EQ(sdk::debug_sdk_error(refused), "InferenceProviderRefused(azure-foundry)");

  const SdkError ceiling = notebook_token_ceiling("nb-7", "input", 100, 90);
  EXPECT_EQ(ceiling.tag(), 47);
  EXPECT_STREQ(ceiling.what(),
               "notebook \"nb-7\" reached its permanent token limit (input: 100 of 90); no "
               "further model calls will run for this notebook");
  EXPECT_EQ(sdk::debug_sdk_error(ceiling),
            "NotebookTokenCeiling { notebook_id: \"nb-7\", dimension: \"input\", used_tokens: "
            "100, ceiling_tokens: 90 }");
}

}  // namespace
}  // namespace norva::inference_service
