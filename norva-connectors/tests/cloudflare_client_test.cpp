// The Cloudflare hosting connector's shared parts: settings, hosts and kinds, the API send
// routine over scripted answers, and the lock of its changing operations against the fake.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "norva-connectors/src/hosting/cloudflare/client.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/fake_cloudflare.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

using testing::answer;
using testing::FakeCloudflare;
using testing::transport_failure;

// Runs the connector's shared helpers on their own, then whole operations from several threads.
// The table-driven tests fold a result or a thrown message into one string, so a missing exception
// shows up as a wrong text. The send tests replay `host.script` in order and then read
// `host.requests`, which has to be cleared between the parts of a test that count requests. The
// lock test routes four hosts to one FakeCloudflare and tells the callers apart by their bearer
// tokens.
std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(CloudflareSettings, TheSuffixAndTheMissingSetting) {
  // An accepted suffix comes back in lower case with exactly one leading dot: `Guide.Example.ORG`
  // gains the dot, while `.guide.example.org` does not get a second one. A leading hyphen, an
  // empty label or a trailing dot is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"Guide.Example.ORG", ".guide.example.org"},
      {".guide.example.org", ".guide.example.org"},
      {"-guide.example.org", "Cloudflare: `cloudflare_host_suffix` is not a host name."},
      {"guide..example.org", "Cloudflare: `cloudflare_host_suffix` is not a host name."},
      {"guide.example.org.", "Cloudflare: `cloudflare_host_suffix` is not a host name."},
  };
  for (const auto& [stored, outcome] : cases) {
    testing::TestConnectorHost host;
    host.settings = FakeCloudflare::settings();
    host.settings["cloudflare_host_suffix"] = stored;
    std::string seen;
    try {
      seen = cloudflare::cloudflare_settings(host, {}).host_suffix;
    } catch (const MessageError& e) {
      seen = e.what();
    }
    EXPECT_EQ(seen, outcome) << stored;
  }

  // The first missing key in the reading order is named, as NotConfigured.
  testing::TestConnectorHost host;
  // Two settings are spoilt: the zone id is erased and the team is blank. The expected message
  // names only the zone id, so changing the order in which settings are read can change this
  // outcome.
  host.settings = FakeCloudflare::settings();
  host.settings.erase("cloudflare_zone_id");
  host.settings["cloudflare_access_team"] = "  ";
  try {
    cloudflare::cloudflare_settings(host, {});
    FAIL();
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::NotConfigured);
    EXPECT_EQ(e.provider(), "Cloudflare");
    EXPECT_STREQ(e.what(),
                 "Cloudflare is not set up: `cloudflare_zone_id` is missing in Connected Systems.");
  }
}

TEST(CloudflareSettings, HostsAndKinds) {
  cloudflare::CloudflareSettings settings;
  // The suffix is set in the form cloudflare_settings returns, with its leading dot. That dot
  // keeps `evilguide.example.org` out: it ends in `guide.example.org` but not in
  // `.guide.example.org`. The messages print the suffix without the dot.
  settings.host_suffix = ".guide.example.org";
  const std::pair<std::string, std::string> hosts[] = {
      {R"({"host": "  Loans.GUIDE.example.org\u00a0"})", "loans.guide.example.org"},
      {R"({"host": "a.b.guide.example.org"})", "a.b.guide.example.org"},
      {R"({"host": "guide.example.org"})",
       "`guide.example.org` is not a host name under `guide.example.org`"},
      {R"({"host": "-x.guide.example.org"})",
       "`-x.guide.example.org` is not a host name under `guide.example.org`"},
      {R"({"host": "x..guide.example.org"})",
       "`x..guide.example.org` is not a host name under `guide.example.org`"},
      {R"({"host": "x.guide.example.org/admin"})",
       "`x.guide.example.org/admin` is not a host name under `guide.example.org`"},
      {R"({"host": "evilguide.example.org"})",
       "`evilguide.example.org` is not a host name under `guide.example.org`"},
      {R"({"host": "  "})", "provide `host`, the host name"},
      {R"({"host": 7})", "provide `host`, the host name"},
  };
  for (const auto& [args, outcome] : hosts) {
    std::string seen;
    try {
      seen = cloudflare::cloudflare_host_name(json::parse(args), settings);
    } catch (const MessageError& e) {
      seen = e.what();
    }
    EXPECT_EQ(seen, outcome) << args;
  }
  // An absent or blank kind falls back to staff. Anything else is trimmed and then compared with
  // its case kept, so ` Staff ` is refused and the message quotes the trimmed text.
  const std::pair<std::string, std::string> kinds[] = {
      {"{}", "staff"},
      {R"({"kind": "   "})", "staff"},
      {R"({"kind": " members "})", "members"},
      {R"({"kind": "router"})", "router"},
      {R"({"kind": " Staff "})", "`kind` is staff, members or router, not Staff"},
  };
  for (const auto& [args, outcome] : kinds) {
    std::string seen;
    try {
      seen = cloudflare::kind_text(cloudflare::cloudflare_host_kind(json::parse(args)));
    } catch (const MessageError& e) {
      seen = e.what();
    }
    EXPECT_EQ(seen, outcome) << args;
  }
  // A label may have 63 characters but not 64. is_host_name does not fold case itself, so text has
  // to be in lower case before it is asked.
  EXPECT_TRUE(cloudflare::is_host_name(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(cloudflare::is_host_name(std::string(64, 'a') + ".b"));
  EXPECT_FALSE(cloudflare::is_host_name("Upper.example"));
}

class CloudflareSendTest : public ::testing::Test {
 protected:
  // A null `body` sends a request without a body or a Content-Type header. The fixed token and
  // path reappear in the expected headers, URLs and messages below.
  json::Value send(std::string_view method, const json::Value* body = nullptr) {
    return cloudflare::cloudflare_send(host, "tok", method, "/zones/z1/dns_records", body, {});
  }
  testing::TestConnectorHost host;
};

TEST_F(CloudflareSendTest, RetriesOnlyReadsAfterTransportFailures) {
  // Two failures and one answer make three requests, with waits of 250 ms and then 1000 ms between
  // them.
  host.script = {transport_failure("reset"), transport_failure("reset"),
                 answer(200, R"({"success":true,"result":[1]})")};
  EXPECT_EQ(json::to_string(send("GET")), "[1]");
  ASSERT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(host.waits(), (std::vector<std::chrono::milliseconds>{
                              std::chrono::milliseconds(250), std::chrono::milliseconds(1000)}));
  EXPECT_EQ(host.requests[0].url, "https://api.cloudflare.com/client/v4/zones/z1/dns_records");
  EXPECT_EQ(host.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"}}));

  host.requests.clear();
  // The second scripted answer would let a retried PUT succeed, and FAIL() would then be reached.
  // After a transport failure it is unknown whether a change took effect, so the PUT is sent once
  // and the error reports one attempt.
  host.script = {transport_failure("reset"), answer(200, "{}")};
  const json::Value body = json::parse(R"({"a":1})");
  try {
    send("PUT", &body);
    FAIL();
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Transport);
    EXPECT_EQ(e.attempts(), 1u);
    EXPECT_EQ(chain_text(e), "Cloudflare PUT /zones/z1/dns_records: reset");
  }
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(host.requests[0].body, R"({"a":1})");

  // A 429 is an answer like any other: not retried.
  host.requests.clear();
  host.script = {answer(429, R"({"success":false,"errors":[{"message":"slow down"}]})")};
  EXPECT_EQ(failure_of([&] { send("GET"); }),
            "Cloudflare GET /zones/z1/dns_records answered 429: slow down");
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(CloudflareSendTest, ReadsTheEnvelope) {
  // An HTTP status of 200 is not enough: `success` set to false still raises an Http error that
  // carries that status. The messages are joined with `; `, and the entry that has only a code is
  // skipped, which gives `a; b`.
  host.script = {
      answer(200, R"({"success":false,"errors":[{"message":"a"},{"code":9},{"message":"b"}]})")};
  try {
    send("GET");
    FAIL();
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Http);
    EXPECT_EQ(e.operation(), "GET");
    EXPECT_EQ(e.status(), 200);
    EXPECT_EQ(e.detail(), "a; b");
    EXPECT_STREQ(e.what(), "Cloudflare GET /zones/z1/dns_records answered 200: a; b");
  }

  // A long HTML body is cut at 300 bytes, back to the start of a character that would straddle.
  const std::string html = "<html>" + std::string(293, 'x') + "\u00e9tail</html>";
  host.script = {answer(500, html)};
  try {
    send("GET");
    FAIL();
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.detail(), html.substr(0, 299));
  }

  // Only an explicit false counts as failure: with `success` and `result` both absent the call
  // returns null. An empty 204 body gives null too, so callers have to cope with a null result.
  host.script = {answer(200, R"({"errors":[]})")};
  EXPECT_TRUE(send("GET").is_null());
  host.script = {answer(204, "")};
  EXPECT_TRUE(send("DELETE").is_null());
}

// Two changing operations of two callers never interleave their requests; a read runs beside
// them; a stop ends a wait for the lock.
// check_value refuses exactly the documents json::parse refuses.
TEST(CloudflareCheckValue, RefusesWhatParseRefuses) {
  // Arrays nested 127 and 128 deep. The loop only asks both readers to agree on them, so it does
  // not itself pin which depth is refused.
  const std::string deep_enough = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // Raw literals keep their backslashes, so the JSON reader has to decode those escapes. The
  // ordinary literals put real bytes into the document, such as a lone 0xFF in a value and in a
  // key, or an unescaped tab.
  const std::string documents[] = {
      R"({"a":[1,-0,2.5e-3,1e400,true,false,null,"x\u00e9\n"],"a":{}})",
      "\"caf\xc3\xa9\"",
      "\"\xff\"",
      "{\"k\xff\":1}",
      R"("\ud83d\ude00")",
      R"("\ud800")",
      "\"tab\there\"",
      R"([1,])",
      R"({"a":1,})",
      R"({"a" 1})",
      R"([tru])",
      R"([nul])",
      R"([01])",
      R"([-])",
      R"([1.])",
      R"({"a":[})",
      R"("open)",
      R"("\x")",
      "",
      deep_enough,
      too_deep,
  };
  for (const std::string& document : documents) {
    bool parsed = true;
    try {
      json::parse(document);
    } catch (const json::Error&) {
      parsed = false;
    }
    bool checked = true;
    try {
      // check_value consumes one value from a reader it is handed, while json::parse judges the
      // whole document. Calling finish() afterwards makes the two comparable.
      json::Reader reader(document);
      std::string scratch;
      cloudflare::check_value(reader, scratch);
      reader.finish();
    } catch (const json::Error&) {
      checked = false;
    }
    EXPECT_EQ(checked, parsed) << document;
  }
}

TEST(CloudflareLock, SerialisesChangesAndLetsAWaitBeStopped) {
  FakeCloudflare fake;
  fake.tunnel_config = json::parse(R"({"ingress":[{"service":"http_status:404"}]})");
  // `gate_mutex` guards `held` and `released`. The first caller sets `held` from inside its first
  // request, and the main thread sets `released` to let it go on.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool held = false;
  bool released = false;
  // The hook runs on the calling thread and blocks the first caller in the middle of its
  // operation, while it holds the connector's lock. `held` stays true, so that caller's later
  // requests pass straight through.
  fake.on_request = [&](const testing::FakeCloudflareRequest& request) {
    if (request.authorization != "Bearer first") return;
    std::unique_lock<std::mutex> lock(gate_mutex);
    if (held) return;
    held = true;
    gate.notify_all();
    gate.wait(lock, [&] { return released; });
  };
  // Each caller gets its own host and token, but all of them share the fake, so its request list
  // shows the order across threads.
  auto make_host = [&](std::string token) {
    auto host = std::make_unique<testing::TestConnectorHost>();
    host->settings = FakeCloudflare::settings();
    host->settings["cloudflare_api_token"] = std::move(token);
    fake.route(*host);
    return host;
  };
  auto first_host = make_host("first");
  auto second_host = make_host("second");
  auto reader_host = make_host("reader");
  auto stopped_host = make_host("stopped");
  const Connector& cloudflare = *find_connector("cloudflare");
  const json::Value args = json::parse(R"({"host":"a.guide.example.org"})");

  std::string first_outcome;
  std::thread first([&] {
    first_outcome = json::to_string(
        cloudflare.call(*first_host, new_connector_context(), "remove_access", args, {}));
  });
  {
    // Without this wait the second caller could take the lock first, and the expected order would
    // no longer hold.
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate.wait(lock, [&] { return held; });
  }
  std::string second_outcome;
  std::thread second([&] {
    second_outcome = json::to_string(
        cloudflare.call(*second_host, new_connector_context(), "remove_route", args, {}));
  });
  // The read runs while the first change holds the lock.
  const json::Value listed =
      cloudflare.call(*reader_host, new_connector_context(), "list", json::Value::object(), {});
  // Reaching this line is the main check: this same thread sets `released` further down, so a list
  // that waited for the lock would hang. If `routes` were absent, the whole answer would be
  // printed in the failure.
  EXPECT_EQ(json::to_string(listed.find("routes") != nullptr ? *listed.find("routes") : listed),
            "[]");
  // A waiter whose run is stopped ends at once.
  std::stop_source stop;
  std::atomic<bool> cancelled = false;
  std::thread stopped([&] {
    try {
      cloudflare.call(*stopped_host, new_connector_context(), "remove_route", args,
                      stop.get_token());
    } catch (const inference::InferenceCancelled&) {
      cancelled = true;
    }
  });
  // Nothing holds this back until the thread has reached the lock, so the stop may come before or
  // during the wait, and the same exception is expected either way. The join comes before the
  // release, so it is the stop that ends the call and not a freed lock.
  stop.request_stop();
  stopped.join();
  EXPECT_TRUE(cancelled);
  {
    // Setting the flag under the mutex keeps the waiter from testing it, missing the notification
    // and sleeping on.
    std::lock_guard<std::mutex> lock(gate_mutex);
    released = true;
  }
  gate.notify_all();
  first.join();
  second.join();
  // The outcome strings are written by the other threads without a lock, so they may only be read
  // after the joins.
  EXPECT_EQ(first_outcome, R"({"bypassRemoved":[],"host":"a.guide.example.org","removed":false})");
  EXPECT_EQ(second_outcome,
            R"({"dnsRemoved":false,"host":"a.guide.example.org","routeRemoved":false})");

  std::vector<std::string> order;
  {
    std::lock_guard<std::mutex> lock(fake.mutex);
    for (const testing::FakeCloudflareRequest& request : fake.requests) {
      if (request.authorization == "Bearer stopped") ADD_FAILURE() << "a stopped call sent";
      if (request.authorization == "Bearer first" || request.authorization == "Bearer second") {
        // `Bearer ` is 7 characters long, so this keeps the bare token.
        order.push_back(request.authorization.substr(7));
      }
    }
  }
  // The first caller's three requests must all come before the second's two. The reader's requests
  // are left out because they may fall anywhere among them.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first", "first", "second", "second"}));
}

}  // namespace
}  // namespace norva::connectors
