/*
 * Compares a configured base URL with the catalogue's environment choices, and derives the web
 * application's address from it. Both functions work on the text alone and send nothing. The first
 * answers with a refusal text, where none means accepted; the second answers with the address,
 * where none means it cannot be derived.
 */
#include "norva-connectors/src/loan_system/sync1/environments.hpp"

#include "norva-credentials-service/src/field_table.hpp"
#include "norva-json/src/text.hpp"

namespace norva::connectors {

namespace {

// Folds ASCII letters only and ignores the locale, so other bytes must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The authority of an address after its "scheme://": up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view url, size_t scheme_length) {
  const std::string_view rest = url.substr(scheme_length);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

std::optional<std::string> sync1_check_test_environment(std::optional<std::string_view> base_url) {
  const std::string_view url = base_url ? json::trim_unicode(*base_url) : std::string_view();
  if (url.empty()) return std::string("Sync1's base URL is not configured");
  const std::string refusal =
      "Sync1's base URL is not one of its test environments (Integrations, Demo or Preview)";
  constexpr std::string_view kScheme = "https://";
  // A text shorter than the scheme yields a shorter piece, fails the length comparison and is
  // refused.
  if (!equal_ignoring_case(url.substr(0, kScheme.size()), kScheme)) return refusal;
  const std::string_view authority = authority_of(url, kScheme.size());
  // Text before an "@" is user information and not the host, so comparing it would test the wrong
  // name.
  if (authority.find('@') != std::string_view::npos) return refusal;
  std::string_view host = authority;
  if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // An empty port, as in "host:", is refused too.
    if (authority.substr(colon + 1) != "443") return refusal;
    host = authority.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  for (const credentials_service::SettingChoice& choice :
       credentials_service::sync1_environments()) {
    if (choice.test && equal_ignoring_case(host, authority_of(choice.value, kScheme.size()))) {
      return std::nullopt;
    }
  }
  return refusal;
}

std::optional<std::string> sync1_web_url_from_base(std::string_view base_url) {
  constexpr std::string_view kScheme = "https://";
  // Unlike the check above, this match is case-sensitive.
  if (!base_url.starts_with(kScheme)) return std::nullopt;
  std::string_view host = base_url.substr(kScheme.size());
  host = host.substr(0, host.find('/'));
  const size_t dot = host.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view label = host.substr(0, dot);
  // A port stays in `host` and so fails this comparison. The label "demolp" gives "demo"; a bare
  // "lp" is too short, as nothing would remain.
  if (host.substr(dot + 1) != credentials_service::kSync1ServiceDomain || label.size() < 3 ||
      !label.ends_with("lp")) {
    return std::nullopt;
  }
  return std::string(kScheme) + std::string(label.substr(0, label.size() - 2)) + "." +
         std::string(credentials_service::kSync1ServiceDomain);
}

}  // namespace norva::connectors
