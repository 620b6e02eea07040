// Behind a proxy that inspects TLS (testing::TlsInspectingProxy, named by HTTPS_PROXY), the
// shared HTTP client and the model providers over it read what the server answered, exactly as
// they do directly: the status, the body and where a redirect leads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-inference/src/providers/anthropic.hpp"
#include "norva-inference/src/providers/openai_compatible.hpp"
#include "norva-inference/src/providers/xai_responses.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-inference/testing/tls_proxy.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

constexpr std::string_view kAnthropicError =
    R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
constexpr std::string_view kAnthropicReply =
    R"({"model":"served","content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn"})";

// What a call came to: its answer, or its error's text; `base` written as BASE.
std::string outcome(const std::function<std::string()>& call, const std::string& base) {
  std::string text;
  try {
    text = "ok: " + call();
  } catch (const std::exception& e) {
    text = std::string("error: ") + e.what();
  }
  for (size_t at = text.find(base); at != std::string::npos; at = text.find(base, at))
    text.replace(at, base.size(), "BASE");
  return text;
}

std::string content_text(const InferenceResponse& response) {
  std::string out;
  for (const InferenceContentBlock& block : response.content) out += to_json(block);
  return out.empty() ? "(no content)" : out;
}

FakeReply answer_for(int status, std::string body, std::string content_type = "application/json") {
  if (status == 302) return testing::redirect_reply("/moved", 302);
  return testing::text_reply(status, std::move(body), std::move(content_type));
}

struct Client {
  std::string name;
  // The replies the server gives the call for a status, in order.
  std::function<std::vector<FakeReply>(int status)> replies;
  std::function<std::string(const std::string& base)> call;
};

class BehindAProxy : public ::testing::Test {
 protected:
  BehindAProxy() {
    environment.set("HTTPS_PROXY", proxy.url());
    HttpClientOptions options;
    options.user_agent = "norva-agent/test";
    options.extra_ca_pem = std::make_shared<const std::string>(proxy.authority_pem());
    client = HttpClient::create(options, environment, platform::default_env());
  }

  std::vector<Client> clients() {
    return {
        {"HTTP client GET", [](int status) { return std::vector{answer_for(status, "the body")}; },
         [this](const std::string& base) {
           HttpRequest request;
           request.url = base + "/v1/thing";
           HttpResponse response = client->get(request);
           const uint16_t status = response.status();
           const std::string body = response.read_to_end();
           return fmt::format("{} {} {}", status, body, response.redirect_url().value_or("-"));
         }},
        {"Anthropic completion",
         [](int status) {
           return std::vector{
               answer_for(status, std::string(status == 200 ? kAnthropicReply : kAnthropicError))};
         },
         [this](const std::string& base) {
           const auto provider =
               make_anthropic_provider({"sk-ant-0123456789", base + "/v1", "2023-06-01", client});
           return content_text(provider->complete(testing::text_request(), {}));
         }},
        {"Anthropic stream",
         [](int status) {
           return std::vector{status == 200
                                  ? testing::sse_reply({testing::anthropic_text_stream("Hello")})
                                  : answer_for(status, std::string(kAnthropicError))};
         },
         [this](const std::string& base) {
           const auto provider =
               make_anthropic_provider({"sk-ant-0123456789", base + "/v1", "2023-06-01", client});
           return content_text(provider->stream(testing::text_request(), {}).final_result);
         }},
        {"image download",
         [](int status) {
           // The generation answers an address on the same server; the image answers `status`.
           return std::vector{
               testing::json_reply(200, R"({"data":[{"url":"IMAGE"}]})"),
               answer_for(status, status == 200 ? "\x89PNG\r\n\x1a\n" : "no such image",
                          status == 200 ? "image/png" : "text/plain")};
         },
         [this](const std::string& base) {
           OpenAiCompatibleProvider record{"xai-key-0123456789", base + "/v1", client,
                                           AuthMode::Authorization, InferenceProviderId::Xai};
           InferenceServices services;
           services.environment = &environment;
           services.env = &platform::default_env();
           const InferenceRegistry registry({{InferenceProviderId::Xai, make_xai_provider(record)}},
                                            InferenceProviderId::Xai, std::nullopt, nullptr,
                                            services);
           ImageGenerationRequest request;
           request.model = "grok-image";
           request.prompt = "a house";
           const GeneratedImages images =
               request_images(registry, request, testing::loopback_image_fetch_rules());
           return fmt::format("{} bytes of {}", images.images.at(0).bytes.size(),
                              images.images.at(0).media_type);
         }},
    };
  }

  FakeProviderServer server;
  testing::TlsInspectingProxy proxy{{"models.test"}};
  platform::MapEnvironment environment;
  std::shared_ptr<HttpClient> client;
};

TEST_F(BehindAProxy, EveryClientReadsTheStatusItsServerAnswered) {
  const std::string direct_base = server.base_url();
  const std::string proxied_base = "https://models.test:" + std::to_string(server.port());
  for (const Client& c : clients()) {
    for (const int status : {200, 401, 404, 500, 302}) {
      SCOPED_TRACE(c.name + " answering " + std::to_string(status));
      const auto run = [&](const std::string& base) {
        for (FakeReply& reply : c.replies(status)) {
          if (reply.pieces.size() == 1 && reply.pieces[0].bytes.find("IMAGE") != std::string::npos)
            reply.pieces[0].bytes.replace(reply.pieces[0].bytes.find("IMAGE"), 5,
                                          base + "/img.png");
          server.push(std::move(reply));
        }
        return outcome([&] { return c.call(base); }, base);
      };
      const std::string direct = run(direct_base);
      const size_t connects = proxy.connects().size();
      const std::string proxied = run(proxied_base);
      EXPECT_GT(proxy.connects().size(), connects);
      EXPECT_EQ(proxied, direct);
    }
  }
}

}  // namespace
}  // namespace norva::inference
