#include "norva-loan-application/src/id_check/client.hpp"

#include <string>

namespace norva::loan_application {

namespace {

constexpr std::string_view kScheme = "https://";

bool label_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

IdCheckDomains built_id_check_domains() noexcept {
  return {NORVA_ID_CHECK_DOMAIN_A, NORVA_ID_CHECK_DOMAIN_B};
}

bool check_incode_host(std::string_view address, const IdCheckDomains& domains) noexcept {
  if (!address.starts_with(kScheme)) return false;
  std::string_view host = address.substr(kScheme.size());
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.empty()) return false;
  std::string lowered;
  bool label_open = false;
  for (const char c : host) {
    if (c == '.') {
      if (!label_open) return false;
      label_open = false;
    } else if (label_char(c)) {
      label_open = true;
    } else {
      return false;
    }
    lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!label_open) return false;
  const std::string_view h = lowered;
  for (const std::string_view domain : domains) {
    if (domain.empty()) continue;
    if (h == domain) return true;
    if (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool check_incode_host(std::string_view address) noexcept {
  return check_incode_host(address, built_id_check_domains());
}

}  // namespace norva::loan_application
