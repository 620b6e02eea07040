/*
 * Builds WebSocket addresses by string work alone: the base is cleaned and given its scheme, then
 * the path is joined on unescaped, so text that needs escaping has to pass through percent_encode
 * first.
 */
#include "norva-voice/src/realtime/url.hpp"

#include "norva-inference-service/src/registry_config.hpp"
#include "norva-json/src/text.hpp"

namespace norva::voice {

std::string default_xai_base_url() { return inference_service::ProviderBaseUrls{}.xai; }

std::string provider_socket_url(std::string_view base, std::string_view path) {
  std::string_view b = json::trim_unicode(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  // Tested after the slashes are gone, so a base of "/" counts as blank too and takes the default.
  std::string chosen = b.empty() ? default_xai_base_url() : std::string(b);
  std::string url;
  if (chosen.starts_with("https://")) {
    url = "wss://" + chosen.substr(8);
  } else if (chosen.starts_with("http://")) {
    url = "ws://" + chosen.substr(7);
  } else if (chosen.starts_with("wss://") || chosen.starts_with("ws://")) {
    url = std::move(chosen);
  } else {
    url = "wss://" + chosen;
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  url += '/';
  url += path;
  return url;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so a byte above 0x7F still gives table indexes from 0 to 15: 0xE9 becomes "%E9".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

}  // namespace norva::voice
