// Image generation and edits through a registry's provider: one request to the provider's
// OpenAI-style image endpoint ("images/generations", or "images/edits" with a source image),
// then, for each returned image, its Base64 text decoded or its address downloaded.
//
// Only the xAI provider kind makes images; any other fails with CapabilityUnsupported. The
// registry's observer admits the call first and receives its outcome (success or final error)
// afterwards; refusals before the call proper and cancelled calls are not reported. There is no
// capability gate, no retry and no streaming, and no partial result: either every returned entry
// yields an image or the call fails.
//
// Downloads: the provider chooses the address, so it is fetched with care. Only "https"
// addresses are fetched (plain "http" is refused), redirects are followed (at most 5) only to
// "https" addresses, and every connection must reach a public address (no loopback, private,
// link-local or similar address, also after a redirect or behind a name that resolves there).
// No key is sent. A body is read piece by piece and abandoned as soon as it would pass
// kMaxImageBytes. Tests may relax the address rules for loopback servers only through
// testing::loopback_image_fetch_rules(), which the shipped libraries do not contain.
//
// Threads: any thread; the call blocks its thread. A triggered stop token, or the registry's
// stop signal, ends it with InferenceCancelled. Errors: InferenceError, InferenceCancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "norva-inference/src/providers/openai_compatible.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::platform {
class Env;
}

namespace norva::inference {

class InferenceError;
class InferenceObserver;
class InferenceRegistry;
class ImageFetchRules;

namespace testing {
// Rules that also fetch from loopback addresses, over http or https: for tests that serve the
// images from a local server. Defined only in the test library.
ImageFetchRules loopback_image_fetch_rules();
}  // namespace testing

// The largest image a download may deliver; one byte more fails the call.
inline constexpr uint64_t kMaxImageBytes = 50'000'000;
// The most redirects one download follows.
inline constexpr int kMaxImageRedirects = 5;

// How returned image addresses may be fetched. The default: https only, public addresses only.
class ImageFetchRules {
 public:
  ImageFetchRules() = default;
  bool loopback_allowed() const noexcept { return loopback_allowed_; }

 private:
  friend ImageFetchRules testing::loopback_image_fetch_rules();
  bool loopback_allowed_ = false;
};

struct ImageGenerationRequest {
  std::string model;
  std::string prompt;  // must not be blank; sent unchanged
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> resolution;
  std::optional<std::string> quality;
  std::optional<std::string> source_image;      // present: an edit of this image
  std::optional<std::string> log_label;         // for the observer's record; not sent
  std::optional<InferenceProviderId> provider;  // none: the registry's default provider
  uint8_t count = 1;                            // 0 counts as 1, more than 10 as 10
};

struct GeneratedImages {
  std::vector<GeneratedImage> images;  // in the order of the reply's entries; never empty
  std::string model;                   // the reply's "model" when it is text, else the request's
};

GeneratedImages request_images(const InferenceRegistry& registry,
                               const ImageGenerationRequest& request,
                               const ImageFetchRules& rules = {}, std::stop_token stop = {});

// Hands the observer the record of a finished image call (nothing without an observer): the
// result's model and image count on success, the request's model and the error's display text
// on failure. Exactly one of `result` and `error` is given.
void report_image_outcome(InferenceObserver* observer, const ImageGenerationRequest& request,
                          InferenceProviderId provider, std::chrono::steady_clock::time_point start,
                          const GeneratedImages* result, const InferenceError* error,
                          const platform::Env& env);

}  // namespace norva::inference
