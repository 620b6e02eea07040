// The setting reader's precedence, the catalogue's environment names and `required` flags, and
// the Sync1 environment choices as the Sync1 connector reads them.
#include <gtest/gtest.h>

#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/loan_system/sync1/environments.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-credentials-service/src/field_table.hpp"

namespace norva::connectors {
namespace {

// Finds a setting by key across all connectors and returns a reference into the catalogue. Both
// loops bind by reference for that reason: a copy made in the loop would be gone by the time the
// caller used it.
const credentials_service::ConnectorSetting& row(std::string_view key) {
  for (const auto& connector : credentials_service::connector_catalogue()) {
    for (const auto& setting : connector.settings) {
      if (setting.key == key) return setting;
    }
  }
  // A mistyped key fails with its name instead of quietly reading as a setting with no value.
  throw std::logic_error("no setting " + std::string(key));
}

// What a connector reads for `key`: the reader with the row's environment name.
std::optional<std::string> read(testing::TestConnectorHost& host, std::string_view key) {
  // A row without an environment name passes an empty one, which the Cloudflare checks below
  // expect to read as no value.
  return read_connector_setting(host, key, row(key).env.value_or(""), host.environment, {});
}

TEST(ConnectorSettings, ConnectedSystemsFirstThenTheEnvironment) {
  testing::TestConnectorHost host;
  host.environment.set("SYNC1_USERNAME", "  loan.officer \t");
  // A stored value of spaces counts as none, so the reader moves on to the environment and trims
  // what it finds there.
  host.settings["sync1_username"] = "   ";
  EXPECT_EQ(read(host, "sync1_username"), "loan.officer");
  // Trimming also removes the no-break space at the end, which is not an ASCII blank.
  host.settings["sync1_username"] = " stored.user\u00a0";
  EXPECT_EQ(read(host, "sync1_username"), "stored.user");

  // No environment name for Cloudflare: a variable of any spelling gives nothing.
  EXPECT_EQ(row("cloudflare_api_token").env, std::nullopt);
  host.environment.set("cloudflare_api_token", "from-env");
  host.environment.set("CLOUDFLARE_API_TOKEN", "from-env");
  EXPECT_EQ(read(host, "cloudflare_api_token"), std::nullopt);

  // A store that fails counts as empty.
  host.settings_fail = true;
  // The store still holds " stored.user", but its failure hides it and the variable answers. The
  // failure itself does not reach the caller.
  EXPECT_EQ(read(host, "sync1_username"), "loan.officer");
  EXPECT_EQ(read(host, "cloudflare_api_token"), std::nullopt);
  host.environment.set("SYNC1_USERNAME", " ");
  EXPECT_EQ(read(host, "sync1_username"), std::nullopt);
  // The byte 0xff cannot occur in valid UTF-8, and such a value is dropped whole instead of being
  // passed on.
  host.environment.set("SYNC1_USERNAME", "bad\xff");
  EXPECT_EQ(read(host, "sync1_username"), std::nullopt);
}

// The host of a batch keeps every answer the store gave, none included, and no failed read;
// the environment, which the reader turns to after the store, is read each time.
TEST(ConnectorSettings, ABatchKeepsTheStoresAnswersAndNoFailure) {
  testing::TestConnectorHost host;
  ReadOnceSettingsHost batch(host);
  // The first read meets a failing store and falls back to the variable. If the batch kept that
  // failure as an answer, the stored name below would never be seen.
  host.settings_fail = true;
  host.environment.set("SYNC1_USERNAME", "env.user");
  EXPECT_EQ(read_connector_setting(batch, "sync1_username", "SYNC1_USERNAME", host.environment, {}),
            "env.user");
  host.settings_fail = false;
  host.settings["sync1_username"] = "stored.user";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        read_connector_setting(batch, "sync1_username", "SYNC1_USERNAME", host.environment, {}),
        "stored.user");
  }
  EXPECT_EQ(
      read_connector_setting(batch, "sync1_lender_code", "SYNC1_LENDER_CODE", host.environment, {}),
      std::nullopt);
  // The batch has already kept "none" for this key, so the new stored value LC1 goes unseen, while
  // the variable set just after it is read afresh and wins.
  host.settings["sync1_lender_code"] = "LC1";
  host.environment.set("SYNC1_LENDER_CODE", "LC-env");
  EXPECT_EQ(
      read_connector_setting(batch, "sync1_lender_code", "SYNC1_LENDER_CODE", host.environment, {}),
      "LC-env");
  // Three store reads for five calls: the username once while failing and once after, its repeat
  // answered from the batch, and the lender code once although asked for twice.
  EXPECT_EQ(host.settings_read,
            (std::vector<std::string>{"sync1_username", "sync1_username", "sync1_lender_code"}));
  // Everything else goes to the host it wraps.
  host.script = {testing::answer(204)};
  EXPECT_EQ(
      batch.host_connector_http_client({"GET", "https://x.example/", {}, {}, false}, {}).status,
      204);
  // Compares addresses, so the batch has to hand out the wrapped host's own environment and not a
  // copy.
  EXPECT_EQ(&batch.host_env(), &host.host_env());
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].url, "https://x.example/");
}

TEST(ConnectorSettings, EnvironmentNamesAndRequiredFlagsOfTheCatalogue) {
  std::vector<std::string_view> optional;
  size_t with_env = 0;
  for (const auto& connector : credentials_service::connector_catalogue()) {
    if (connector.category == credentials_service::ConnectorCategory::Email &&
        connector.id != "norva-inbox") {
      continue;  // the mail rows carry no flag
    }
    for (const auto& setting : connector.settings) {
      // Keys are gathered in catalogue order, so the expected list below depends on the order of
      // connectors and settings too.
      if (!setting.required) optional.push_back(setting.key);
      if (setting.env) ++with_env;
    }
  }
  EXPECT_EQ(optional, (std::vector<std::string_view>{"loanspq_base_url", "sync1_lender_code",
                                                     "sync1_graphql_url", "sync1_web_url",
                                                     "fineract_tenant", "cuanswers_base_url"}));
  // Counts only the connectors the loop did not skip; an environment name on a skipped mail row
  // would not change it.
  EXPECT_EQ(with_env, 19u);
  EXPECT_EQ(row("fineract_password").env, "FINERACT_PASSWORD");
  EXPECT_EQ(row("memberclose_base_url").env, "MEMBERCLOSE_BASE_URL");
}

TEST(Sync1Environments, TheChoicesPassTheConnectorsOwnRules) {
  const auto choices = credentials_service::sync1_environments();
  ASSERT_EQ(choices.size(), 4u);
  const std::string_view names[] = {"Integrations", "Demo", "Preview", "Production"};
  const std::string_view web[] = {
      "https://integrations.sync1systems.com", "https://demo.sync1systems.com",
      "https://preview.sync1systems.com", "https://app.sync1systems.com"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(choices[i].label, names[i]);
    EXPECT_EQ(choices[i].test, i < 3);
    // The check returns the reason for a refusal and nothing when the URL passes, so a value is
    // expected exactly for Production.
    EXPECT_EQ(sync1_check_test_environment(choices[i].value).has_value(), !choices[i].test)
        << choices[i].value;
    EXPECT_EQ(sync1_web_url_from_base(std::string(choices[i].value) + "/api"), web[i]);
  }
  const std::string refused =
      "Sync1's base URL is not one of its test environments (Integrations, Demo or Preview)";
  // Case, a trailing dot on the host, the default port 443, a path and outer spaces are tolerated.
  // Another port, a user part, plain http or the production host is refused, and a blank URL
  // counts as not configured.
  const std::pair<std::string_view, std::optional<std::string>> checks[] = {
      {"HTTPS://DEMOLP.SYNC1SYSTEMS.COM.:443/api", std::nullopt},
      {" https://previewlp.sync1systems.com ", std::nullopt},
      {"https://demolp.sync1systems.com:8443", refused},
      {"https://user@demolp.sync1systems.com", refused},
      {"http://demolp.sync1systems.com", refused},
      {"https://applp.sync1systems.com", refused},
      {"   ", std::string("Sync1's base URL is not configured")},
  };
  for (const auto& [url, outcome] : checks) {
    EXPECT_EQ(sync1_check_test_environment(url), outcome) << url;
  }
  EXPECT_EQ(sync1_check_test_environment(std::nullopt), "Sync1's base URL is not configured");
  // No web address is derived when nothing precedes "lp", when the label does not end in it, or
  // when the domain is another one.
  EXPECT_EQ(sync1_web_url_from_base("https://lp.sync1systems.com"), std::nullopt);
  EXPECT_EQ(sync1_web_url_from_base("https://demo.sync1systems.com"), std::nullopt);
  EXPECT_EQ(sync1_web_url_from_base("https://demolp.example.com"), std::nullopt);
}

}  // namespace
}  // namespace norva::connectors
