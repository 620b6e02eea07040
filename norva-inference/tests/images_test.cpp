#include <gtest/gtest.h>

#include <mutex>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/error_text.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/recording_observer.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using P = InferenceProviderId;
using testing::error_text;
using testing::FakeProviderServer;
using testing::RecordingObserver;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

std::string b64(std::string_view bytes) { return crypto::base64_encode(crypto::as_bytes(bytes)); }

class ImagesTest : public ::testing::Test {
 protected:
  InferenceRegistry registry(bool with_anthropic = false) {
    InferenceRegistryOptions o;
    o.xai = OpenAiCompatibleSettings{"xai-key-0123456789", server.base_url() + "/v1/",
                                     AuthMode::Authorization};
    if (with_anthropic)
      o.anthropic = AnthropicSettings{"sk-ant-0123456789", server.base_url(), std::nullopt};
    o.default_provider = with_anthropic ? P::Anthropic : P::Xai;
    o.observer = observer;
    InferenceServices s;
    s.environment = &environment;
    s.env = &platform::default_env();
    return new_inference_registry(std::move(o), s);
  }
  ImageGenerationRequest request(std::string prompt = "a red car") {
    ImageGenerationRequest r;
    r.model = "grok-image";
    r.prompt = std::move(prompt);
    r.log_label = "chat/images";
    return r;
  }
  // The image entries' download addresses on the fake server.
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
  GeneratedImages run(const ImageGenerationRequest& r, bool loopback = true) {
    return request_images(registry(), r,
                          loopback ? testing::loopback_image_fetch_rules() : ImageFetchRules());
  }
  std::string failure(const ImageGenerationRequest& r, bool loopback = true) {
    return error_text([&] { run(r, loopback); });
  }

  platform::MapEnvironment environment;
  FakeProviderServer server;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(ImagesTest, GeneratesFromBase64AndFromAddresses) {
  server.push(testing::json_reply(200, R"({"model":"grok-2-image","data":[{"b64_json":")" +
                                           b64(kPng) + R"(","url":"https://x/never"},)" +
                                           R"({"b64_json":7,"url":")" + url("/img/1") + R"("}]})"));
  server.push(testing::text_reply(200, kJpeg, "text/plain"));
  ImageGenerationRequest r = request();
  r.count = 25;
  r.aspect_ratio = "16:9";
  const GeneratedImages images = run(r);
  ASSERT_EQ(images.images.size(), 2u);
  EXPECT_EQ(images.images[0].media_type, "image/png");
  EXPECT_EQ(images.images[0].bytes, kPng);
  EXPECT_EQ(images.images[1].media_type, "image/jpeg");
  EXPECT_EQ(images.model, "grok-2-image");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/images/generations");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer xai-key-0123456789");
  EXPECT_EQ(
      json::to_string(json::parse(sent[0].body)),
      R"({"aspect_ratio":"16:9","model":"grok-image","n":10,"prompt":"a red car","response_format":"b64_json"})");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].target, "/img/1");
  EXPECT_FALSE(sent[1].has_header("authorization"));

  ASSERT_EQ(observer->records.size(), 1u);
  EXPECT_EQ(observer->records[0].images, 2u);
  EXPECT_EQ(observer->records[0].model, "grok-2-image");
  EXPECT_EQ(observer->records[0].log_label, "chat/images");
}

TEST_F(ImagesTest, AnEditPostsTheSourceImage) {
  server.push(
      testing::json_reply(200, R"({"model":3,"data":[{"b64_json":")" + b64(kPng) + R"("}]})"));
  ImageGenerationRequest r = request();
  r.source_image = "data:image/png;base64,AAAA";
  r.count = 0;
  EXPECT_EQ(run(r).model, "grok-image");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/images/edits");
  EXPECT_EQ(
      json::to_string(json::parse(sent.body)),
      R"({"image":{"type":"image_url","url":"data:image/png;base64,AAAA"},"model":"grok-image","n":1,)"
      R"("prompt":"a red car","response_format":"b64_json"})");
}

TEST_F(ImagesTest, RefusalsAndBadReplies) {
  struct Case {
    std::string name;
    std::string reply;
    std::string expected;
  };
  const std::string png = R"({"b64_json":")" + b64(kPng) + R"("})";
  const Case cases[] = {
      {"empty data", R"({"data":[]})", R"(Decode("image response contained no images"))"},
      {"data not an array", R"({"data":{}})", R"(Decode("image response had no `data` array"))"},
      {"no data", R"({"created":1})", R"(Decode("image response had no `data` array"))"},
      {"neither member", R"({"data":[{"b64_json":null}]})",
       R"(Decode("image entry carried neither `b64_json` nor `url`"))"},
      {"not base64", R"({"data":[{"b64_json":"@@@@"}]})",
       R"(Decode("image bytes were not base64: Invalid symbol 64, offset 0."))"},
      {"not an image", R"({"data":[)" + png + R"(,{"b64_json":")" + b64("GIF89a...") + R"("}]})",
       R"x(Decode("image payload was not a recognized image format (first bytes: [47, 49, 46, 38, 39, 61, 2E, 2E, 2E])"))x"},
      {"other scheme", R"({"data":[{"url":"ftp://host/x.png"}]})",
       R"(Decode("image URL was not http(s): ftp://host/x.png"))"},
      {"capital scheme", R"({"data":[{"url":"HTTPS://host/x.png"}]})",
       R"(Decode("image URL was not http(s): HTTPS://host/x.png"))"},
  };
  for (const Case& c : cases) {
    server.push(testing::json_reply(200, c.reply));
    EXPECT_EQ(failure(request()), c.expected) << c.name;
  }
  EXPECT_EQ(failure(request("   ")), R"(InvalidRequest("image generation requires a prompt"))");
  EXPECT_EQ(server.request_count(), std::size(cases));
  // Every outcome of the call proper is reported, the blank prompt's too.
  ASSERT_EQ(observer->records.size(), std::size(cases) + 1);
  EXPECT_EQ(observer->records.back().error, "image generation requires a prompt");
  EXPECT_EQ(observer->records.back().model, "grok-image");

  server.push(testing::json_reply(401, R"({"error":"bad key xai-key-0123456789"})"));
  EXPECT_EQ(failure(request()),
            R"(Http { provider: Xai, status: 401, message: "bad key [redacted]" })");

  EXPECT_EQ(error_text([&] { request_images(registry(true), request()); }),
            R"(CapabilityUnsupported { provider: Anthropic, capability: "image generation" })");
  ImageGenerationRequest named = request();
  named.provider = P::Nebius;
  EXPECT_EQ(error_text([&] { request_images(registry(), named); }),
            R"(ProviderNotConfigured("nebius"))");
}

TEST_F(ImagesTest, DownloadsAreCappedWhileTheyAreRead) {
  const std::string exact(kMaxImageBytes, 'x');
  std::string at_cap = kPng + exact.substr(kPng.size());
  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/big") + R"("}]})"));
  server.push(testing::text_reply(200, at_cap, "image/png"));
  EXPECT_EQ(run(request()).images.at(0).bytes.size(), kMaxImageBytes);

  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/bigger") + R"("}]})"));
  server.push(testing::text_reply(200, at_cap + "y", "image/png"));
  EXPECT_EQ(failure(request()),
            R"(Decode("image at )" + url("/bigger") + R"( exceeded 50000000 bytes"))");

  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/gone") + R"("}]})"));
  server.push(testing::text_reply(404, "not here"));
  EXPECT_EQ(
      failure(request()),
      R"(Http { provider: Xai, status: 404, message: "fetching the returned image URL failed: )" +
          url("/gone") + R"(" })");
}

TEST_F(ImagesTest, OnlyHttpsToPublicAddressesIsFetched) {
  // Without the test switch a loopback server is never reached, over http or https.
  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/img") + R"("}]})"));
  EXPECT_EQ(failure(request(), false),
            R"(Decode("image URL was not https: )" + url("/img") + R"("))");
  const std::string https_loopback = "https://127.0.0.1:" + std::to_string(server.port()) + "/img";
  server.push(testing::json_reply(200, R"({"data":[{"url":")" + https_loopback + R"("}]})"));
  EXPECT_EQ(failure(request(), false), R"(InvalidRequest("refusing to connect to )" +
                                           https_loopback + R"(: it is not a public address"))");
  EXPECT_EQ(server.request_count(), 2u);  // the two image requests, no download

  // Redirects are followed, but a hop to plain http or to a private address is refused.
  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/a") + R"("}]})"));
  server.push(testing::redirect_reply(url("/b")));
  server.push(testing::text_reply(200, kPng));
  EXPECT_EQ(run(request()).images.at(0).bytes, kPng);
  EXPECT_EQ(server.requests().back().target, "/b");

  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/a") + R"("}]})"));
  server.push(testing::redirect_reply("http://203.0.113.9/x.png", 301));
  EXPECT_EQ(failure(request()), R"(Decode("image URL was not https: http://203.0.113.9/x.png"))");
  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/a") + R"("}]})"));
  server.push(testing::redirect_reply("https://169.254.169.254/latest/meta-data", 308));
  EXPECT_EQ(
      failure(request()),
      R"(InvalidRequest("refusing to connect to https://169.254.169.254/latest/meta-data: it is not a public address"))");

  server.push(testing::json_reply(200, R"({"data":[{"url":")" + url("/loop") + R"("}]})"));
  server.set_default(testing::redirect_reply(url("/loop")));
  EXPECT_EQ(failure(request()),
            R"(Decode("image URL redirected more than 5 times: )" + url("/loop") + R"("))");
}

}  // namespace
}  // namespace norva::inference
