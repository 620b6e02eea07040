/*
 * Turns a storage account URL and a container name into one container URL, or into a refusal that
 * carries its message. Both inputs are trimmed and then checked in a fixed order, and the first
 * check that fails picks the message. No state is kept between calls.
 */
#include "norva-notebook-archive/src/destination.hpp"

#include <fmt/format.h>

#include <optional>

#include "norva-inference/src/url_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-url/src/url.hpp"

namespace norva::notebook_archive {

namespace {

bool valid_container(std::string_view name) {
  // The length test must come first, since front() and back() are undefined on an empty name.
  if (name.size() < 3 || name.size() > 63 || name.front() == '-' || name.back() == '-') {
    return false;
  }
  char previous = 0;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    // Comparing with the previous byte rejects doubled hyphens: `a-b1` passes, `a--b` does not.
    if (!allowed || (c == '-' && previous == '-')) return false;
    previous = c;
  }
  return true;
}

bool loopback_host(const url::Host& host) {
  return host.text == "localhost" || host.text == "127.0.0.1" || host.text == "[::1]";
}

}  // namespace

std::variant<std::string, DestinationRefusal> check_archive_container_name(
    std::string_view account_url, std::string_view container) {
  const std::string_view address = json::trim_unicode(account_url);
  const std::string_view name = json::trim_unicode(container);
  if (!valid_container(name)) {
    return DestinationRefusal{fmt::format(
        "`{}` is not a valid container name: 3-63 lowercase letters, digits and single hyphens",
        name)};
  }
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed || !parsed->host) {
    return DestinationRefusal{fmt::format(
        "`{}` is not a storage account URL, e.g. https://<account>.blob.core.windows.net",
        address)};
  }
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback_host(*parsed->host))) {
    return DestinationRefusal{
        fmt::format("the storage account URL must use https, got `{}`", address)};
  }
  // A SAS token travels in the query, so a query is refused whatever it holds.
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->query) {
    return DestinationRefusal{
        "the storage account URL must not carry a SAS token or credentials; access comes from "
        "the Microsoft 365 sign-in"};
  }
  // Rebuilt from the parsed parts: path `/devstore/` and container `notebooks` end in
  // `/devstore/notebooks`, with no doubled slash.
  std::string out = fmt::format("{}://{}", parsed->scheme, parsed->host->text);
  if (parsed->port) out += fmt::format(":{}", *parsed->port);
  out += inference::strip_trailing_slashes(parsed->path_text());
  return fmt::format("{}/{}", out, name);
}

}  // namespace norva::notebook_archive
