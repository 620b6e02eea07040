/*
 * Holds the fixed catalogue of connectors with their settings, and answers questions about a
 * setting by its key. The connector arrays are the single source: the sorted field table, which
 * says whether a value is sealed or plain, is derived from them plus a list of fixed fields, once,
 * on first use. Field lookups search that table, while the questions about ties between settings
 * scan the catalogue itself. The data is constant after it is built, so the views and spans handed
 * out stay valid and any thread may read them.
 */
#include "norva-credentials-service/src/field_table.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "norva-error/src/no_destructor.hpp"

namespace norva::credentials_service {

namespace {

using C = ConnectorCategory;

// Each address must have "lp." directly before the service domain; the static_assert below stops
// the build for an entry that does not.
constexpr SettingChoice kSync1Environments[] = {
    {"Integrations", "https://integrationslp.sync1systems.com", true},
    {"Demo", "https://demolp.sync1systems.com", true},
    {"Preview", "https://previewlp.sync1systems.com", true},
    {"Production", "https://applp.sync1systems.com", false},
};

constexpr bool ends_with_service_domain(std::string_view value) {
  return value.ends_with(kSync1ServiceDomain) &&
         value.substr(0, value.size() - kSync1ServiceDomain.size()).ends_with("lp.");
}
static_assert(std::all_of(std::begin(kSync1Environments), std::end(kSync1Environments),
                          [](const SettingChoice& c) {
                            return ends_with_service_domain(c.value);
                          }));

constexpr std::string_view kInboxKeyPlaceholder = "nik_\u2026";
// Ties the hint shown to people to the real key prefix: changing the prefix constant breaks the
// build until the placeholder follows.
static_assert(kInboxKeyPlaceholder.starts_with(kNorvaInboxKeyPrefix));

// In these arrays `secret` decides the protection: build_field_table makes such a setting Sealed
// and the others Plain. Here the user ID is sealed as well as the password, while the base URL is
// plain. Members a row leaves out take the struct's defaults, and those it names must follow the
// order of their declaration.
constexpr ConnectorSetting kMeridianLink[] = {
    {.key = "loanspq_api_user_id",
     .label = "API user ID",
     .secret = true,
     .placeholder = "LoansPQ API user",
     .env = "LOANSPQ_API_USER_ID"},
    {.key = "loanspq_api_password",
     .label = "API password",
     .secret = true,
     .env = "LOANSPQ_API_PASSWORD"},
    {.key = "loanspq_base_url",
     .label = "Base URL",
     .placeholder = "https://demo.loanspq.com",
     .env = "LOANSPQ_BASE_URL",
     .required = false},
};

// The placeholders that speak of defaults are display text only: nothing in this table derives the
// GraphQL or web address from the base URL, so whoever reads the settings has to handle an absent
// value. The base URL is the one setting that offers the list of environments.
constexpr ConnectorSetting kSync1[] = {
    {.key = "sync1_username",
     .label = "Username",
     .secret = true,
     .placeholder = "Sync1 API user",
     .env = "SYNC1_USERNAME"},
    {.key = "sync1_password", .label = "Password", .secret = true, .env = "SYNC1_PASSWORD"},
    {.key = "sync1_base_url",
     .label = "Base URL",
     .placeholder = "https://<environment>lp.sync1systems.com",
     .choices = kSync1Environments,
     .env = "SYNC1_BASE_URL"},
    {.key = "sync1_lender_code",
     .label = "Lender code (optional)",
     .placeholder = "Multi-lender accounts only",
     .env = "SYNC1_LENDER_CODE",
     .required = false},
    {.key = "sync1_graphql_url",
     .label = "GraphQL URL (optional)",
     .placeholder = "Defaults to <base URL>/graphql",
     .env = "SYNC1_GRAPHQL_URL",
     .required = false},
    {.key = "sync1_web_url",
     .label = "Web app URL (optional)",
     .placeholder = "Defaults to the base URL without lp, e.g. https://app.sync1systems.com",
     .env = "SYNC1_WEB_URL",
     .required = false},
};

// The password is tied to the API URL: required_setting("fineract_password") gives
// "fineract_base_url" with the label "API URL", and dependent_settings("fineract_base_url") gives
// the password. A changed URL therefore clears the password, and the URL has to be set first
// although it is listed later. User name and tenant are not tied and stay.
constexpr ConnectorSetting kFineract[] = {
    {.key = "fineract_username",
     .label = "Username",
     .secret = true,
     .placeholder = "Fineract API user",
     .env = "FINERACT_USERNAME"},
    {.key = "fineract_password",
     .label = "Password",
     .secret = true,
     .tied_to = "fineract_base_url",
     .env = "FINERACT_PASSWORD"},
    {.key = "fineract_base_url",
     .label = "API URL",
     .placeholder = "https://<host>/fineract-provider/api/v1",
     .env = "FINERACT_BASE_URL"},
    {.key = "fineract_tenant",
     .label = "Tenant (optional)",
     .placeholder = "Defaults to default",
     .env = "FINERACT_TENANT",
     .required = false},
};

// The client ID is plain, unlike the user names of the connectors above, so the listing may show
// its stored value.
constexpr ConnectorSetting kMemberClose[] = {
    {.key = "memberclose_client_id",
     .label = "Client ID",
     .placeholder = "Issued by your MemberClose contact",
     .env = "MEMBERCLOSE_CLIENT_ID"},
    {.key = "memberclose_client_secret",
     .label = "Client secret",
     .secret = true,
     .env = "MEMBERCLOSE_CLIENT_SECRET"},
    {.key = "memberclose_base_url",
     .label = "Base URL",
     .placeholder = "https://dev.memberclose.com/api/v1",
     .env = "MEMBERCLOSE_BASE_URL"},
};

// None of these rows names an environment variable. The API token and the Turnstile secret are the
// two sealed values; the Turnstile site key is plain.
constexpr ConnectorSetting kCloudflare[] = {
    {.key = "cloudflare_api_token",
     .label = "API token",
     .secret = true,
     .placeholder = "Tunnel, Access and DNS edit, one zone"},
    {.key = "cloudflare_account_id", .label = "Account ID"},
    {.key = "cloudflare_zone_id", .label = "Zone ID"},
    {.key = "cloudflare_tunnel_id", .label = "Tunnel ID"},
    {.key = "cloudflare_access_team", .label = "Access team name", .placeholder = "yourteam"},
    {.key = "cloudflare_host_suffix",
     .label = "Host names under",
     .placeholder = "guides.example.org"},
    {.key = "cloudflare_turnstile_site_key",
     .label = "Turnstile site key",
     .placeholder = "for the guides' sign-in form"},
    {.key = "cloudflare_turnstile_secret",
     .label = "Turnstile secret",
     .secret = true,
     .placeholder = "the same widget's secret key"},
};

// Nothing here is secret, so all seven settings are plain. Values are kept as text, including the
// network switch, whose "true" is a string that the reader has to interpret.
constexpr ConnectorSetting kPodman[] = {
    {.key = "podman_name_prefix", .label = "Names start with", .placeholder = "guide-"},
    {.key = "podman_legacy_prefixes",
     .label = "Earlier name prefixes (kept, never created)",
     .placeholder = "comma-separated, like guide-"},
    {.key = "podman_units_dir",
     .label = "Units folder",
     .placeholder = "~/.config/containers/systemd"},
    {.key = "podman_runtime_dir", .label = "Runtime folder", .placeholder = "/run/user/1000"},
    {.key = "podman_image_prefix", .label = "Images start with", .placeholder = "localhost/"},
    {.key = "podman_host_network",
     .label = "Share the host's network",
     .placeholder = "true only in development"},
    {.key = "podman_self_unit",
     .label = "This container's own unit (joined to its children's links)",
     .placeholder = "norva-server.service"},
};

// The issuer must be set before the secret, and a new issuer clears the stored secret, so a secret
// is never carried over to another identity provider.
constexpr ConnectorSetting kOidcSignin[] = {
    {.key = "oidc_signin_issuer", .label = "Issuer", .placeholder = "https://accounts.google.com"},
    {.key = "oidc_signin_client_secret",
     .label = "Client secret",
     .secret = true,
     .tied_to = "oidc_signin_issuer"},
};

constexpr ConnectorSetting kNorvaInbox[] = {
    {.key = "norva_inbox_url", .label = "Inbox URL", .placeholder = kNorvaInboxServiceUrl},
    {.key = "norva_inbox_key",
     .label = "Inbox key",
     .secret = true,
     .placeholder = kInboxKeyPlaceholder},
};

// The mail connectors' rows carry no `required` flag of their own.
constexpr ConnectorSetting kSendGrid[] = {
    {.key = "sendgrid_sending_domain",
     .label = "Sending domain",
     .placeholder = "mail.example.org",
     .required = false},
    {.key = "sendgrid_api_key",
     .label = "API key",
     .secret = true,
     .tied_to = "sendgrid_sending_domain",
     .required = false},
    {.key = "sendgrid_region",
     .label = "Region (global or eu)",
     .placeholder = "global",
     .required = false},
};

// The label says "API key", but the stored value is the server token under its own key. It is tied
// to the sending domain in the same way as SendGrid's key.
constexpr ConnectorSetting kPostmark[] = {
    {.key = "postmark_sending_domain",
     .label = "Sending domain",
     .placeholder = "mail.example.org",
     .required = false},
    {.key = "postmark_server_token",
     .label = "API key",
     .secret = true,
     .tied_to = "postmark_sending_domain",
     .required = false},
    {.key = "postmark_message_stream",
     .label = "Message stream",
     .placeholder = "outbound",
     .required = false},
};

// The keys carry their own "cloudflare_email_" prefix because all connectors share one flat key
// space. This token and account ID are separate from "cloudflare_api_token" and
// "cloudflare_account_id" of the hosting connector, and setting one does not set the other.
constexpr ConnectorSetting kCloudflareEmail[] = {
    {.key = "cloudflare_email_sending_domain",
     .label = "Sending domain",
     .placeholder = "mail.example.org",
     .required = false},
    {.key = "cloudflare_email_api_token",
     .label = "API key",
     .secret = true,
     .tied_to = "cloudflare_email_sending_domain",
     .required = false},
    {.key = "cloudflare_email_account_id", .label = "Account ID", .required = false},
};

// The credit union ID is text, not a number: an ID such as "024" would lose its leading zero if it
// were converted.
constexpr ConnectorSetting kCuAnswers[] = {
    {.key = "cuanswers_app_key",
     .label = "AppKey (TrustedSource)",
     .secret = true,
     .placeholder = "Issued per vendor by CU*Answers",
     .env = "CUANSWERS_APP_KEY"},
    {.key = "cuanswers_credit_union_id",
     .label = "Credit union ID (CUID)",
     .placeholder = "024",
     .env = "CUANSWERS_CREDIT_UNION_ID"},
    {.key = "cuanswers_base_url",
     .label = "Base URL (optional)",
     .placeholder = "https://api-test.cuanswers.com/v3",
     .env = "CUANSWERS_BASE_URL",
     .required = false},
};

// A setting key must be unique across all connectors. With a duplicate, find_setting would answer
// with the first row while build_field_table would keep the protection of the last, so the two
// could disagree. Descriptions that tell people to set the issuer or the domain first repeat the
// `tied_to` of the rows above, so a change to one needs a change to the other.
constexpr ConnectorDescription kCatalogue[] = {
    {"meridianlink", "MeridianLink LoansPQ",
     "Loan origination system used by the Auto Lending tools.", C::Los, kMeridianLink},
    {"sync1", "Sync1 Systems", "Loan origination system \u2014 reads application data back for QC.",
     C::Los, kSync1},
    {"fineract", "Apache Fineract",
     "Open-source loan origination and core banking \u2014 takes loan applications.", C::Core,
     kFineract},
    {"memberclose", "MemberClose",
     "Title, closing and settlement-service orders \u2014 place them and follow their status.",
     C::Closing, kMemberClose},
    {"cloudflare", "Cloudflare",
     "Host names for hosted apps: who may reach each one (Access), its tunnel route and DNS.",
     C::Hosting, kCloudflare},
    {"podman", "Podman",
     "Containers on this host, run as systemd units: create, check and remove them.", C::Hosting,
     kPodman},
    {"oidc-signin", "Sign-in (OpenID Connect)",
     "The identity provider people sign in with. Set the issuer first: changing it clears the "
     "secret.",
     C::Identity, kOidcSignin},
    {"norva-inbox", "Norva Inbox",
     "Lets this server read the queue notifications your mailbox forwards to its Norva Inbox "
     "address, with no access to your Microsoft 365. Merivane issues the address and this "
     "server's key; your admin forwards the one mailbox to the address.",
     C::Email, kNorvaInbox},
    {"sendgrid", "SendGrid (Twilio)",
     "Sends email through SendGrid. The key needs Mail Send; the domain must be authenticated in "
     "SendGrid. Set the sending domain first: changing it clears the key.",
     C::Email, kSendGrid},
    {"postmark", "Postmark",
     "Sends email through a Postmark server. Use its server API token; the domain must be "
     "verified in Postmark. Set the sending domain first: changing it clears the key.",
     C::Email, kPostmark},
    {"cloudflare-email", "Cloudflare Email",
     "Sends email through Cloudflare Email Service. Use an account API token with Email Sending: "
     "Edit; the domain must be onboarded in Email Service on that account. Set the sending domain "
     "first: changing it clears the key.",
     C::Email, kCloudflareEmail},
    {"cuanswers", "CU*Answers",
     "It's Me 247 online banking \u2014 find members and read their profiles, accounts and "
     "activity.",
     C::Core, kCuAnswers},
};

// Fields of systems that are not connectors; they win over a connector setting of the same key.
constexpr ConnectedSystemsField kFixedFields[] = {
    {"norva.companions", Protection::Sealed},     {"dci_api_key", Protection::Sealed},
    {"dci_base_url", Protection::Plain},          {"salesforce_client_id", Protection::Sealed},
    {"salesforce_login_host", Protection::Plain}, {"salesforce_client_secret", Protection::Sealed},
    {"microsoft_client_id", Protection::Plain},   {"microsoft_tenant_id", Protection::Plain},
    {"microsoft_mailbox", Protection::Plain},     {"microsoft_session", Protection::Sealed},
    {"incode_api_key", Protection::Sealed},       {"incode_api_url", Protection::Plain},
    {"incode_client_id", Protection::Plain},      {"incode_flow_id", Protection::Plain},
};

std::vector<ConnectedSystemsField> build_field_table() {
  // The map does two jobs: it drops duplicate keys, and it yields them in the byte order that
  // lookup_connected_field needs for its binary search. For example, "norva.companions" comes
  // before "norva_inbox_key" because '.' sorts before '_'. The keys are views of string literals,
  // so they outlive the map.
  std::map<std::string_view, Protection> fields;
  for (const ConnectorDescription& connector : kCatalogue) {
    for (const ConnectorSetting& setting : connector.settings) {
      fields.insert_or_assign(setting.key, setting.secret ? Protection::Sealed : Protection::Plain);
    }
  }
  // Runs after the connectors so that insert_or_assign lets a fixed field replace a connector
  // setting of the same key; swapping the two loops would reverse that.
  for (const ConnectedSystemsField& fixed : kFixedFields) {
    fields.insert_or_assign(fixed.key, fixed.protection);
  }
  std::vector<ConnectedSystemsField> table;
  table.reserve(fields.size());
  for (const auto& [key, protection] : fields) table.push_back({key, protection});
  return table;
}

// Scans connectors and settings in catalogue order and returns a pointer into the constant arrays,
// so it stays valid. Fixed fields such as "dci_api_key" are not part of the catalogue and give
// null, even though lookup_connected_field knows them.
const ConnectorSetting* find_setting(std::string_view key) noexcept {
  for (const ConnectorDescription& connector : kCatalogue) {
    for (const ConnectorSetting& setting : connector.settings) {
      if (setting.key == key) return &setting;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view category_name(ConnectorCategory category) noexcept {
  // There is no default case, so a compiler that checks switches over enums can point out a
  // category added without a name. The return after the switch is reached only by a value that no
  // case names.
  switch (category) {
    case C::Los: return "los";
    case C::Closing: return "closing";
    case C::Identity: return "identity";
    case C::Email: return "email";
    case C::Hosting: return "hosting";
    case C::Core: return "core";
  }
  return "los";
}

std::span<const ConnectorDescription> connector_catalogue() noexcept { return kCatalogue; }

std::span<const SettingChoice> sync1_environments() noexcept { return kSync1Environments; }

std::span<const ConnectedSystemsField> connected_field_table() {
  // Built on the first call, and only once even when several threads arrive together, as the
  // language guarantees for local statics. The vector is const from then on, so the returned span
  // never dangles through growth. Building allocates and can throw, which is why this function is
  // not noexcept; the next call would then try again.
  static const NoDestructor<std::vector<ConnectedSystemsField>> table(build_field_table());
  return *table;
}

std::optional<Protection> lookup_connected_field(std::string_view key) {
  const auto table = connected_field_table();
  auto it = std::lower_bound(
      table.begin(), table.end(), key,
      [](const ConnectedSystemsField& f, std::string_view k) { return f.key < k; });
  // The search returns the first key that is not smaller, which need not be equal. Looking up
  // "sync1" stops at "sync1_base_url", so without the comparison a mere prefix would pass as a
  // field. A key past the last entry gives the end, which must be tested before it is read.
  if (it == table.end() || it->key != key) return std::nullopt;
  return it->protection;
}

bool is_connector_setting(std::string_view key) noexcept { return find_setting(key) != nullptr; }

std::span<const std::string_view> outside_table_values() noexcept {
  // Must stay in ascending order: is_outside_table_value uses a binary search, and a name added
  // out of place could be missed without any error. None of these names is in the field table, so
  // lookup_connected_field gives nothing for them.
  static constexpr std::array<std::string_view, 5> kNames = {
      "calcworks_api_key", "calcworks_base_url", "calcworks_rate_file", "marketcheck_api_key",
      "marketcheck_base_url"};
  return kNames;
}

bool is_outside_table_value(std::string_view key) noexcept {
  return std::ranges::binary_search(outside_table_values(), key);
}

std::optional<RequiredSetting> required_setting(std::string_view key) noexcept {
  const ConnectorSetting* setting = find_setting(key);
  // An unknown key and a setting without a tie give the same empty answer, so a caller cannot tell
  // them apart here and has to check the key beforehand.
  if (setting == nullptr || !setting->tied_to) return std::nullopt;
  const ConnectorSetting* required = find_setting(*setting->tied_to);
  // The label is meant for display: "postmark_server_token" gives "postmark_sending_domain" with
  // "Sending domain". If a tie names a key that no connector has, the key itself stands in for the
  // label, so the null pointer is never followed.
  return RequiredSetting{*setting->tied_to, required ? required->label : *setting->tied_to};
}

std::vector<std::string_view> dependent_settings(std::string_view key) {
  std::vector<std::string_view> out;
  for (const ConnectorDescription& connector : kCatalogue) {
    for (const ConnectorSetting& setting : connector.settings) {
      // An absent `tied_to` never equals a key, not even an empty one, so untied settings are
      // skipped. Only direct dependents are collected. That covers everything today, because no
      // setting that others are tied to is itself tied; a chain of ties would need the search
      // repeated for each result.
      if (setting.tied_to == key) out.push_back(setting.key);
    }
  }
  return out;
}

}  // namespace norva::credentials_service
