// The local proxy of a session, with raw socket clients, curl, and fake servers and network
// proxies on 127.0.0.1; its readers as tables.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

#include "engine_fixture.hpp"
#include "loopback.hpp"
#include "norva-browser/src/log.hpp"
#include "norva-browser/src/proxy/proxy.hpp"
#include "norva-platform/src/log_line.hpp"

namespace norva::browser {
namespace {

using namespace test_support;
using testing::ScriptedHost;

// These 39 bytes are the local proxy's own answer to a CONNECT it opens directly. Tests compare
// them exactly, and the burst test reads just this many before the tunnelled bytes begin. Through
// a network proxy, the browser gets that proxy's 200 instead.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
// Clients here read until the connection ends, so a refusal has to close it as well as announce
// the close. The empty body lets the tests compare the whole reply with this text.
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The origin server: an HTTP GET gets "hello"; anything else is tunnelled bytes, answered with
// "got:" and the first line it sent.
void origin(int fd) {
  // A read may bring more than the first line, so what follows the newline is kept in `line` too
  // and counts towards the end of the head below.
  const std::string line =
      read_until(fd, [](const std::string& s) { return s.find('\n') != std::string::npos; });
  if (line.starts_with("GET ")) {
    // The second read collects into its own string, so the blank line is sought in both reads
    // joined. If the first ended in "x\r\n" and the second began with "\r\n", neither would hold
    // the four bytes alone.
    read_until(fd, [&line](const std::string& s) {
      return (line + s).find("\r\n\r\n") != std::string::npos;
    });
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    return;
  }
  // The newline is echoed as well. If the stream ended without one, npos + 1 wraps to 0 and the
  // answer is a bare "got:", which no expected text matches.
  send_all(fd, "got:" + line.substr(0, line.find('\n') + 1));
}

// After a network proxy's 200: the same as the origin's tunnel.
void tunnel_echo(int fd) { origin(fd); }

// The lines of a capture, one element each.
std::vector<std::string> captured_lines(platform::LogLineCapture& capture) {
  std::vector<std::string> lines;
  const std::string text = capture.take();
  for (size_t at = 0; at < text.size();) {
    // The element leaves out its newline, and `at` moves past it: for "a\nb\n" it goes 0, 2, then
    // 4, which is the size and ends the loop. An empty capture gives an empty vector.
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Limits low enough that tests which wait for one to pass end quickly. The 300 ms for a request
// head is also why the expected log lines say "within 0 s".
testing::ShortLimits short_limits() {
  return testing::ShortLimits{.request_head = 300ms,
                              .connect_stagger = 50ms,
                              .upstream_read = 300ms,
                              .sign_in_follow_up = 300ms};
}

struct ProxyFixture : EngineFixture {
  // With std::nullopt the resolveProxy operation stays unscripted, so a test can script its own
  // answer before the first request asks for the rules.
  explicit ProxyFixture(std::optional<std::string> rules_text = std::string("DIRECT"))
      : EngineFixture(short_limits(), {{"bank.example", {"127.0.0.1"}},
                                       {"dual.example", {"::1", "127.0.0.1"}},
                                       {"private.example", {"10.0.0.9"}}}),
        server(origin) {
    // The answer to "open" has to be in place before start_browser_proxy runs, because starting
    // the session sends that request to the host.
    host->on("open", ScriptedHost::ok());
    if (rules_text) set_rules(*rules_text);
    session =
        run(start_browser_proxy(bridge, "s1", policy({"bank.example"}), SessionPurpose::Replay));
    // The receiver is moved out of the session and kept here, so that blocked() can drain it
    // between requests of one test.
    events.emplace(std::move(*session->take_events()));
  }

  void set_rules(const std::string& text) {
    host->on("resolveProxy",
             ScriptedHost::ok(json::Value(json::Value::Object{{"rules", json::Value(text)}})));
  }
  uint16_t port() const { return session->proxy()->port(); }
  std::string fill(std::string text) const {
    // The origin's port is known only at run time, so the tables write "{origin}", which is the 8
    // characters replaced here. The digits put in never form the placeholder again, so the loop
    // ends.
    for (size_t at; (at = text.find("{origin}")) != std::string::npos;) {
      text.replace(at, 8, std::to_string(server.port()));
    }
    return text;
  }
  // Sends `request` through the proxy and reads what comes back until the proxy closes.
  std::string exchange(const std::string& request) const {
    // This returns only when the proxy ends the connection, so it suits refusals, closed heads and
    // tunnels whose far end finishes by itself. The write side stays open throughout, and an empty
    // string means the proxy closed without an answer.
    const int fd = connect_to(port());
    send_all(fd, request);
    const std::string reply = read_to_end(fd);
    ::close(fd);
    return reply;
  }
  // The Blocked events so far, as "target | reason".
  std::vector<std::string> blocked() {
    // Draining does not wait: callers first read the client's connection to its end and count on
    // the event being queued by then. Events of other kinds are dropped, and a second call returns
    // only what came since the first.
    std::vector<std::string> out;
    while (std::optional<PageEvent> event = events->try_receive()) {
      if (const auto* b = std::get_if<page_event::Blocked>(&*event)) {
        EXPECT_FALSE(b->navigation);
        out.push_back(b->url + " | " + b->reason);
      }
    }
    return out;
  }
  size_t requests_of(std::string_view op) const {
    // Counts over the whole life of the host, so a test can tell a cached answer from a second
    // request.
    size_t n = 0;
    for (const std::string& o : host->ops()) n += o == op ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order, so the origin outlives the session whose tunnels lead
  // to it.
  LoopbackServer server;
  std::shared_ptr<HostSession> session;
  std::optional<QueueReceiver<PageEvent>> events;
};

TEST(LocalProxy, OpensThePageWithTheProxysRealAddress) {
  ProxyFixture f;
  // The request carries the port the proxy really listens on, so the listener must be bound before
  // the host is asked to open the page.
  EXPECT_EQ(f.host->texts().at(0),
            fmt::format(R"({{"id":1,"op":"open","proxy":"127.0.0.1:{}","purpose":"replay",)"
                        R"("sessionId":"s1"}})",
                        f.port()));
  EXPECT_TRUE(f.bridge->find_session("s1"));

  // When the host refuses to open, the start must undo itself: the host's error reaches the
  // caller, the bridge no longer finds the session, and the listener is gone.
  EngineFixture refused;
  refused.host->on("open", ScriptedHost::fail("the browser did not start"));
  EXPECT_EQ(
      failure_of([&] {
        run(start_browser_proxy(refused.bridge, "s2", refused.policy({}), SessionPurpose::Record));
      }),
      "the browser did not start");
  EXPECT_FALSE(refused.bridge->find_session("s2"));
  const json::Value open = refused.host->request(0);
  EXPECT_EQ(open.find("purpose")->as_string()->view(), "record");
  const std::string proxy = open.find("proxy")->as_string()->str();
  const uint16_t port = static_cast<uint16_t>(std::stoi(proxy.substr(proxy.find(':') + 1)));
  EXPECT_THROW(connect_to(port), std::runtime_error);  // the proxy stopped
}

// One request through a fresh session. "{origin}" is filled in for `request` and `blocked` but not
// for `reply`, which is compared as written.
struct RequestCase {
  const char* rules;
  std::string request;
  std::string reply;
  std::string blocked;  // "target | reason", or empty for no event
};

TEST(LocalProxy, JudgesRoutesAndAnswersRequests) {
  // EARLY is sent in the same write as the head. The origin can echo it only if the proxy forwards
  // the bytes it read past the blank line.
  const std::string tunnelled = std::string(kEstablished) + "got:EARLY\n";
  const std::string forbidden(kForbidden);
  const RequestCase cases[] = {
      // a tunnel: the 39-byte answer, and the bytes behind the head reach the target first
      {"DIRECT", "connect bank.example:{origin} HTTP/1.1\r\nHost: x\r\n\r\nEARLY\n", tunnelled, ""},
      {"", "CONNECT bank.example:{origin} HTTP/1.1\r\n\r\nEARLY\n", tunnelled, ""},
      {"PROXY 127.0.0.1:1; DIRECT", "CONNECT bank.example:{origin} HTTP/1.1\r\n\r\nEARLY\n",
       tunnelled, ""},
      // an IPv6 address that refuses, then the IPv4 one that answers
      {"DIRECT", "CONNECT dual.example:{origin} HTTP/1.1\r\n\r\nEARLY\n", tunnelled, ""},
      // refusals
      {"DIRECT", "CONNECT 10.0.0.5:443 HTTP/1.1\r\n\r\n", forbidden,
       "10.0.0.5:443 | https://10.0.0.5/: local and private addresses are not allowed"},
      {"DIRECT", "CONNECT intranet:443 HTTP/1.1\r\n\r\n", forbidden,
       "intranet:443 | https://intranet/: local host names are not allowed"},
      {"DIRECT", "CONNECT bank example:443 HTTP/1.1\r\n\r\n", forbidden,
       "bank | CONNECT to a malformed authority bank"},
      {"DIRECT", "CONNECT [::1:443 HTTP/1.1\r\n\r\n", forbidden,
       "[::1:443 | CONNECT to a malformed authority [::1:443"},
      {"DIRECT", "GET /account HTTP/1.1\r\nHost: bank.example\r\n\r\n", forbidden,
       "/account | a non-absolute proxy request"},
      {"DIRECT", "GET http://bank.example/ HTTP/1.1\r\n\r\n", forbidden,
       "http://bank.example/ | http://bank.example/: the http: scheme is not allowed"},
      {"DIRECT", "GET https://bank.example:{origin}/a?b HTTP/1.1\r\nCookie: c=1\r\n\r\n", forbidden,
       "https://bank.example:{origin}/a?b | https://bank.example:{origin}/a?b: an https request "
       "must use CONNECT"},
      {"SOCKS5 127.0.0.1:1080", "CONNECT bank.example:{origin} HTTP/1.1\r\n\r\n", forbidden,
       "bank.example:{origin} | this network's proxy setting (SOCKS5 127.0.0.1:1080) is not one "
       "automations can use yet"},
      {"DIRECT", "CONNECT nowhere.example:443 HTTP/1.1\r\n\r\n", forbidden,
       "nowhere.example:443 | nowhere.example did not resolve (nowhere.example is not a test "
       "name); if this network requires a proxy, set it in Windows or HTTPS_PROXY"},
      {"DIRECT", "CONNECT private.example:443 HTTP/1.1\r\n\r\n", forbidden,
       "private.example:443 | private.example resolves to a local or private address (10.0.0.9)"},
      {"PROXY 127.0.0.1:1", "CONNECT private.example:443 HTTP/1.1\r\n\r\n", forbidden,
       "private.example:443 | private.example resolves to a local or private address (10.0.0.9)"},
      {"PROXY 127.0.0.1:1", "CONNECT bank.example:443 HTTP/1.1\r\n\r\n", forbidden,
       "bank.example:443 | the network proxy 127.0.0.1:1 is unreachable: connecting to "
       "127.0.0.1:1: Connection refused"},
  };
  for (const RequestCase& c : cases) {
    // A new fixture for each case keeps rules cached for one target, and events left in the queue,
    // from reaching the next case.
    ProxyFixture f(c.rules);
    EXPECT_EQ(f.exchange(f.fill(c.request)), c.reply) << c.request;
    const std::vector<std::string> expected = c.blocked.empty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{f.fill(c.blocked)};
    EXPECT_EQ(f.blocked(), expected) << c.request;
  }
}

// Each connection ends with the reason its head did not come, as soon as that is known: a head
// too large or a client that closed first does not wait for the time limit.
TEST(LocalProxy, ClosesWithoutAnAnswerWhenNoHeadComes) {
  ProxyFixture f;
  // Made after the fixture, so that what starting the session may log is not part of the
  // comparison below.
  platform::LogLineCapture capture;
  // This client sends nothing and keeps its connection open, so only the 300 ms limit on the head
  // can end it.
  const int silent = connect_to(f.port());
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
  const int large = connect_to(f.port());
  // The 20,000 fill bytes come without a blank line, so the proxy has to give up on size while the
  // head is still incomplete.
  send_all(large, "GET https://bank.example/ HTTP/1.1\r\nX-Fill: " + std::string(20000, 'a'));
  EXPECT_EQ(read_to_end(large), "");
  ::close(large);
  const int half = connect_to(f.port());
  // Closing only the write side tells the proxy that no more will come, while this client can
  // still read how the connection ends.
  send_all(half, "CONNECT bank.example:443 HTTP/1.1\r\n");
  ::shutdown(half, SHUT_WR);
  EXPECT_EQ(read_to_end(half), "");
  ::close(half);
  // Unlike the half-closed client above, exchange keeps its write side open. The unfinished head
  // therefore ends at the time limit and logs the fourth line.
  EXPECT_EQ(f.exchange("CONNECT bank.example:443 HTTP/1.1\r\n"), "");  // closed early
  EXPECT_TRUE(f.blocked().empty());
  // The lines come in a fixed order because each connection is read to its end before the next one
  // opens.
  EXPECT_EQ(captured_lines(capture),
            (std::vector<std::string>{"egress proxy: no request head within 0 s",
                                      "egress proxy: the request head is too large",
                                      "egress proxy: the client closed before sending a request",
                                      "egress proxy: no request head within 0 s"}));
}

// A line that quotes a text from outside (here a browser host's error) stays one line.
TEST(EngineLog, EscapesTheControlCharactersOfWhatALineQuotes) {
  platform::LogLineCapture capture;
  // The carriage return, the newline and the escape character must come out as visible text, while
  // the tab stays a tab. A newline let through would make captured_lines return a further element,
  // the forged entry.
  log_warning("closing the browser failed: gone\r\n[2026-01-01] [warning] forged\x1b[2J\tend");
  log_debug("plain: nothing to escape");
  EXPECT_EQ(
      captured_lines(capture),
      (std::vector<std::string>{
          "closing the browser failed: gone\\r\\n[2026-01-01] [warning] forged\\u{1b}[2J\tend",
          "plain: nothing to escape"}));
}

TEST(LocalProxy, GoesDirectWhenTheHostCannotAnswerForRulesAndCachesThat) {
  ProxyFixture f(std::nullopt);
  // A failed lookup must count as DIRECT and be remembered like a real answer: the second request
  // for the same target below tunnels again without asking the host.
  f.host->on("resolveProxy", ScriptedHost::fail("no proxy service"));
  const std::string request = f.fill("CONNECT bank.example:{origin} HTTP/1.1\r\n\r\nEARLY\n");
  EXPECT_EQ(f.exchange(request), std::string(kEstablished) + "got:EARLY\n");
  EXPECT_EQ(f.exchange(request), std::string(kEstablished) + "got:EARLY\n");
  EXPECT_EQ(f.requests_of("resolveProxy"), 1u);
  // Index 0 is the "open" request, so the lookup is the second one and has id 2. The host is asked
  // about an https URL built from the CONNECT authority, with "/" as its path.
  EXPECT_EQ(json::to_string(f.host->request(1)),
            f.fill(R"({"id":2,"op":"resolveProxy","sessionId":"s1","url":)"
                   R"("https://bank.example:{origin}/"})"));
  // Another target is another key.
  f.exchange("CONNECT dual.example:1 HTTP/1.1\r\n\r\n");
  // The reply to this request is ignored, since only the second lookup matters: the cached answer
  // for bank.example must not serve another target.
  EXPECT_EQ(f.requests_of("resolveProxy"), 2u);
}

// Bursts of each size around the relay's buffers, both ways through one tunnel: every byte
// arrives in order while its sender still waits for the answer, and each peer's end of the
// stream reaches the other while the other still sends.
TEST(LocalProxy, CarriesBurstsBothWaysAndPassesEachEnd) {
  ProxyFixture f;
  // `size` bytes that open with their count in eight digits.
  auto burst = [](size_t size, char seed) {
    // The count is padded to eight digits, so 8191 opens with "00008191" and the reader knows the
    // full length after eight bytes. A burst of size 8 is the count alone.
    std::string bytes = fmt::format("{:08}", size);
    // The seed tells the three bursts of one tunnel apart. The pattern repeats every 251 bytes,
    // which does not divide a block such as 8192 (remainder 160), so a block that is lost, doubled
    // or swapped changes the comparison.
    for (size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 7 + seed) % 251);
    return bytes;
  };
  // The tunnels of this test lead to this peer and not to the fixture's origin. It answers only
  // after the whole burst has come, so the proxy must deliver every byte while the client is still
  // waiting.
  LoopbackServer peer([&burst](int fd) {
    const std::string got = read_until(fd, [](const std::string& s) {
      // The length test comes first, so that std::stoul is not called on an incomplete count.
      return s.size() >= 8 && s.size() >= std::stoul(s.substr(0, 8));
    });
    // If the stream broke off within the count, the size becomes 0 and the comparison is with
    // "00000000". The shorter text cannot equal that, so the peer answers "bad burst".
    const size_t size = got.size() >= 8 ? std::stoul(got.substr(0, 8)) : 0;
    if (got != burst(size, 1)) return send_all(fd, "bad burst");
    send_all(fd, burst(size, 2));
    // The client's end (not the read limit), then another burst and the server's own end.
    char more = 0;
    // recv gives 0 only for the end of the stream and -1 when its read limit passes. The third
    // burst thus proves that the client's end crossed the tunnel, and that the other direction
    // stayed open after it.
    if (::recv(fd, &more, 1, 0) == 0) send_all(fd, burst(size, 3));
  });
  for (const size_t size : {8, 8191, 8192, 16384, 16385, 200000}) {
    const int fd = connect_to(f.port());
    send_all(fd, fmt::format("CONNECT bank.example:{} HTTP/1.1\r\n\r\n", peer.port()));
    // Reading exactly the length of the answer leaves the tunnelled bytes in the socket for the
    // reads below.
    EXPECT_EQ(read_bytes(fd, kEstablished.size()), kEstablished) << size;
    send_all(fd, burst(size, 1));
    EXPECT_EQ(read_bytes(fd, size), burst(size, 2)) << size;
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_bytes(fd, size), burst(size, 3)) << size;
    char more = 0;
    // A result of 0 shows both that nothing follows the last burst and that the server's end of
    // the stream reached the client.
    EXPECT_EQ(::recv(fd, &more, 1, 0), 0) << size;
    ::close(fd);
  }
}

TEST(LocalProxy, CarriesCurlsTunnelAndRefusesItsPlainHttp) {
  ProxyFixture f;
  auto curl = [](const std::string& arguments) {
    std::string out;
    // With -q as the first argument curl reads no configuration file of the user. Errors are
    // joined to the output, so a failed comparison shows what curl reported.
    FILE* pipe = ::popen(("curl -q -sS --max-time 20 " + arguments + " 2>&1").c_str(), "r");
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    return out;
  };
  const std::string proxy = fmt::format("-x http://127.0.0.1:{}", f.port());
  // With -p curl opens a CONNECT tunnel even for an http URL, so the GET travels inside it and the
  // origin answers. Without -p, below, curl sends the http URL to the proxy itself, which refuses
  // the scheme; -w then prints only the status.
  EXPECT_EQ(curl(fmt::format("-p {} http://bank.example:{}/", proxy, f.server.port())), "hello");
  EXPECT_EQ(curl(fmt::format("-o /dev/null -w %{{http_code}} {} http://bank.example:{}/", proxy,
                             f.server.port())),
            "403");
}

// ---- the network's proxy ---------------------------------------------------------------------

constexpr std::string_view kChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
    "Content-Length: 0\r\n\r\n";

// Both ends of one conversation are scripted, with the local proxy between them. `reply` and
// `blocked` may hold "{origin}" and "{proxy}", which the test fills in.
struct UpstreamCase {
  const char* name;
  LoopbackServer::Handler proxy;  // the network proxy's side
  // The browser's side after its first CONNECT was sent (its sign-in CONNECT given): what it
  // read.
  std::function<std::string(int fd, const std::string& signed_in)> browser;
  std::string reply;          // everything the browser read
  std::string blocked;        // "target | reason", or empty
  bool direct_after = false;  // the rules go on to DIRECT
};

TEST(LocalProxy, TunnelsThroughTheNetworkProxy) {
  const std::string connect = "CONNECT bank.example:{origin} HTTP/1.1\r\nHost: x\r\n\r\n";
  // The sign-in CONNECT names the same target as the first one and carries tunnel bytes behind its
  // head; these must reach the origin once the network proxy answers 200.
  const std::string signed_in =
      "CONNECT bank.example:{origin} HTTP/1.1\r\nProxy-Authorization: Basic "
      "YWRhOnB3\r\n\r\nEARLY\n";
  auto just_read = [](int fd, const std::string&) { return read_to_end(fd); };
  const UpstreamCase cases[] = {
      {"a 200 with the proxy's own reason phrase",
       [](int fd) {
         read_head(fd);
         // The reason phrase differs from the local proxy's own, so the expected reply shows that
         // the network proxy's answer is passed on unchanged.
         send_all(fd, "HTTP/1.1 200 Tunnel Ready\r\n\r\n");
         tunnel_echo(fd);
       },
       [](int fd, const std::string&) {
         send_all(fd, "EARLY\n");
         return read_to_end(fd);
       },
       "HTTP/1.1 200 Tunnel Ready\r\n\r\ngot:EARLY\n", ""},
      {"407, then 200 on the same connection",
       [](int fd) {
         read_head(fd);
         send_all(fd, kChallenge);
         // Without the credentials this side hangs up, the browser reads only the challenge, and
         // the case fails.
         if (read_head(fd).find("Proxy-Authorization: Basic YWRhOnB3") == std::string::npos) return;
         send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
         tunnel_echo(fd);
       },
       [](int fd, const std::string& signed_in) {
         std::string got = read_bytes(fd, kChallenge.size());
         send_all(fd, signed_in);
         return got + read_to_end(fd);
       },
       std::string(kChallenge) + "HTTP/1.1 200 OK\r\n\r\ngot:EARLY\n", ""},
      {"four 407s",
       [](int fd) {
         // One 407 answers the first CONNECT and three answer the follow-ups. After the fourth the
         // local proxy ends the connection and reports the block.
         for (int i = 0; i < 4; ++i) {
           read_head(fd);
           send_all(fd, kChallenge);
         }
         // Waiting here keeps the network proxy's side open, so the end the browser sees is the
         // local proxy's doing.
         read_to_end(fd);
       },
       [](int fd, const std::string& signed_in) {
         std::string got;
         for (size_t i = 0; i < 3; ++i) {
           // Asks for what is missing up to i + 1 whole challenges: with one challenge read, the
           // second round wants 2 × size − size bytes. A short read is made up in the next round.
           got += read_bytes(fd, kChallenge.size() * (i + 1) - got.size());
           // Only the head is sent, cut before EARLY, because no tunnel ever opens in this case.
           send_all(fd, signed_in.substr(0, signed_in.find("EARLY")));
         }
         return got + read_to_end(fd);
       },
       std::string(kChallenge) + std::string(kChallenge) + std::string(kChallenge) +
           std::string(kChallenge),
       "bank.example:{origin} | the network proxy 127.0.0.1:{proxy} answered 407 for "
       "bank.example:{origin}"},
      {"a 407 that closes",
       [](int fd) {
         read_head(fd);
         // A 407 that announces the close leaves no connection to sign in on. The browser gets it
         // as it is, and no block is reported.
         send_all(fd, "HTTP/1.1 407 Sign In\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
       },
       just_read, "HTTP/1.1 407 Sign In\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", ""},
      {"a 407 with a body to the end of the connection",
       [](int fd) {
         read_head(fd);
         // Without a Content-Length the body runs to the end of the connection, so the local proxy
         // has to relay until the network proxy closes.
         send_all(fd, "HTTP/1.1 407 Sign In\r\n\r\nsign in first");
       },
       just_read, "HTTP/1.1 407 Sign In\r\n\r\nsign in first", ""},
      {"a follow-up to another target",
       [](int fd) {
         read_head(fd);
         send_all(fd, kChallenge);
         read_to_end(fd);
       },
       [](int fd, const std::string&) {
         std::string got = read_bytes(fd, kChallenge.size());
         // A follow-up may only repeat the target already judged. The browser has read the
         // challenge by now, so the refusal arrives behind it on the same connection.
         send_all(fd, "CONNECT other.example:443 HTTP/1.1\r\n\r\n");
         return got + read_to_end(fd);
       },
       std::string(kChallenge) + std::string(kForbidden),
       "bank.example:{origin} | the proxy sign-in answer named another destination "
       "(other.example:443)"},
      {"a follow-up whose request line carries a second destination",
       [](int fd) {
         read_head(fd);
         send_all(fd, kChallenge);
         read_to_end(fd);
       },
       [](int fd, const std::string& signed_in) {
         std::string got = read_bytes(fd, kChallenge.size());
         std::string follow_up = signed_in;
         follow_up.replace(follow_up.find(" HTTP/1.1"), 1, "\t10.0.0.5:443 ");
         send_all(fd, follow_up);
         return got + read_to_end(fd);
       },
       std::string(kChallenge) + std::string(kForbidden),
       "bank.example:{origin} | CONNECT to a malformed authority bank.example:{origin}"},
      {"a 502 whose body passes 16,384 bytes",
       [](int fd) {
         read_head(fd);
         // The browser must see nothing of this 502: the expected reply starts with the direct
         // tunnel's answer, since the rules go on to DIRECT.
         send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 20000\r\n\r\n" +
                          std::string(20000, 'x'));
         read_to_end(fd);
       },
       [](int fd, const std::string&) {
         // Sent before any answer has come, so the local proxy must hold these bytes over the
         // failed attempt and give them to the origin.
         send_all(fd, "EARLY\n");
         return read_to_end(fd);
       },
       std::string(kEstablished) + "got:EARLY\n", "", true},
      {"a proxy that never answers",
       [](int fd) {
         read_head(fd);
         // Silence lasts until the 300 ms upstream_read limit passes, and then the next rule is
         // tried.
         read_to_end(fd);
       },
       [](int fd, const std::string&) {
         send_all(fd, "EARLY\n");
         return read_to_end(fd);
       },
       std::string(kEstablished) + "got:EARLY\n", "", true},
  };
  for (const UpstreamCase& c : cases) {
    // Started before the fixture, because the rules text needs its port.
    LoopbackServer upstream(c.proxy);
    ProxyFixture f(
        fmt::format("PROXY 127.0.0.1:{}{}", upstream.port(), c.direct_after ? "; DIRECT" : ""));
    auto fill = [&](std::string text) {
      text = f.fill(std::move(text));
      for (size_t at; (at = text.find("{proxy}")) != std::string::npos;) {
        text.replace(at, 7, std::to_string(upstream.port()));
      }
      return text;
    };
    const int fd = connect_to(f.port());
    send_all(fd, fill(connect));
    EXPECT_EQ(c.browser(fd, fill(signed_in)), fill(c.reply)) << c.name;
    ::close(fd);
    const std::vector<std::string> expected =
        c.blocked.empty() ? std::vector<std::string>{} : std::vector<std::string>{fill(c.blocked)};
    EXPECT_EQ(f.blocked(), expected) << c.name;
    // The whole case must use one connection to the network proxy, the sign-in rounds included.
    EXPECT_EQ(upstream.wait_for_accepted(1), 1) << c.name;
  }
}

TEST(LocalProxy, ForwardsTheAbsoluteFormToTheNetworkProxyWithoutItsHopHeaders) {
  std::string received;
  std::mutex mutex;
  // The handler writes `received` while the test reads it, so both take the mutex. Both objects
  // are declared before the server and so outlive it.
  LoopbackServer upstream([&](int fd) {
    const std::string head = read_head(fd);
    {
      const std::lock_guard lock(mutex);
      received = head;
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ProxyFixture f(fmt::format("PROXY 127.0.0.1:{}", upstream.port()));
  // The mixed case of "keep-alive" and "CONNECTION" checks that header names are matched without
  // regard to case. The sign-in header has to pass, since it is meant for the network proxy.
  EXPECT_EQ(f.exchange("GET https://bank.example/statements?year=2024#top HTTP/1.1\r\n"
                       "Host: bank.example\r\nProxy-Connection: keep-alive\r\n"
                       "Proxy-Authorization: Basic YWRhOnB3\r\nkeep-alive: 5\r\n"
                       "CONNECTION: keep-alive\r\nAccept: */*\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::lock_guard lock(mutex);
  EXPECT_EQ(received,
            "GET https://bank.example/statements?year=2024#top HTTP/1.1\r\nHost: bank.example\r\n"
            "Proxy-Authorization: Basic YWRhOnB3\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

// The network's proxy is handed the request line as the browser wrote it, so only a target that
// no proxy can read as another destination than ours goes there. Each request is sent in turn
// through one session; the network proxy records every head it is handed and answers 200.
TEST(LocalProxy, HandsTheNetworkProxyOnlyTargetsWrittenAsTheyAreJudged) {
  std::vector<std::string> handed;
  std::mutex mutex;
  LoopbackServer upstream([&](int fd) {
    const std::string head = read_head(fd);
    {
      const std::lock_guard lock(mutex);
      handed.push_back(head);
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  ProxyFixture f(fmt::format("PROXY 127.0.0.1:{}", upstream.port()));
  struct Case {
    std::string request;
    std::string blocked;  // "target | reason"; empty: handed to the network proxy
  };
  // The event names the target twice, as its URL and inside the reason.
  auto malformed = [](std::string_view target) {
    return fmt::format("{} | CONNECT to a malformed authority {}", target, target);
  };
  const Case cases[] = {
      // what proxies read as userinfo and another host, a path, an escape, a blank
      {"CONNECT bank.example:443\\@10.0.0.5:443 HTTP/1.1\r\n\r\n",
       malformed("bank.example:443\\@10.0.0.5:443")},
      {"CONNECT bank.example:443@10.0.0.5:443 HTTP/1.1\r\n\r\n",
       malformed("bank.example:443@10.0.0.5:443")},
      {"CONNECT user@bank.example:443 HTTP/1.1\r\n\r\n", malformed("user@bank.example:443")},
      {"CONNECT bank.example:443/x HTTP/1.1\r\n\r\n", malformed("bank.example:443/x")},
      {"CONNECT bank.example:443?x HTTP/1.1\r\n\r\n", malformed("bank.example:443?x")},
      {"CONNECT bank%2eexample:443 HTTP/1.1\r\n\r\n", malformed("bank%2eexample:443")},
      {"CONNECT [::1%25lo]:443 HTTP/1.1\r\n\r\n", malformed("[::1%25lo]:443")},
      {"CONNECT bank example:443 HTTP/1.1\r\n\r\n", malformed("bank")},
      {"CONNECT bank.example:443\t10.0.0.5:443 HTTP/1.1\r\n\r\n", malformed("bank.example:443")},
      {"CONNECT  bank.example:443 HTTP/1.1\r\n\r\n", malformed("bank.example:443")},
      {"CONNECT bank.example:443\r\n\r\n", malformed("bank.example:443")},
      // hosts the parser reads as another text: a name it maps, an address in a number form
      {"CONNECT bücher.example:443 HTTP/1.1\r\n\r\n", malformed("bücher.example:443")},
      {"CONNECT 16909060:443 HTTP/1.1\r\n\r\n", malformed("16909060:443")},
      {"CONNECT 01.2.3.4:443 HTTP/1.1\r\n\r\n", malformed("01.2.3.4:443")},
      // ports: none, empty, out of range, a leading zero or sign
      {"CONNECT bank.example HTTP/1.1\r\n\r\n", malformed("bank.example")},
      {"CONNECT bank.example: HTTP/1.1\r\n\r\n", malformed("bank.example:")},
      {"CONNECT bank.example:0 HTTP/1.1\r\n\r\n", malformed("bank.example:0")},
      {"CONNECT bank.example:65536 HTTP/1.1\r\n\r\n", malformed("bank.example:65536")},
      {"CONNECT bank.example:0443 HTTP/1.1\r\n\r\n", malformed("bank.example:0443")},
      {"CONNECT bank.example:+443 HTTP/1.1\r\n\r\n", malformed("bank.example:+443")},
      {"CONNECT :443 HTTP/1.1\r\n\r\n", malformed(":443")},
      // exact, but refused by the policy
      {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n",
       "[::1]:443 | https://[::1]/: local and private addresses are not allowed"},
      // a request in absolute form goes to the network proxy only as its URL writes itself
      {"GET https://bank.example\\@10.0.0.5/ HTTP/1.1\r\n\r\n",
       "https://bank.example\\@10.0.0.5/ | a proxy request for a malformed URL "
       "https://bank.example\\@10.0.0.5/"},
      {"GET https://bank.example:443/ HTTP/1.1\r\n\r\n",
       "https://bank.example:443/ | a proxy request for a malformed URL https://bank.example:443/"},
      {"GET https://bank.example/\tx HTTP/1.1\r\n\r\n",
       "https://bank.example/ | a proxy request for a malformed URL https://bank.example/"},
      // handed on
      {"CONNECT bank.example:443 HTTP/1.1\r\n\r\n", ""},
      {"connect Bank.Example.:65535 HTTP/1.1\r\n\r\n", ""},
      {"CONNECT xn--bcher-kva.example:443 HTTP/1.1\r\n\r\n", ""},
      {"CONNECT shop_1.example:8443 HTTP/1.1\r\n\r\n", ""},
      {"CONNECT 1.2.3.4:443 HTTP/1.1\r\n\r\n", ""},
      {"CONNECT [2001:4860:0:0::8888]:443 HTTP/1.1\r\n\r\n", ""},
      {"GET https://bank.example/a?b#c HTTP/1.1\r\n\r\n", ""},
  };
  std::vector<std::string> expected_handed;
  for (const Case& c : cases) {
    const std::string reply = f.exchange(c.request);
    if (c.blocked.empty()) {
      EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << c.request;
      EXPECT_TRUE(f.blocked().empty()) << c.request;
      // A CONNECT must arrive byte for byte. A GET keeps its request line, but its headers go
      // through the filter, which here adds "Connection: close".
      expected_handed.push_back(
          c.request.starts_with("GET ") ? filter_request_head(c.request, std::nullopt) : c.request);
    } else {
      EXPECT_EQ(reply, kForbidden) << c.request;
      EXPECT_EQ(f.blocked(), std::vector<std::string>{c.blocked}) << c.request;
    }
  }
  // Equal counts show that no refused request even opened a connection to the network proxy.
  EXPECT_EQ(upstream.wait_for_accepted(static_cast<int>(expected_handed.size())),
            static_cast<int>(expected_handed.size()));
  const std::lock_guard lock(mutex);
  EXPECT_EQ(handed, expected_handed);
}

// ---- the readers ------------------------------------------------------------------------------

std::string rules_text(std::string_view text) {
  // Turns a parsed list or the error's message into one text, so that a single table can hold both
  // outcomes.
  try {
    std::string out;
    for (const ProxyRule& rule : parse_proxy_rules(text)) {
      if (!out.empty()) out += ", ";
      out += std::holds_alternative<proxy_rule::Direct>(rule)
                 ? std::string("direct")
                 : "proxy " + std::get<proxy_rule::Proxy>(rule).address;
    }
    return out;
  } catch (const EngineError& e) {
    return e.message();
  }
}

TEST(ProxyReaders, ReadsRuleTexts) {
  // Rules of unsupported kinds are dropped while a usable one remains, and the error comes only
  // when none does; it then quotes the dropped rules joined by "; ". Text without any rule means
  // direct, and a PROXY entry without a port does not count as usable.
  const std::pair<const char*, const char*> cases[] = {
      {"", "direct"},
      {" ; ;", "direct"},
      {"DIRECT", "direct"},
      {"direct extra", "direct"},
      {"PROXY corp.example:8080; DIRECT", "proxy corp.example:8080, direct"},
      {"proxy [::1]:3128 ignored", "proxy [::1]:3128"},
      {"SOCKS5 s:1080; PROXY p:1", "proxy p:1"},
      {"SOCKS5 s:1080",
       "this network's proxy setting (SOCKS5 s:1080) is not one automations can "
       "use yet"},
      {"HTTPS h:443;PROXY nohost; PROXY",
       "this network's proxy setting (HTTPS h:443; PROXY "
       "nohost; PROXY) is not one automations can use yet"},
  };
  for (const auto& [text, read] : cases) EXPECT_EQ(rules_text(text), read) << text;
}

TEST(ProxyReaders, FindsHeaderValuesAndTheEndOfChunkedBodies) {
  const std::string head =
      "HTTP/1.1 407 Auth\r\nX-Empty:\r\nConnection :  Keep-Alive, CLOSE \r\n"
      "connection: second\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The value comes from the first of the two Connection fields, trimmed and in lower case, even
  // with a blank before the colon. Below, a field without a value gives "" and a missing field
  // gives std::nullopt.
  EXPECT_EQ(header_value(head, "CONNECTION"), "keep-alive, close");
  EXPECT_EQ(header_value(head, "transfer-encoding"), "chunked");
  EXPECT_EQ(header_value(head, "x-empty"), "");
  EXPECT_EQ(header_value(head, "content-length"), std::nullopt);

  // The number is the offset just past the body, so "after" and "rest" are not counted.
  // "5\r\nhello\r\n0\r\n\r\n" gives 3 + 7 + 3 + 2 = 15; trailer lines belong to the body. An
  // incomplete body and an unreadable size both give std::nullopt.
  const std::pair<std::string, std::optional<size_t>> bodies[] = {
      {"0\r\n\r\n", 5},
      {"0\r\n\r\nafter", 5},
      {"5\r\nhello\r\n0\r\n\r\n", 15},
      {"5;ext=1\r\nhello\r\n+3\r\nabc\r\n0\r\n\r\n", 30},
      {"A\r\n0123456789\r\n0\r\n\r\n", 20},
      {"0\r\nTrailer: x\r\nOther: y\r\n\r\nrest", 27},
      {"0\r\nTrailer: x\r\n", std::nullopt},
      {"5\r\nhel", std::nullopt},
      {"5\r\nhello\r\n", std::nullopt},
      {"zz\r\n", std::nullopt},
      {"5", std::nullopt},
      {"\xff\r\n", std::nullopt},
  };
  for (const auto& [body, end] : bodies) EXPECT_EQ(chunked_body_end(body), end) << body;
}

TEST(ProxyReaders, AlternatesTheAddressFamiliesFromTheFirstIpv6) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  auto order = [](std::vector<const char*> texts) {
    std::vector<tcp::endpoint> endpoints;
    for (const char* t : texts) endpoints.emplace_back(make_address(t), 443);
    std::string out;
    for (const tcp::endpoint& e : connection_order(endpoints)) {
      out += (out.empty() ? "" : " ") + endpoint_text(e);
    }
    return out;
  };
  // The families take turns starting with IPv6, each keeping its own order. Once one family runs
  // out, the rest of the other follows, as the next check shows.
  EXPECT_EQ(order({"1.1.1.1", "2.2.2.2", "::1", "::2", "::3", "3.3.3.3"}),
            "[::1]:443 1.1.1.1:443 [::2]:443 2.2.2.2:443 [::3]:443 3.3.3.3:443");
  EXPECT_EQ(order({"1.1.1.1", "::1", "::2", "::3"}), "[::1]:443 1.1.1.1:443 [::2]:443 [::3]:443");
  EXPECT_EQ(order({"1.1.1.1", "2.2.2.2"}), "1.1.1.1:443 2.2.2.2:443");
  EXPECT_EQ(order({}), "");
  auto connect_nowhere = []() -> asio::awaitable<void> {
    // An empty list has to fail with its own message, since there is no attempt whose error could
    // be reported.
    co_await connect_any_address({}, BrowserLimits::standard());
  };
  EXPECT_EQ(failure_of([&] { run(connect_nowhere()); }), "no address to connect to");
}

// A listener whose queue is full drops connection requests, so an attempt is not made at once:
// it ends with the limit's text, or connects at the client's retry once the queue has room.
TEST(ProxyReaders, WaitsForAConnectionNotMadeAtOnce) {
  using boost::asio::ip::tcp;
  uint16_t port = 0;
  const int listener = listen_on_loopback(port);
  ::listen(listener, 0);
  const int queued = connect_to(port);  // the one connection the queue holds
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
  // The coroutine reads `endpoint` through the lambda object, so `attempt` must live until run
  // returns. Each call builds its own list, because connect_any_address takes it over.
  auto attempt = [&endpoint](BrowserLimits limits) -> asio::awaitable<void> {
    std::vector<tcp::endpoint> endpoints(1, endpoint);
    tcp::socket socket = co_await connect_any_address(std::move(endpoints), limits);
    EXPECT_TRUE(socket.is_open());
  };
  // The queue is still full here, so the attempt stays pending until its 200 ms limit ends it.
  EXPECT_EQ(
      failure_of([&] { run(attempt(testing::ShortLimits{.connect_attempt = 200ms}.make())); }),
      fmt::format("connecting to 127.0.0.1:{} timed out", port));

  // Accepting the queued connection after 300 ms frees its place while the second attempt is
  // waiting. That attempt runs with the standard limits, which leave time for the retry.
  std::thread room([listener] {
    std::this_thread::sleep_for(300ms);
    ::close(::accept(listener, nullptr, nullptr));
  });
  EXPECT_EQ(failure_of([&] { run(attempt(BrowserLimits::standard())); }), "(nothing thrown)");
  // The thread uses the listener, so it has to finish before the descriptor is closed.
  room.join();
  ::close(queued);
  ::close(listener);
}

TEST(ProxyReaders, FiltersTheHopHeadersOfAHead) {
  // The second argument replaces the request line, here turning the absolute form into a path. "
  // Keep-Alive : 5" is dropped despite the blanks around its name, and the browser's Connection
  // header gives way to one "Connection: close" at the end.
  EXPECT_EQ(filter_request_head("GET https://a.example/x HTTP/1.1\r\nHost: a.example\r\n"
                                "Proxy-Connection: keep-alive\r\n Keep-Alive : 5\r\n"
                                "Connection: keep-alive\r\nCookie: c=1\r\n\r\n",
                                "GET /x HTTP/1.1"),
            "GET /x HTTP/1.1\r\nHost: a.example\r\nCookie: c=1\r\nConnection: close\r\n\r\n");
  // With std::nullopt the request line stays as it is, and a head without headers still gains the
  // closing one.
  EXPECT_EQ(filter_request_head("GET / HTTP/1.1\r\n\r\n", std::nullopt),
            "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace norva::browser
