// The identity-check service's address rule: an https address whose host is one of the
// service's two own domains (fixed when the program is built) or a subdomain of one. With no
// domains built in, no address passes, so identity checks are never set up.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <string_view>

namespace norva::loan_application {

using IdCheckDomains = std::array<std::string_view, 2>;

// The two domains built in; empty texts when the build names none.
IdCheckDomains built_id_check_domains() noexcept;

// Whether `address` begins with "https://" exactly and its host (up to the first "/", "?" or
// "#") is made of non-empty labels of ASCII letters, digits and "-" that, lower-cased, equal or
// end in "." and one of the non-empty `domains`.
bool check_incode_host(std::string_view address, const IdCheckDomains& domains) noexcept;
// The same against the built-in domains.
bool check_incode_host(std::string_view address) noexcept;

}  // namespace norva::loan_application
