// The recipe roles of context sources: the names by which a recipe asks for a kind of reference
// table ("loan-new-report"), and the normal form that every stored or claimed role must have.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva::context {

// The roles every workspace offers, in the order they are listed.
inline constexpr std::array<std::string_view, 4> kBuiltInContextRoles = {
    "loan-new-report", "loan-renewal-report", "core-customer-file", "core-deposit-file"};

// The longest role, in characters.
inline constexpr std::size_t kMaxContextRoleLength = 64;

// The normal form of `text`: its runs of ASCII letters and digits (every other character, a
// non-ASCII letter too, separates runs), lower-cased and joined by "-". None when that is empty
// or longer than kMaxContextRoleLength. A text is a role exactly when it is its own normal form.
std::optional<std::string> normalize_context_role(std::string_view text);

}  // namespace norva::context
