// The character references of XML and HTML text: the escape that element text and attribute
// values take, and its reverse.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace norva::platform {

// "&", "<", ">" and the double quote as entities, each once; apostrophes are kept.
std::string escape_markup(std::string_view text);
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and "&#39;" decoded once each; every other "&" kept.
std::string unescape_markup(std::string_view text);

}  // namespace norva::platform
