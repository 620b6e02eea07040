// The JSON fetch against a local HTTP server, through a connector host that sends its GET
// requests for real.
#include <gtest/gtest.h>

#include <memory>
#include <stop_token>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/fetch_json.hpp"
#include "norva-connectors/testing/unscripted_connector_host.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::connectors {
namespace {

// Sends GET requests for real; every other operation fails.
class GetOnlyHost final : public testing::UnscriptedConnectorHost {
 public:
  HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                       std::stop_token stop) override {
    if (request.method != "GET") throw chat::HostError("only GET requests are scripted");
    auto client = inference::HttpClient::create_untimed("", platform::process_environment(),
                                                        platform::default_env());
    inference::HttpRequest sent;
    sent.url = request.url;
    for (const auto& [name, value] : request.headers) sent.headers.push_back({name, value, false});
    sent.stop = std::move(stop);
    inference::HttpResponse response = client->get(sent);
    HttpReply reply;
    reply.status = response.status();
    reply.body = response.read_to_end();
    return reply;
  }
};

TEST(FetchJson, AnswersTheJsonBodyOfA2xxReply) {
  inference::testing::FakeProviderServer server;
  server.push(inference::testing::json_reply(404, R"({"error":"gone"})"));
  server.push(inference::testing::text_reply(204, "", "application/json"));
  server.push(inference::testing::json_reply(200, R"({"rates":[6.1,6.4]})"));
  server.push(inference::testing::text_reply(200, "<html>", "text/html"));
  auto host = std::make_shared<chat::testing::UnscriptedChatHost>();
  host->provide<ConnectorHost>(std::make_shared<GetOnlyHost>());
  chat::ChatContext context;
  context.host = host.get();
  context.shared_host = host;
  context.notebook_id = "chat-1";
  const std::string url = server.base_url() + "/rates?term=36";

  auto failure = [&]() -> std::string {
    try {
      fetch_json(context, url);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failure(), "HTTP 404");
  EXPECT_EQ(failure(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(json::to_string(fetch_json(context, url)), R"({"rates":[6.1,6.4]})");
  EXPECT_EQ(failure(), "expected value at line 1 column 1");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/rates?term=36");
  EXPECT_EQ(sent[0].header("user-agent"), "norva-agent");
  EXPECT_EQ(sent[0].body, "");
}

}  // namespace
}  // namespace norva::connectors
