/*
 * Exercises HttpClient against a fake server, together with the rules on which requests may be
 * sent and how failures are classified. Tests queue a reply, send a request, then look at what the
 * caller received and what the server recorded; an unchanged request count shows that a refusal
 * came before sending. http_failure turns a thrown HttpError into a kind and a text, and some
 * tests pass such errors on to check the InferenceError made from them. Delayed replies and
 * connections held open leave it to the client's limits and stop requests to end a transfer.
 */
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/stop_signal.hpp"

namespace norva::inference {
namespace {

using namespace std::chrono_literals;
using testing::FakeProviderServer;

// The kind of HttpError that `f` throws, and its text.
template <class F>
std::pair<std::optional<HttpErrorKind>, std::string> http_failure(F&& f) {
  // Another exception type escapes and fails the test. A call that succeeds gives an empty kind,
  // which the loops further down take as the sign to read on.
  try {
    f();
  } catch (const HttpError& e) {
    return {e.kind(), e.what()};
  }
  return {std::nullopt, ""};
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The default of ten minutes keeps the read time-out from interfering with tests about something
  // else. The environment is handed over here, so a test that needs a proxy sets it before
  // calling.
  std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds read_timeout = 600'000ms) {
    HttpClientOptions options;
    options.user_agent = "norva-agent/test";
    options.read_timeout = read_timeout;
    return HttpClient::create(options, environment, platform::default_env());
  }
  HttpRequest request(std::string path = "/v1/messages") {
    HttpRequest r;
    r.url = server.base_url() + path;
    r.headers = {{"content-type", "application/json"}, {"x-api-key", "sk-test-0123456789", true}};
    r.body = R"({"a":1})";
    return r;
  }
  // Tests set variables on this object instead of changing the environment of the process.
  platform::MapEnvironment environment;
  FakeProviderServer server;
};

TEST_F(HttpClientTest, PostsTheBodyWithItsHeadersAndReadsTheReply) {
  server.push(testing::json_reply(201, R"({"ok":true})"));
  auto client = make_client();
  HttpResponse response = client->post(request("/v1/messages?x=1"));
  EXPECT_EQ(response.status(), 201);
  EXPECT_EQ(response.read_to_end(), R"({"ok":true})");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/messages?x=1");
  EXPECT_EQ(sent.body, R"({"a":1})");
  EXPECT_EQ(sent.header("x-api-key"), "sk-test-0123456789");
  EXPECT_EQ(sent.header("user-agent"), "norva-agent/test");
  // An Expect header would ask the server for a go-ahead before the body is sent, which can cost a
  // wait if the peer does not answer it.
  EXPECT_FALSE(sent.has_header("expect"));
  // The client is reused: a second request on the same client works as well.
  server.push(testing::json_reply(200, "{}"));
  EXPECT_EQ(client->post(request()).read_to_end(), "{}");
}

TEST_F(HttpClientTest, KeysGoOnlyOverHttpsOrToLoopback) {
  // Case does not matter, the whole 127.x.x.x range counts, and IPv6 is accepted with or without
  // brackets. localhost.example.com is an ordinary remote name, so comparing just the beginning of
  // the host would be wrong.
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_TRUE(is_loopback_host("LocalHost"));
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("127.8.9.10"));
  EXPECT_TRUE(is_loopback_host("[::1]"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_FALSE(is_loopback_host("128.0.0.1"));
  EXPECT_FALSE(is_loopback_host("localhost.example.com"));
  EXPECT_FALSE(is_loopback_host("10.0.0.1"));
  EXPECT_FALSE(is_loopback_host(""));

  // A remote plain-http address reached through a proxy that is really the fake server: without
  // a key the request goes through (so the fake would see a key that leaked), with a key it is
  // refused before anything is sent.
  environment.set("http_proxy", server.base_url());
  auto client = make_client();
  HttpRequest keyless;
  keyless.url = "http://api.provider.example/v1/messages";
  keyless.body = "{}";
  server.push(testing::json_reply(200, "{}"));
  EXPECT_EQ(client->post(keyless).status(), 200);
  // This proves that the route through the proxy works; without it, the unchanged count after the
  // keyed request would show nothing.
  ASSERT_EQ(server.request_count(), 1u);

  HttpRequest keyed = keyless;
  keyed.headers = {{"x-api-key", "sk-test-0123456789", true}};
  const auto [kind, text] = http_failure([&] { client->post(keyed); });
  EXPECT_EQ(kind, HttpErrorKind::Refused);
  // The text has to name the host and point to https, so that the user can act on it, but must not
  // repeat the key.
  EXPECT_NE(text.find("api.provider.example"), std::string::npos) << text;
  EXPECT_NE(text.find("https://"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-test"), std::string::npos) << text;
  EXPECT_EQ(server.request_count(), 1u);
  // The same request would be refused again, so it maps to InvalidRequest and not to Transport,
  // which counts as transient.
  EXPECT_EQ(map_client_error(HttpError(HttpErrorKind::Refused, text)).kind(),
            InferenceErrorKind::InvalidRequest);
}

TEST_F(HttpClientTest, RefusesHeaderValuesThatWouldAddHeaders) {
  auto client = make_client();
  HttpRequest r = request();
  // CR LF ends a header line in HTTP, so this value would reach the server as two headers.
  r.headers.push_back({"authorization", "Bearer sk-abc\r\nx-evil: 1", true});
  const auto [kind, text] = http_failure([&] { client->post(r); });
  EXPECT_EQ(kind, HttpErrorKind::Build);
  // The message names the header but does not quote its value, which holds the key.
  EXPECT_EQ(text, "the authorization header holds a control character");
  EXPECT_EQ(server.request_count(), 0u);
  // A tab is allowed.
  r.headers.back().value = "Bearer\tsk-abc";
  server.push(testing::json_reply(200, "{}"));
  EXPECT_EQ(client->post(r).status(), 200);
}

TEST_F(HttpClientTest, ConnectionFailuresAreTransportErrors) {
  auto client = make_client();
  HttpRequest r = request();
  // Relies on nothing listening on port 1 of the loopback interface, so that connecting fails.
  r.url = "http://127.0.0.1:1/v1/messages";
  const auto [kind, text] = http_failure([&] { client->post(r); });
  EXPECT_EQ(kind, HttpErrorKind::Connect);
  EXPECT_TRUE(text.starts_with("error sending request to http://127.0.0.1:1/v1/messages: "))
      << text;
  const InferenceError mapped = map_client_error(HttpError(*kind, text));
  EXPECT_EQ(mapped.kind(), InferenceErrorKind::Transport);
  // The text is carried over unchanged, so the address and the reason stay visible in the mapped
  // error.
  EXPECT_EQ(mapped.message(), text);
  EXPECT_EQ(map_client_error(HttpError(HttpErrorKind::BodyDecode, "gzip")).kind(),
            InferenceErrorKind::Decode);
}

TEST_F(HttpClientTest, ABodyThatBreaksOffNamesItsCauses) {
  auto reply = testing::json_reply(200, R"({"content":[)");
  reply.drop = true;
  server.push(reply);
  auto client = make_client();
  // The head of the reply arrives complete, so post returns normally and the break shows up when
  // the body is read.
  HttpResponse response = client->post(request());
  try {
    response.read_to_end();
    FAIL() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::BodyRead);
    const InferenceError mapped = body_read_failure(e);
    EXPECT_EQ(mapped.kind(), InferenceErrorKind::TruncatedResponse);
    EXPECT_TRUE(mapped.output_generated());
    EXPECT_TRUE(mapped.message().starts_with("reading the response body failed: "))
        << mapped.message();
  }
  // Two chained causes are joined; the error's own text is left out.
  const HttpError chained(
      HttpErrorKind::BodyRead, "error reading a response body",
      std::make_exception_ptr(
          HttpError(HttpErrorKind::Io, "connection reset",
                    std::make_exception_ptr(HttpError(HttpErrorKind::Io, "peer went away")))));
  // Causes are listed from the outside in: first "connection reset", then "peer went away" beneath
  // it.
  EXPECT_EQ(body_read_failure(chained).message(),
            "reading the response body failed: connection reset: peer went away");
  // An error without a cause falls back to its own text, so that the message still gives a reason.
  EXPECT_EQ(body_read_failure(HttpError(HttpErrorKind::BodyRead, "alone")).message(),
            "reading the response body failed: alone");
}

TEST_F(HttpClientTest, MarkNoOutputChangesOnlyTruncatedResponses) {
  // The flag goes from true to false while the message "m" stays. Errors of other kinds come back
  // with their kind and text as they were.
  EXPECT_FALSE(mark_no_output(InferenceError::truncated("m", true)).output_generated());
  EXPECT_EQ(mark_no_output(InferenceError::truncated("m", true)).message(), "m");
  EXPECT_EQ(mark_no_output(InferenceError::http(InferenceProviderId::Xai, 500, "x")).kind(),
            InferenceErrorKind::Http);
  EXPECT_EQ(mark_no_output(InferenceError::transport("x")).what(),
            std::string("inference transport failed: x"));
}

TEST_F(HttpClientTest, ASilentReplyEndsAtTheReadTimeOut) {
  // 150 ms is far below the 5 s delays used here, so the time-out fires long before the server
  // goes on.
  auto client = make_client(150ms);
  // Silent before the headers: a failure to send.
  auto late = testing::json_reply(200, "{}");
  late.headers_delay = 5s;
  server.push(late);
  auto [kind, text] = http_failure([&] { client->post(request()); });
  EXPECT_EQ(kind, HttpErrorKind::Send);
  EXPECT_NE(text.find("operation timed out"), std::string::npos) << text;
  // Silent in the middle of the body: a body that broke off.
  auto stalled = testing::sse_reply({testing::sse_data("{}"), testing::sse_data("{}")});
  // The first event comes at once and the second after 5 s: the first next_piece succeeds and the
  // second runs into the time-out. As the head has already arrived, the kind is now BodyRead and
  // not Send.
  stalled.pieces[1].delay = 5s;
  server.push(stalled);
  HttpResponse response = client->post(request());
  ASSERT_TRUE(response.next_piece());
  std::tie(kind, text) = http_failure([&] { response.next_piece(); });
  EXPECT_EQ(kind, HttpErrorKind::BodyRead);
}

TEST_F(HttpClientTest, CancellingClosesTheConnection) {
  auto reply = testing::sse_reply({testing::sse_data("{}")});
  // With the connection held open after its last event, the reply does not end by itself, so the
  // reader is left waiting until it is cancelled.
  reply.hold_open = true;
  server.push(reply);
  auto client = make_client();
  std::stop_source stop;
  HttpRequest r = request();
  r.stop = stop.get_token();
  HttpResponse response = client->post(r);
  ASSERT_TRUE(response.next_piece());
  std::thread canceller([&] {
    // The pause makes it likely that the reader is already waiting inside next_piece, so that the
    // stop has to interrupt a read in progress.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  std::optional<HttpErrorKind> kind;
  // Reads may still succeed before the stop takes effect, so the loop goes on until one of them
  // fails.
  for (;;) {
    auto [k, text] = http_failure([&] { response.next_piece(); });
    if (k) {
      kind = k;
      break;
    }
  }
  // The thread must be joined before it is destroyed, since destroying a joinable std::thread ends
  // the program.
  canceller.join();
  EXPECT_EQ(kind, HttpErrorKind::Cancelled);
  { HttpResponse dropped = std::move(response); }
  // The response was destroyed in the block above; the server gets up to 10 s to notice that its
  // connection is gone.
  EXPECT_TRUE(server.wait_for_abandoned(1, 10s));
}

TEST_F(HttpClientTest, TheRunTimesStopSignalEndsARequest) {
  auto reply = testing::sse_reply({testing::sse_data("{}")});
  reply.hold_open = true;
  server.push(reply);
  auto client = make_client();
  platform::StopSignal shutdown;
  HttpRequest r = request();
  // The request holds a plain pointer, so the signal has to outlive the request and its response.
  // Declaring it before them ensures that, as locals are destroyed in reverse order.
  r.stop_signal = &shutdown;
  HttpResponse response = client->post(r);
  shutdown.request();
  std::optional<HttpErrorKind> kind;
  while (!kind) kind = http_failure([&] { response.next_piece(); }).first;
  EXPECT_EQ(kind, HttpErrorKind::Cancelled);
}

TEST_F(HttpClientTest, ADeadlineEndsTheRequest) {
  auto reply = testing::sse_reply({testing::sse_data("{}")});
  reply.hold_open = true;
  server.push(reply);
  auto client = make_client();
  HttpRequest r = request();
  // The deadline is a point in time fixed before post, so waiting for the head and reading the
  // body draw on the same 100 ms.
  r.deadline = platform::default_env().monotonic_now() + 100ms;
  // On a busy machine the deadline may pass before the reply's head arrives: the request then
  // ends in post itself, with the same kind.
  std::optional<HttpResponse> response;
  // If post itself throws, kind is already set and the loop below is skipped, so the empty
  // response is not dereferenced.
  std::optional<HttpErrorKind> kind =
      http_failure([&] { response.emplace(client->post(r)); }).first;
  while (!kind) kind = http_failure([&] { response->next_piece(); }).first;
  EXPECT_EQ(kind, HttpErrorKind::Deadline);
}

// A reply that drips a byte at a time never meets the read time-out: the client's limit ends a
// request that has no deadline of its own, naming its address; a deadline of its own wins.
TEST_F(HttpClientTest, TheClientsLimitEndsARequestWithoutADeadline) {
  // Every byte is a piece of its own after a 50 ms pause, so drip(50) takes about 2.5 s and
  // drip(10) about 0.5 s.
  auto drip = [](size_t bytes) {
    testing::FakeReply reply = testing::text_reply(200, "");
    for (size_t i = 0; i < bytes; ++i) reply.pieces.push_back({"x", 50ms});
    return reply;
  };
  HttpClientOptions options;
  options.user_agent = "norva-agent/test";
  // Zero turns the read time-out off here: the second request completes despite its 50 ms pauses.
  options.read_timeout = 0ms;
  options.total_limit = 200ms;
  auto client = HttpClient::create(options, environment, platform::default_env());
  server.push(drip(50));
  HttpRequest r;
  r.url = server.base_url() + "/drip?token=secret";
  std::optional<HttpResponse> response;
  auto [kind, text] = http_failure([&] {
    response.emplace(client->get(r));
    (void)response->read_to_end();
  });
  EXPECT_EQ(kind, HttpErrorKind::Deadline);
  // The address is given without its query, which may hold a secret, and the limit of 200 ms is
  // written as 0.2 s.
  EXPECT_EQ(text, server.base_url() + "/drip did not finish within 0.2 s");
  response.reset();

  // At about 0.5 s this reply also outlasts the client's 200 ms limit, so reading it whole shows
  // that the request's own deadline of 20 s replaced that limit.
  server.push(drip(10));
  r.deadline = platform::default_env().monotonic_now() + 20s;
  EXPECT_EQ(client->get(r).read_to_end(), "xxxxxxxxxx");
}

}  // namespace
}  // namespace norva::inference

namespace norva::inference {
namespace {

TEST(HostAddresses, OnlyPublicAddressesArePublic) {
  for (std::string_view host : {"localhost",
                                "LocalHost",
                                "127.0.0.1",
                                "127.9.9.9",
                                "10.1.2.3",
                                "172.16.0.1",
                                "172.31.255.255",
                                "192.168.1.1",
                                "169.254.169.254",
                                "100.64.0.1",
                                "0.0.0.0",
                                "224.0.0.1",
                                "255.255.255.255",
                                "::1",
                                "[::1]",
                                "::",
                                "fe80::1",
                                "fc00::1",
                                "fd12:3456::1",
                                "ff02::1",
                                "::ffff:127.0.0.1",
                                "::ffff:10.0.0.1"}) {
    EXPECT_TRUE(is_non_public_host(host)) << host;
  }
  for (std::string_view host :
       {"8.8.8.8", "172.32.0.1", "100.128.0.1", "192.169.0.1", "2001:4860::8888",
        "[2606:4700::1111]", "::ffff:8.8.8.8", "images.example.com"}) {
    EXPECT_FALSE(is_non_public_host(host)) << host;
  }
}

// A caller may drop its client while the reply is still arriving: the response keeps it.
TEST_F(HttpClientTest, AResponseKeepsItsClientUntilItIsGone) {
  testing::FakeReply slow = testing::text_reply(200, "");
  slow.pieces = {{"first ", 30ms}, {"second", 30ms}};
  server.push(slow);
  auto client = make_client();
  // A weak pointer watches the client without keeping it alive, so expired() tells whether the
  // response still holds it.
  const std::weak_ptr<HttpClient> weak = client;
  std::optional<HttpResponse> response = client->get(request("/slow"));
  client.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(response->read_to_end(), "first second");
  response.reset();
  // With the response gone nothing else may hold the client, or it would leak.
  EXPECT_TRUE(weak.expired());
}

// A reply is read to its request's limit: an announced length over it fails the first read of
// the body, and so does the byte past it as it arrives (the transfer abandoned); a body of exactly
// the limit is read, and a request without a limit reads everything.
TEST_F(HttpClientTest, RepliesAreReadToTheRequestsLimit) {
  // 1000 bytes against a limit of 999 is the smallest possible excess, so an error of one in the
  // comparison would show.
  const std::string body(1000, 'x');
  auto read = [&](testing::FakeReply reply, std::optional<uint64_t> limit) {
    server.push(std::move(reply));
    HttpRequest r = request();
    r.max_reply_bytes = limit;
    return http_failure([&] { (void)make_client()->post(r).read_to_end(); });
  };
  const std::string too_large =
      "the reply from " + server.base_url() + "/v1/messages is larger than 999 bytes";
  EXPECT_EQ(read(testing::text_reply(200, body), 999),
            std::pair(std::optional(HttpErrorKind::TooLarge), too_large));
  testing::FakeReply chunked = testing::text_reply(200, "");
  chunked.framing = testing::FakeReply::Framing::Chunked;
  // A chunked reply does not announce its total length, so the bytes have to be counted as they
  // come: 600 fit, and the next 400 bring the total to 1000, over 999 but within 1000.
  chunked.pieces = {{body.substr(0, 600), 0ms}, {body.substr(600), 10ms}};
  EXPECT_EQ(read(chunked, 999), std::pair(std::optional(HttpErrorKind::TooLarge), too_large));
  EXPECT_EQ(read(chunked, 1000).first, std::nullopt);
  EXPECT_EQ(read(testing::text_reply(200, body), std::nullopt).first, std::nullopt);
  // 64 * 1024 * 1024, or 64 MiB.
  EXPECT_EQ(kDefaultMaxReplyBytes, 67'108'864u);
  // Not worth a retry: a model call reports it as a reply that cannot be read.
  EXPECT_EQ(map_client_error(HttpError(HttpErrorKind::TooLarge, "x")).kind(),
            InferenceErrorKind::Decode);
}

// What the peer says comes back without what the request sent as secrets.
TEST_F(HttpClientTest, APeersWordsComeBackWithoutTheRequestsSecrets) {
  server.push(testing::json_reply(401, "{}"));
  // Secrets sit in three places: the key header from request(), the api_key query parameter and
  // the password in the JSON body. The page number and the user name are not secrets and must
  // survive.
  HttpRequest r = request("/v1/messages?api_key=query-key-0417&page=2");
  r.body = R"({"user":"ann","password":"body-password-0417"})";
  HttpResponse response = make_client()->post(r);
  // The echoed body lists its members in another order than the one sent, so the password has to
  // be found as a value by itself and not by matching the whole body.
  EXPECT_EQ(
      response.redact("echo: x-api-key sk-test-0123456789, ?api_key=query-key-0417&page=2, "
                      R"({"password":"body-password-0417","user":"ann"})"),
      R"(echo: x-api-key [redacted], ?api_key=[redacted]&page=2, {"password":"[redacted]","user":"ann"})");
}

TEST_F(HttpClientTest, GetsAndTellsWhereARedirectLeads) {
  server.push(testing::redirect_reply("/next?x=1", 307));
  auto client = make_client();
  HttpRequest r;
  r.url = server.base_url() + "/first";
  HttpResponse response = client->get(r);
  // The redirect is handed to the caller instead of being followed. Its relative target is
  // resolved against the request's address, so redirect_url gives a complete address.
  EXPECT_EQ(response.status(), 307);
  EXPECT_EQ(response.redirect_url(), server.base_url() + "/next?x=1");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.body, "");
}

TEST_F(HttpClientTest, PublicOnlyRequestsNeverReachAPrivateAddress) {
  auto client = make_client();
  HttpRequest r;
  r.addresses = AddressRule::PublicOnly;
  // Written as a loopback or private host: refused before anything is sent.
  for (const std::string& url :
       std::vector<std::string>{server.base_url() + "/x", "http://localhost:1/x", "https://[::1]/x",
                                "https://10.0.0.7/x", "https://169.254.169.254/latest"}) {
    r.url = url;
    const auto [kind, text] = http_failure([&] { client->get(r); });
    EXPECT_EQ(kind, HttpErrorKind::Refused) << url;
    EXPECT_NE(text.find("it is not a public address"), std::string::npos) << text;
  }
  EXPECT_EQ(server.request_count(), 0u);

  // A name that resolves to a loopback address is refused when the connection is opened.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  addrinfo* found = nullptr;
  addrinfo hints{};
  // IPv4 alone is asked for, because the result is read as a sockaddr_in below.
  hints.ai_family = AF_INET;
  // Whether the machine's own name resolves depends on its setup, so the test is skipped here and
  // not failed.
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    GTEST_SKIP() << "no address for " << name;
  const bool loopback =
      (ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  // Freed before the possible skip, so that both ways out release the list.
  freeaddrinfo(found);
  if (!loopback) GTEST_SKIP() << name << " does not resolve to a loopback address";
  r.url = "http://" + std::string(name) + ":" + std::to_string(server.port()) + "/x";
  const auto [kind, text] = http_failure([&] { client->get(r); });
  EXPECT_EQ(kind, HttpErrorKind::Refused);
  EXPECT_NE(text.find("is not a public address"), std::string::npos) << text;
  EXPECT_EQ(server.request_count(), 0u);
  // The same request without the rule reaches the server.
  r.addresses = AddressRule::Any;
  // Reaching the server under the same name shows that the rule caused the refusal and not an
  // address that leads nowhere.
  server.push(testing::text_reply(200, "ok"));
  EXPECT_EQ(client->get(r).read_to_end(), "ok");
}

TEST_F(HttpClientTest, PutsAFileBodyWithItsLengthAndReadsReplyHeaders) {
  const std::string path = ::testing::TempDir() + "/put_body.bin";
  std::string content;
  // 3,145,745 bytes: the 17 extra ones make sure that a file read in blocks of a power of two ends
  // with a partial block.
  for (int i = 0; i < 3 * 1'048'576 + 17; ++i) content.push_back(static_cast<char>('a' + i % 26));
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    // Closing flushes the buffered bytes, so the file is complete before the client opens it.
    std::fclose(f);
  }
  testing::FakeReply reply = testing::text_reply(201, "");
  reply.headers = {{"x-ms-Error-Code", "  BlobAlreadyExists "}};
  server.push(reply);
  auto client = make_client();
  HttpRequest r = request("/c/blob");
  // request() fills in a JSON body; it is emptied so that the file alone supplies the content.
  r.body.clear();
  r.body_file = path;
  HttpResponse response = client->put(r);
  EXPECT_EQ(response.status(), 201);
  // Header names are matched without regard to case, and the spaces around the value are removed.
  EXPECT_EQ(response.header("X-MS-ERROR-CODE"), "BlobAlreadyExists");
  EXPECT_EQ(response.header("x-missing"), std::nullopt);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(sent.header("user-agent"), "norva-agent/test");
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 3 MB texts.
  EXPECT_TRUE(sent.body == content);

  // A body file that cannot be read fails before anything is sent, with its reason.
  for (const std::string& bad : {path + ".missing", ::testing::TempDir()}) {
    r.body_file = bad;
    const auto [kind, text] = http_failure([&] { client->put(r); });
    EXPECT_EQ(kind, HttpErrorKind::Build);
    EXPECT_TRUE(text.starts_with("cannot read the request body file: ")) << text;
  }
  // Still the one successful PUT from above.
  EXPECT_EQ(server.request_count(), 1u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace norva::inference
