/*
 * Turns one image request into a provider POST and gathers the pictures from its reply.
 * request_images settles provider and observer, then times generate, which builds the JSON body,
 * posts it and walks the reply's entries in order, taking inline Base64 first and otherwise
 * handing the address to ImageDownload. That class follows redirects by hand, since the HTTP
 * client does not, so that each hop passes the address rules before it is fetched. Failures travel
 * as exceptions, and an InferenceError is reported to the observer on its way out.
 */
#include "norva-inference/src/images.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/exchange.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::inference {

using json::Value;

namespace {

constexpr uint8_t kMaxCount = 10;

// Turns a failure of the download's HTTP client into the call's error.
[[noreturn]] void throw_download_error(const HttpError& e) {
  // Split off first because map_client_error would make a cancellation an ordinary Transport
  // error.
  if (e.kind() == HttpErrorKind::Cancelled) throw InferenceCancelled();
  throw map_client_error(e);
}

Value image_request_body(const ImageGenerationRequest& request) {
  Value body = Value::object();
  body["model"] = request.model;
  body["prompt"] = request.prompt;
  // A count of 0 is sent as 1 and 200 as 10, so the provider never sees a number outside 1 to 10.
  body["n"] = static_cast<unsigned>(std::clamp<uint8_t>(request.count, 1, kMaxCount));
  body["response_format"] = "b64_json";
  // generate picks the "images/edits" path by this same test, so body and path must change
  // together.
  if (request.source_image) {
    Value image = Value::object();
    image["type"] = "image_url";
    image["url"] = *request.source_image;
    body["image"] = std::move(image);
  }
  if (request.aspect_ratio) body["aspect_ratio"] = *request.aspect_ratio;
  if (request.resolution) body["resolution"] = *request.resolution;
  if (request.quality) body["quality"] = *request.quality;
  return body;
}

bool is_redirect(uint16_t status) noexcept {
  // Other 3xx codes, such as 304, name no new place to fetch from and end in the HTTP error of
  // open.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Holds references only, so the provider, rules and call context must outlive it; generate keeps
// it as a local for one reply.
class ImageDownload {
 public:
  ImageDownload(const OpenAiCompatibleProvider& provider, const ImageFetchRules& rules,
                const CallContext& call)
      : provider_(provider), rules_(rules), call_(call) {}

  GeneratedImage fetch(const std::string& url) const {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
      throw InferenceError::decode("image URL was not http(s): " + url);
    }
    HttpResponse response = open(url);
    GeneratedImage image;
    try {
      // open returns once the headers are in; the body is pulled here, so a transfer that breaks
      // off surfaces in this try and not in open's.
      image.bytes = response.read_to_end();
    } catch (const HttpError& e) {
      // Caught before the general mapping so that the message names the image's address and the
      // limit. A length announced as too large also lands here, as it fails the first read.
      if (e.kind() == HttpErrorKind::TooLarge) {
        throw InferenceError::decode(
            fmt::format("image at {} exceeded {} bytes", url, kMaxImageBytes));
      }
      throw_download_error(e);
    }
    // The type is judged from the bytes; the reply's own Content-Type is not consulted.
    image.media_type = sniff_image_media_type(image.bytes);
    return image;
  }

 private:
  // The response to the GET of `url` after its redirects, with a success status.
  HttpResponse open(const std::string& url) const {
    std::string hop = url;
    // With a limit of 5 the loop sends at most six GETs: the first address and five redirects. A
    // sixth redirect throws.
    for (int redirects = 0;; ++redirects) {
      HttpRequest request;
      request.url = hop;
      // Worked out anew for each hop, so a loopback server that redirects to a remote host gains
      // no exemption there.
      request.addresses = loopback_exempt(hop) ? AddressRule::Any : AddressRule::PublicOnly;
      request.stop = call_.stop;
      request.stop_signal = call_.stop_signal;
      request.max_reply_bytes = kMaxImageBytes;
      // Checked before the GET, so a redirect from https down to plain http is refused with
      // nothing sent to the new address.
      if (!hop.starts_with("https://") && request.addresses == AddressRule::PublicOnly) {
        throw InferenceError::decode("image URL was not https: " + hop);
      }
      try {
        HttpResponse response = provider_.client->get(request);
        const uint16_t status = response.status();
        if (status >= 200 && status <= 299) return response;
        std::optional<std::string> next =
            is_redirect(status) ? response.redirect_url() : std::nullopt;
        // Covers both a failing status and a redirect whose Location gives no address to follow.
        if (!next) {
          throw InferenceError::http(provider_.id, status,
                                     "fetching the returned image URL failed: " + url);
        }
        if (redirects == kMaxImageRedirects) {
          throw InferenceError::decode(
              fmt::format("image URL redirected more than {} times: {}", kMaxImageRedirects, url));
        }
        hop = std::move(*next);
      } catch (const HttpError& e) {
        throw_download_error(e);
      }
    }
  }

  // Whether the test rules let `url` through to a loopback host.
  bool loopback_exempt(const std::string& url) const {
    if (!rules_.loopback_allowed()) return false;
    const size_t start = url.find("://");
    if (start == std::string::npos) return false;
    std::string_view rest = std::string_view(url).substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.starts_with('[')) return is_loopback_host(rest.substr(0, rest.find(']') + 1));
    return is_loopback_host(rest.substr(0, rest.find(':')));
  }

  const OpenAiCompatibleProvider& provider_;
  const ImageFetchRules& rules_;
  const CallContext& call_;
};

GeneratedImages generate(const OpenAiCompatibleProvider& provider,
                         const ImageGenerationRequest& request, const ImageFetchRules& rules,
                         const CallContext& call) {
  if (json::is_blank(request.prompt))
    throw InferenceError::invalid_request("image generation requires a prompt");
  const char* path = request.source_image ? "images/edits" : "images/generations";
  const HttpRequest http =
      provider_http_request(provider.base_url + "/" + path, openai_auth_headers(provider),
                            image_request_body(request), call);
  const Value reply = post_for_json(*provider.client, http, provider.id);
  const Value::Array* data =
      reply.find("data") != nullptr ? reply.find("data")->as_array() : nullptr;
  if (data == nullptr) throw InferenceError::decode("image response had no `data` array");

  const ImageDownload download(provider, rules, call);
  GeneratedImages result;
  for (const Value& entry : *data) {
    // An entry that yields an inline image needs no download, even if it also has a `url`.
    if (std::optional<GeneratedImage> image = image_from_b64_json(entry)) {
      result.images.push_back(std::move(*image));
      continue;
    }
    const Value* url = entry.find("url");
    if (url == nullptr || !url->is_string()) {
      throw InferenceError::decode("image entry carried neither `b64_json` nor `url`");
    }
    result.images.push_back(download.fetch(*url->as_string()));
  }
  // Each pass of the loop adds an image or throws, so this is reached empty only when `data` had
  // no entries.
  if (result.images.empty()) throw InferenceError::decode("image response contained no images");
  const Value* model = reply.find("model");
  result.model =
      model != nullptr && model->is_string() ? std::string(*model->as_string()) : request.model;
  return result;
}

}  // namespace

GeneratedImages request_images(const InferenceRegistry& registry,
                               const ImageGenerationRequest& request, const ImageFetchRules& rules,
                               std::stop_token stop) {
  // Comes before the provider lookup and the clock, so an observer that throws here stops the call
  // with nothing sent and no outcome reported.
  query_inference_observer(registry.observer().get());
  const InferenceProviderId id = request.provider.value_or(registry.default_provider());
  const OpenAiCompatibleProvider* provider = registry.find_provider_entry(id).image_endpoint();
  // Thrown outside the try below, so an unsupported provider leaves no record with the observer.
  if (provider == nullptr) throw InferenceError::capability_unsupported(id, "image generation");

  const platform::Env& env = *registry.services().env;
  const CallContext call{std::move(stop), std::nullopt, registry.services().stop_signal};
  const auto start = env.monotonic_now();
  try {
    GeneratedImages result = generate(*provider, request, rules, call);
    report_image_outcome(registry.observer().get(), request, id, start, &result, nullptr, env);
    return result;
  } catch (const InferenceError& e) {
    report_image_outcome(registry.observer().get(), request, id, start, nullptr, &e, env);
    // Rethrows the same exception, so the caller receives the error that was just reported.
    throw;
  }
}

void report_image_outcome(InferenceObserver* observer, const ImageGenerationRequest& request,
                          InferenceProviderId provider, std::chrono::steady_clock::time_point start,
                          const GeneratedImages* result, const InferenceError* error,
                          const platform::Env& env) {
  if (observer == nullptr) return;
  InferenceCallRecord record;
  // A failed call has no reply to name a model, so the requested one stands in.
  record.model = result != nullptr ? result->model : request.model;
  record.log_label = request.log_label;
  record.provider = provider;
  if (result != nullptr) record.images = result->images.size();
  if (error != nullptr) record.error = error->what();
  record.elapsed_ms = elapsed_ms_since(start, env);
  observer->after_call(record);
}

}  // namespace norva::inference
