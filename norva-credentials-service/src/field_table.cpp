#include "norva-credentials-service/src/field_table.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "norva-error/src/no_destructor.hpp"

namespace norva::credentials_service {

namespace {

using C = ConnectorCategory;

constexpr SettingChoice kSync1Environments[] = {
    {"Integrations", "https://integrations.sync1systems.com/lp", true},
    {"Demo", "https://demo.sync1systems.com/lp", true},
    {"Preview", "https://preview.sync1systems.com/lp", true},
    {"Production", "https://app.sync1systems.com/lp", false},
};

constexpr ConnectorSetting kMeridianLink[] = {
    {"loanspq_api_user_id", "API user ID", true, "LoansPQ API user"},
    {"loanspq_api_password", "API password", true},
    {"loanspq_base_url", "Base URL", false, "https://demo.loanspq.com"},
};

constexpr ConnectorSetting kSync1[] = {
    {"sync1_username", "Username", true, "Sync1 API user"},
    {"sync1_password", "Password", true},
    {"sync1_base_url", "Base URL", false, "https://<environment>.sync1systems.com/lp",
     kSync1Environments},
    {"sync1_lender_code", "Lender code (optional)", false, "Multi-lender accounts only"},
    {"sync1_graphql_url", "GraphQL URL (optional)", false, "Defaults to <base URL>/graphql"},
    {"sync1_web_url", "Web app URL (optional)", false,
     "Defaults to the base URL without lp, e.g. https://app.sync1systems.com"},
};

constexpr ConnectorSetting kFineract[] = {
    {"fineract_username", "Username", true, "Fineract API user"},
    {"fineract_password", "Password", true, std::nullopt, {}, "fineract_base_url"},
    {"fineract_base_url", "API URL", false, "https://<host>/fineract-provider/api/v1"},
    {"fineract_tenant", "Tenant (optional)", false, "Defaults to default"},
};

constexpr ConnectorSetting kMemberClose[] = {
    {"memberclose_client_id", "Client ID", false, "Issued by your MemberClose contact"},
    {"memberclose_client_secret", "Client secret", true},
    {"memberclose_base_url", "Base URL", false, "https://dev.memberclose.com/api/v1"},
};

constexpr ConnectorSetting kCloudflare[] = {
    {"cloudflare_api_token", "API token", true, "Tunnel, Access and DNS edit, one zone"},
    {"cloudflare_account_id", "Account ID", false},
    {"cloudflare_zone_id", "Zone ID", false},
    {"cloudflare_tunnel_id", "Tunnel ID", false},
    {"cloudflare_access_team", "Access team name", false, "yourteam"},
    {"cloudflare_host_suffix", "Host names under", false, "guides.example.org"},
    {"cloudflare_turnstile_site_key", "Turnstile site key", false, "for the guides' sign-in form"},
    {"cloudflare_turnstile_secret", "Turnstile secret", true, "the same widget's secret key"},
};

constexpr ConnectorSetting kPodman[] = {
    {"podman_name_prefix", "Names start with", false, "guide-"},
    {"podman_legacy_prefixes", "Earlier name prefixes (kept, never created)", false,
     "comma-separated, like guide-"},
    {"podman_units_dir", "Units folder", false, "~/.config/containers/systemd"},
    {"podman_runtime_dir", "Runtime folder", false, "/run/user/1000"},
    {"podman_image_prefix", "Images start with", false, "localhost/"},
    {"podman_host_network", "Share the host's network", false, "true only in development"},
    {"podman_self_unit", "This container's own unit (joined to its children's links)", false,
     "norva-server.service"},
};

constexpr ConnectorSetting kOidcSignin[] = {
    {"oidc_signin_issuer", "Issuer", false, "https://accounts.google.com"},
    {"oidc_signin_client_secret", "Client secret", true, std::nullopt, {}, "oidc_signin_issuer"},
};

constexpr ConnectorSetting kNorvaInbox[] = {
    {"norva_inbox_url", "Inbox URL", false, "https://inbox.norva.app"},
    {"norva_inbox_key", "Inbox key", true, "nik_\u2026"},
};

constexpr ConnectorSetting kSendGrid[] = {
    {"sendgrid_sending_domain", "Sending domain", false, "mail.example.org"},
    {"sendgrid_api_key", "API key", true, std::nullopt, {}, "sendgrid_sending_domain"},
    {"sendgrid_region", "Region (global or eu)", false, "global"},
};

constexpr ConnectorSetting kPostmark[] = {
    {"postmark_sending_domain", "Sending domain", false, "mail.example.org"},
    {"postmark_server_token", "API key", true, std::nullopt, {}, "postmark_sending_domain"},
    {"postmark_message_stream", "Message stream", false, "outbound"},
};

constexpr ConnectorSetting kCloudflareEmail[] = {
    {"cloudflare_email_sending_domain", "Sending domain", false, "mail.example.org"},
    {"cloudflare_email_api_token",
     "API key",
     true,
     std::nullopt,
     {},
     "cloudflare_email_sending_domain"},
    {"cloudflare_email_account_id", "Account ID", false},
};

constexpr ConnectorSetting kCuAnswers[] = {
    {"cuanswers_app_key", "AppKey (TrustedSource)", true, "Issued per vendor by CU*Answers"},
    {"cuanswers_credit_union_id", "Credit union ID (CUID)", false, "024"},
    {"cuanswers_base_url", "Base URL (optional)", false, "https://api-test.cuanswers.com/v3"},
};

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
};

std::vector<ConnectedSystemsField> build_field_table() {
  std::map<std::string_view, Protection> fields;
  for (const ConnectorDescription& connector : kCatalogue) {
    for (const ConnectorSetting& setting : connector.settings) {
      fields.insert_or_assign(setting.key, setting.secret ? Protection::Sealed : Protection::Plain);
    }
  }
  for (const ConnectedSystemsField& fixed : kFixedFields) {
    fields.insert_or_assign(fixed.key, fixed.protection);
  }
  std::vector<ConnectedSystemsField> table;
  table.reserve(fields.size());
  for (const auto& [key, protection] : fields) table.push_back({key, protection});
  return table;
}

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

std::span<const ConnectedSystemsField> connected_field_table() {
  static const NoDestructor<std::vector<ConnectedSystemsField>> table(build_field_table());
  return *table;
}

std::optional<Protection> lookup_connected_field(std::string_view key) {
  const auto table = connected_field_table();
  auto it = std::lower_bound(
      table.begin(), table.end(), key,
      [](const ConnectedSystemsField& f, std::string_view k) { return f.key < k; });
  if (it == table.end() || it->key != key) return std::nullopt;
  return it->protection;
}

bool is_connector_setting(std::string_view key) noexcept { return find_setting(key) != nullptr; }

std::optional<RequiredSetting> required_setting(std::string_view key) noexcept {
  const ConnectorSetting* setting = find_setting(key);
  if (setting == nullptr || !setting->tied_to) return std::nullopt;
  const ConnectorSetting* required = find_setting(*setting->tied_to);
  return RequiredSetting{*setting->tied_to, required ? required->label : *setting->tied_to};
}

std::vector<std::string_view> dependent_settings(std::string_view key) {
  std::vector<std::string_view> out;
  for (const ConnectorDescription& connector : kCatalogue) {
    for (const ConnectorSetting& setting : connector.settings) {
      if (setting.tied_to == key) out.push_back(setting.key);
    }
  }
  return out;
}

}  // namespace norva::credentials_service
