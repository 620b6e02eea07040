// Whether identity-check links may point at the development server's page.
//
// The shipped library never accepts "/dev/id-check/<id>": a card with such a link would send the
// user to a page that only a developer's machine serves. Development builds (the test build's
// second copy of this file, compiled with NORVA_CHAT_DEVELOPMENT_BUILD=1) accept it.
#include "norva-chat/src/tools/form_schema.hpp"
#include "norva-chat/src/widgets.hpp"

#ifndef NORVA_CHAT_DEVELOPMENT_BUILD
#define NORVA_CHAT_DEVELOPMENT_BUILD 0
#endif

namespace norva::chat {

bool is_id_check_link(std::string_view link) noexcept {
  if (link.size() < 8 || link.size() > 2048) return false;
  if (link.starts_with("https://")) return true;
  constexpr std::string_view kDevPrefix = "/dev/id-check/";
  return NORVA_CHAT_DEVELOPMENT_BUILD && link.starts_with(kDevPrefix) &&
         is_safe_id(link.substr(kDevPrefix.size()));
}

}  // namespace norva::chat
