// The seal of a recipe bundle: an integrity check over the bundle's whole content, not a
// signature; a sealed bundle is no more trusted than any other.
//
// The seal is the SHA-256, in 64 lower-case hexadecimal digits, of the bundle's canonical JSON
// text without its top-level "sha256" member: compact, object members in ascending byte order
// of their keys at every depth, numbers exactly as their text was read, strings re-encoded
// with the short escapes (\" \\ \b \t \n \f \r), \u00xx for the other characters below U+0020
// and every other character as its UTF-8 bytes. So member order, white space and the escapes
// of the source never change the seal; any other change, at any depth, does.
//
// Every writer of bundles seals with bundle_sha256 and every reader checks against it. Pure
// functions; any thread.
#pragma once

#include <string>

#include "norva-json/src/value_fwd.hpp"

namespace norva::catalog {

// The text the seal hashes: `bundle` written canonically, without its top-level "sha256"
// member when it is an object (a "sha256" inside a nested object stays).
std::string bundle_seal_text(const json::Value& bundle);

// The seal of `bundle`. Never fails.
std::string bundle_sha256(const json::Value& bundle);

}  // namespace norva::catalog
