// The host's outbound HTTP against a local https server whose certificate a test authority
// signed: the connectors' requests (with the authority trusted through NORVA_EXTRA_CA_FILE), and
// the recipe fetch with its address rule, resolution, redirect and size limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host {

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- the local https server ----

class LocalHttps {
 public:
  // The routes are registered through a callback that captures this, so the object must stay where
  // it was built. Tests pass the folder that the fixture has filled with certificates.
  explicit LocalHttps(const std::filesystem::path& dir)
      : server_(dir, [this](httplib::SSLServer& server) { routes(server); }) {}

  // The host argument changes only the name written in the URL; the server behind it is the same.
  // Tests use it to ask for a name that must go through a resolver.
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return server_.url(path, host);
  }
  int requests() const { return requests_.load(); }

 private:
  void routes(httplib::SSLServer& server) {
    // Answers with the method, the X-Order header and the body, separated by single spaces. A
    // missing header or body leaves its place empty, so the spaces around it remain and show up in
    // the expected texts.
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      res.set_content(req.method + " " + req.get_header_value("X-Order") + " " + req.body,
                      "text/plain");
    };
    server.Get("/echo", echo);
    server.Post("/echo", echo);
    server.Put("/echo", echo);
    server.Patch("/echo", echo);
    server.Delete("/echo", echo);
    server.Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content("hello", "text/plain");
    });
    server.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    // The target does not need to be reachable, since the fetch is expected to stop at the 302
    // itself.
    server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_redirect("https://127.0.0.1/ok", 302);
    });
    // One byte over the limit, sent with a known length, so the size can be seen from the headers.
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(std::string(kMaxFetchBytes + 1, 'x'), "application/octet-stream");
    });
    // Exactly the limit, which must still be accepted.
    server.Get("/limit", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(std::string(kMaxFetchBytes, 'x'), "application/octet-stream");
    });
    // Sent in chunks with no length announced, so the limit can only be noticed while the body is
    // being read.
    server.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         const std::string piece(1 << 20, 'y');
                                         // Pieces are 1 MiB. After 16 of them the offset is
                                         // 16,777,216, which equals the limit and is not above it,
                                         // so a 17th is sent and carries the body past the limit
                                         // before the stream ends.
                                         if (offset > kMaxFetchBytes) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(piece.data(), piece.size());
                                       });
    });
  }

  // Atomic because handlers run on the server's threads. Declared before server_ so that it exists
  // before the first request can arrive and is destroyed only after the server is gone.
  std::atomic<int> requests_{0};
  testing::LocalHttpsServer server_;
};

class OutboundHttpTest : public ::testing::Test {
 protected:
  // The certificates are written before any test body runs, so both the server and trusted() find
  // them in the folder.
  OutboundHttpTest() { testing::write_test_pki(tmp.path()); }

  // Loads the authority through the environment variable, as a real setup would, and so exercises
  // the loader as well.
  ExtraCaBundle trusted() const {
    return load_extra_ca_bundle(
        platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (tmp.path() / "ca.pem").string()}});
  }
  // Turns a HostError into its text so that failures can be compared as strings. Other exception
  // types pass through and fail the test, and a call that succeeds gives a text no expectation
  // matches.
  static std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const chat::HostError& e) {
      return e.what();
    }
    return "no failure";
  }

  norva::testing::TempDir tmp;
  // Left empty so that proxy settings on the machine running the tests cannot change the results.
  platform::MapEnvironment no_proxy;
  platform::Env& env = platform::default_env();
};

TEST(RecipeEgressRule, OnlyPublicUnicastAddressesAreReachable) {
  const std::pair<const char*, bool> cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"0.1.2.3", false},
      {"10.0.0.5", false},
      {"127.0.0.1", false},
      {"100.64.0.1", false},
      {"100.128.0.1", true},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"2606:4700::1111", true},
      {"::1", false},
      {"::", false},
      {"::ffff:8.8.8.8", false},
      {"fc00::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"2001:0:1::1", false},
      {"2001:4860::8888", true},
      {"2002:0808:0808::1", true},
      {"2002:0a00:0005::1", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& [address, reachable] : cases) {
    EXPECT_EQ(check_address_reachable(address), reachable) << address;
  }
}

TEST_F(OutboundHttpTest, ExtraCertificatesLoadOrSayWhyNot) {
  const std::filesystem::path none = tmp.path() / "none.pem";
  const std::filesystem::path text = tmp.path() / "text.pem";
  const std::filesystem::path broken = tmp.path() / "broken.pem";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // loaded.
  std::ofstream(text) << "just some text\n";
  // The markers are right but the content is not base64, so this file gets past the search for
  // certificates and fails in parsing.
  std::ofstream(broken) << "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n";
  auto load = [](const std::filesystem::path& p) {
    return load_extra_ca_bundle(platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", p.string()}});
  };
  EXPECT_EQ(load(none).error, "NORVA_EXTRA_CA_FILE=" + none.string() +
                                  ": cannot read the file: No such file or directory");
  EXPECT_EQ(load(text).error,
            "NORVA_EXTRA_CA_FILE=" + text.string() + ": the file holds no PEM certificates");
  // An empty file is read (and holds nothing); a folder in the file's place is not a file.
  const std::filesystem::path empty = tmp.path() / "empty.pem";
  // The braces matter: with parentheses this would declare a stream named empty instead of
  // creating the file at that path.
  std::ofstream{empty};
  EXPECT_EQ(load(empty).error,
            "NORVA_EXTRA_CA_FILE=" + empty.string() + ": the file holds no PEM certificates");
  EXPECT_EQ(load(tmp.path()).error, "NORVA_EXTRA_CA_FILE=" + tmp.path().string() +
                                        ": cannot read the file: Is a directory");
  // Only the start is compared, because the rest is the parser's own reason. An absent error
  // becomes an empty text, which cannot match.
  EXPECT_THAT(load(broken).error.value_or(""), StartsWith("NORVA_EXTRA_CA_FILE=" + broken.string() +
                                                          ": not a PEM certificate bundle: "));
  const ExtraCaBundle good = trusted();
  EXPECT_EQ(good.error, std::nullopt);
  ASSERT_NE(good.pem, nullptr);
  // An unset variable is not a failure: there is neither an error nor a bundle. Callers can tell
  // this from a file that would not load, which sets the error.
  const ExtraCaBundle unset = load_extra_ca_bundle(platform::MapEnvironment{});
  EXPECT_EQ(unset.error, std::nullopt);
  EXPECT_EQ(unset.pem, nullptr);
}

TEST_F(OutboundHttpTest, ConnectorRequestsTrustTheExtraAuthorityAndAnswerEveryStatus) {
  LocalHttps server(tmp.path());
  const ExtraCaBundle bundle = trusted();
  // Only the exact upper-case names POST, PUT, PATCH and DELETE are kept. Anything else goes out
  // as GET, including HEAD and the lower or mixed case spellings.
  const std::pair<const char*, const char*> methods[] = {
      {"get", "GET"}, {"HEAD", "GET"},    {"post", "GET"},      {"POST", "POST"},
      {"PUT", "PUT"}, {"PATCH", "PATCH"}, {"DELETE", "DELETE"}, {"Put", "GET"},
  };
  for (const auto& [given, sent] : methods) {
    const ConnectorExchange exchange{
        given, server.url("/echo"), {{"X-Order", "1"}}, std::nullopt, false};
    const connectors::HttpReply reply = connector_http(exchange, bundle, no_proxy, env, {});
    EXPECT_EQ(reply.status, 200) << given;
    EXPECT_EQ(reply.body, std::string(sent) + " 1 ") << given;
  }
  // No X-Order header is sent here, which is why the expected echo has two spaces between the
  // method and the body.
  const connectors::HttpReply put = connector_http(
      {"PUT", server.url("/echo"), {}, std::string("{\"a\":1}"), false}, bundle, no_proxy, env, {});
  EXPECT_EQ(put.body, "PUT  {\"a\":1}");

  const connectors::HttpReply missing = connector_http(
      {"GET", server.url("/missing"), {}, std::nullopt, false}, bundle, no_proxy, env, {});
  // An error status is an ordinary reply with its body, not an exception; only a request that
  // cannot be made throws.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");

  // Without the authority the server is not trusted; a bundle that did not load stops the
  // request before anything is sent.
  EXPECT_THAT(failure([&] {
                connector_http({"GET", server.url("/ok"), {}, std::nullopt, false}, ExtraCaBundle{},
                               no_proxy, env, {});
              }),
              HasSubstr("error sending request to " + server.url("/ok")));
  // Counted after the untrusted attempt, so the check at the end covers just the two refusals that
  // follow.
  const int before = server.requests();
  EXPECT_EQ(failure([&] {
              connector_http({"GET", server.url("/ok"), {}, std::nullopt, false},
                             ExtraCaBundle{nullptr, "NORVA_EXTRA_CA_FILE=x: bad"}, no_proxy, env,
                             {});
            }),
            "NORVA_EXTRA_CA_FILE=x: bad");
  EXPECT_THAT(failure([&] {
                // A line break inside a value could start a new header, so the request is refused
                // before it is sent.
                connector_http({"GET", server.url("/ok"), {{"X-Bad", "a\nb"}}, std::nullopt, false},
                               bundle, no_proxy, env, {});
              }),
              HasSubstr("header holds a control character"));
  EXPECT_EQ(server.requests(), before);
}

TEST_F(OutboundHttpTest, TheShippedFetchRefusesBeforeConnecting) {
  LocalHttps server(tmp.path());
  sdk::NorvaKitConfig config;
  // This host is built as the application builds it, without the loopback rules that the later
  // fetch tests pass in.
  KitChatHost host(
      std::make_shared<sdk::NorvaKit>(sdk::testing::real_kit_env(), config, tmp.path() / "runs"),
      nullptr, nullptr);
  // The scheme is checked before the address, and an IPv6 host is named in the message without its
  // brackets.
  const std::pair<std::string, std::string> cases[] = {
      {"http://example.com/x", "fetch: only https URLs may be fetched, not http"},
      {"ftp://example.com/x", "fetch: only https URLs may be fetched, not ftp"},
      {"no url at all", "fetch: not a valid URL: no url at all"},
      {"https://10.0.0.5/x", "fetch: 10.0.0.5 is not an address a recipe may reach"},
      {"https://[::1]/x", "fetch: ::1 is not an address a recipe may reach"},
      // Loopback stays refused outside tests.
      {server.url("/ok"), "fetch: 127.0.0.1 is not an address a recipe may reach"},
  };
  for (const auto& [url, text] : cases) {
    // A structured binding cannot portably be captured by a plain [&], so the lambda takes its own
    // reference to url.
    EXPECT_EQ(failure([&, &url = url] {
                host.service<connectors::ConnectorHost>().host_fetch_url(url, {});
              }),
              text)
        << url;
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(OutboundHttpTest, EveryResolvedAddressIsCheckedBeforeConnecting) {
  struct Case {
    std::function<std::vector<std::string>(const std::string&)> resolve;
    std::string text;
  };
  // One private address is enough to refuse the name, even next to a public one, as otherwise the
  // connection might pick the private one. An empty answer and a failed lookup each have their own
  // message.
  const Case cases[] = {
      {[](const std::string&) { return std::vector<std::string>{"10.0.0.5"}; },
       "fetch: intranet.test resolves to an address a recipe may not reach"},
      {[](const std::string&) {
         return std::vector<std::string>{"93.184.216.34", "192.168.1.4"};
       },
       "fetch: intranet.test resolves to an address a recipe may not reach"},
      {[](const std::string&) { return std::vector<std::string>{}; },
       "fetch: intranet.test has no address"},
      {[](const std::string&) -> std::vector<std::string> {
         throw std::runtime_error("Temporary failure in name resolution");
       },
       "fetch: intranet.test could not be looked up: Temporary failure in name resolution"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] {
                // These are the default rules, and no server is running: every case must end at
                // the resolver's answer.
                recipe_fetch("https://intranet.test/x", FetchRules(), c.resolve, no_proxy, env, {});
              }),
              c.text);
  }
}

TEST_F(OutboundHttpTest, FetchAnswersStatusesAndRefusesRedirectsAndLargeBodies) {
  LocalHttps server(tmp.path());
  // These rules let loopback addresses through and trust the test authority, without which the
  // local server could not be fetched from at all.
  const FetchRules rules = testing::loopback_fetch_rules(trusted().pem);
  // Throws when called, so a URL whose host is already an address must be fetched without any
  // lookup.
  const HostResolver unused = [](const std::string&) -> std::vector<std::string> {
    throw std::runtime_error("no lookup expected");
  };

  const connectors::HttpReply ok =
      recipe_fetch(server.url("/ok"), rules, unused, no_proxy, env, {});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  const connectors::HttpReply missing =
      recipe_fetch(server.url("/missing"), rules, unused, no_proxy, env, {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  EXPECT_EQ(recipe_fetch(server.url("/limit"), rules, unused, no_proxy, env, {}).body.size(),
            kMaxFetchBytes);

  // 16,777,216 is 16 times 1,048,576, the value of kMaxFetchBytes that the routes above are built
  // around.
  const std::string too_large =
      "fetch: the response is larger than 16777216 bytes, the most a recipe may fetch";
  // Both oversized routes must give the same text, whether the length was announced or only
  // discovered while reading.
  const std::pair<std::string, std::string> refusals[] = {
      {"/moved", "fetch: the server answered 302; recipe fetch does not follow redirects"},
      {"/big", too_large},
      {"/stream", too_large},
  };
  for (const auto& [path, text] : refusals) {
    EXPECT_EQ(failure([&, &path = path] {
                recipe_fetch(server.url(path), rules, unused, no_proxy, env, {});
              }),
              text)
        << path;
  }

  // A name is resolved once and the connection goes only to the checked addresses (the system
  // knows no "fetch.test"): the resolver's answer is what is used.
  const HostResolver to_local = [](const std::string& host) {
    // The resolver receives the bare host name, without scheme or path.
    EXPECT_EQ(host, "fetch.test");
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_EQ(recipe_fetch(server.url("/ok", "fetch.test"), rules, to_local, no_proxy, env, {}).body,
            "hello");
  // Another loopback address, which the rules allow, so the failure comes from connecting and not
  // from the address check.
  const HostResolver elsewhere = [](const std::string&) {
    return std::vector<std::string>{"127.0.0.2"};
  };
  // The empty upper-case variable counts as unset, so the lower-case one supplies the proxy named
  // in the message.
  const platform::MapEnvironment proxied{{"HTTPS_PROXY", ""}, {"https_proxy", "http://px:3128"}};
  // The proxy is only mentioned as a likely reason for the failure; the request is never sent
  // through it.
  EXPECT_THAT(failure([&] {
                recipe_fetch(server.url("/ok", "fetch.test"), rules, elsewhere, proxied, env, {});
              }),
              ::testing::AllOf(
                  StartsWith("fetch: error sending request to " + server.url("/ok", "fetch.test")),
                  HasSubstr(" could not be reached directly, and this system is set to use "
                            "a proxy (http://px:3128); recipe fetch does not support proxies "
                            "yet")));
}

}  // namespace
}  // namespace norva::chat_host
