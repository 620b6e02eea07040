// The origin of a companion's address, read by the WHATWG URL rules (norva-url): a special
// scheme's origin is its scheme, "://", its host in ASCII form and the port when it is not the
// scheme's default; every other URL's origin is opaque.
//
// Threads: any; pure. Errors: check_companion_address throws the companion kit error
// (sdk::SdkError of kind Companion).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::url {
struct Url;
}

namespace norva::companions {

inline constexpr std::string_view kNotAWebAddress = "That is not a web address";
inline constexpr std::string_view kHttpsRequired = "A companion address must start with https://";

// The ASCII serialisation of the URL's origin; none when it is opaque.
std::optional<std::string> ascii_origin(const url::Url& parsed);

// The address's origin: a URL that does not parse, or whose origin is opaque, is not a web
// address; only https, or http to exactly "localhost" or "127.0.0.1", is accepted.
std::string check_companion_address(std::string_view address);

}  // namespace norva::companions
