// lookup_vin against a local https fake of MarketCheck whose listing photos are served by the
// same fake under names the test resolver maps (fetch.test to 127.0.0.1, private.test to
// 10.0.0.5), fetched through the host's checked fetch with the loopback switch of the tests.
// Also the readers of the answers, the photo conversion and the card's rows.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "norva-banking-tools/src/lookup_vin.hpp"
#include "norva-banking-tools/src/tools.hpp"
#include "norva-banking-tools/src/vehicle.hpp"
#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-connectors/testing/forwarding_connector_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::banking_tools {
namespace {

using namespace std::chrono_literals;

// A JPEG of `width` × `height` pixels; noisy ones barely compress.
std::string jpeg_photo(uint32_t width, uint32_t height, bool noisy = false) {
  // Three bytes per pixel. Widening the width to size_t first keeps the product from wrapping in
  // 32 bits.
  quarn::Pixels px{width, height, 3, std::vector<uint8_t>(size_t{width} * height * 3)};
  uint32_t seed = 12345;
  for (size_t i = 0; i < px.data.size(); ++i) {
    // A generator with a fixed start, so each run makes the same bytes. The top byte is used
    // because the low bits of such a sequence repeat quickly. The plain picture is a ramp that
    // starts over after 251 bytes.
    seed = seed * 1103515245u + 12345u;
    px.data[i] = noisy ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>(i % 251);
  }
  const std::vector<uint8_t> jpeg = quarn::encode_jpeg(px, 92);
  return std::string(jpeg.begin(), jpeg.end());
}

// Width and height read back by decoding the picture. Text that is not a JPEG data URL gives {0,
// 0}, so an absent photo turned into "" fails the size comparison instead of throwing in the
// decoder.
std::pair<uint32_t, uint32_t> jpeg_size_of(std::string_view data_url) {
  const std::string_view prefix = "data:image/jpeg;base64,";
  if (!data_url.starts_with(prefix)) return {0, 0};
  const std::vector<uint8_t> jpeg = crypto::base64_decode(data_url.substr(prefix.size()));
  const quarn::Pixels px = quarn::decode_jpeg(jpeg, 1u << 30);
  return {px.width, px.height};
}

// The ninth character is the check digit. The weighted sum of the others is 311, and 311 mod 11 is
// 3, which matches. The refused VIN in the table below has 4 there: that position has weight 0, so
// the remainder stays 3 and no longer agrees.
constexpr std::string_view kVin = "1HGCM82633A004352";

// The host's connector operations from the test host, and the checked fetch of photos with the
// loopback switch, the test authority and names of the test's own.
class PhotoFetchHost final : public connectors::testing::ForwardingConnectorHost {
 public:
  // The base is built before the members, so *inner is read before inner is moved from. inner_
  // then keeps that host alive as long as this one.
  PhotoFetchHost(std::shared_ptr<connectors::testing::TestConnectorHost> inner,
                 std::shared_ptr<const std::string> authority)
      : ForwardingConnectorHost(*inner, true),
        inner_(std::move(inner)),
        rules_(chat_host::testing::loopback_fetch_rules(std::move(authority))) {}

  // Notes the URL before the fetch is tried, so a URL refused by the address rules still shows in
  // `fetched`. The lock ends before the fetch; holding it longer would make parallel downloads
  // wait for each other.
  connectors::HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override {
    {
      const std::lock_guard lock(mutex);
      fetched.emplace_back(url);
    }
    // A closed table of names: an unlisted one throws as an unknown host would, so no test asks
    // the machine's own resolver.
    const chat_host::HostResolver resolve = [](const std::string& host) {
      if (host == "fetch.test") return std::vector<std::string>{"127.0.0.1"};
      if (host == "private.test") return std::vector<std::string>{"10.0.0.5"};
      throw std::runtime_error("no such host");
    };
    return chat_host::recipe_fetch(url, rules_, resolve, no_proxy_, platform::default_env(),
                                   std::move(stop));
  }

  // Guards `fetched` while several downloads append to it. The tests read the list without the
  // lock, and only once the lookup has returned.
  std::mutex mutex;
  std::vector<std::string> fetched;

 private:
  std::shared_ptr<connectors::testing::TestConnectorHost> inner_;
  chat_host::FetchRules rules_;
  platform::MapEnvironment no_proxy_;
};

// The MarketCheck fake: a local https server with the test authority, answering the four
// requests from the texts below (an empty text answers 404) and serving `photos` by number;
// records each MarketCheck request's path and query (httplib hands the query decoded).
class FakeMarketCheck {
 public:
  // The body runs after the members are initialized, so the certificate files already exist when
  // ca.pem is read.
  FakeMarketCheck() {
    std::ifstream in(pki.path() / "ca.pem");
    authority = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                    std::istreambuf_iterator<char>());
  }
  // Runs before the members are destroyed, so a history handler still in its stall loop leaves it
  // within one 25 ms step while the server is being taken down.
  ~FakeMarketCheck() { release = true; }

  // Returns a copy taken under the lock, since the handlers append from the server's threads.
  std::vector<std::string> sent() {
    const std::lock_guard lock(seen_mutex);
    return seen;
  }
  void clear() {
    const std::lock_guard lock(seen_mutex);
    seen.clear();
  }
  // The host name is the caller's choice, so one photo can be asked for by literal address, by the
  // public test name or by the private one.
  std::string photo_url(std::string_view host_name, int n) const {
    return server.url("/photos/" + std::to_string(n) + ".jpg", host_name);
  }
  chat_host::ExtraCaBundle bundle() const {
    return chat_host::load_extra_ca_bundle(
        platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (pki.path() / "ca.pem").string()}});
  }

  norva::testing::TempDir pki;
  // The comma expression runs the writing of the certificates as an initializer. Members are
  // initialized in declaration order, so this must stay after `pki` and before `server`, which
  // reads those files.
  const bool pki_written = (chat_host::testing::write_test_pki(pki.path()), true);
  std::shared_ptr<const std::string> authority;
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  std::atomic<bool> release{false};
  // Awkward forms on purpose of the readers: the year is a string, the make has spaces around it,
  // "n/a" under city_mpg must give way to mpg_city, and 158.9 horsepower is cut to 158.
  std::string decode_answer =
      R"({"year":"2019","make":" Honda ","model":"Accord","trim":"EX",)"
      R"("body_type":"Sedan","engine":"2.4L I4","city_mpg":"n/a","mpg_city":31,)"
      R"("highway_mpg":38,"horsepower":158.9})";
  // The fraction tells two outputs apart: the summary rounds to $23,457, while the JSON for the
  // model keeps 23456.6.
  std::string price_answer =
      R"({"predicted_price":23456.6,"price_range":{"low":21000,"high":25500}})";
  std::string history_answer =
      R"([{"price":18900,"miles":45678.4,"seller_name":"Lone Star Auto",)"
      R"("city":"Austin","state":"TX","first_seen_at":"2024-03-05T10:00:00Z"}])";
  std::string active_answer = R"({"listings":[]})";
  bool stall_history = false;
  // The handler reads this map without a lock, so fill it before starting the lookup that
  // downloads from it.
  std::map<int, std::string> photos;

  // Declared last because its handlers use the members above. It therefore starts after them and
  // is destroyed before them.
  chat_host::testing::LocalHttpsServer server{
      pki.path(), [this](httplib::SSLServer& s) {
        // httplib keeps the parameters sorted by name, so the recorded query is in alphabetical
        // order whatever order was sent. Expected strings must be written that way.
        const auto record = [this](const httplib::Request& req) {
          std::string target = req.path;
          std::string query;
          for (const auto& [k, v] : req.params) {
            query += (query.empty() ? "?" : "&") + k + "=" + v;
          }
          const std::lock_guard lock(seen_mutex);
          seen.push_back(target + query);
        };
        const auto answer = [](httplib::Response& res, const std::string& body) {
          if (body.empty()) {
            res.status = 404;
            return;
          }
          res.set_content(body, "application/json");
        };
        // The handlers copy `record` and `answer`, which are locals of this setup function and are
        // gone by the time a request arrives.
        s.Get(R"(/v2/decode/car/neovin/([^/]+)/specs)",
              [=, this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                answer(res, decode_answer);
              });
        s.Get("/v2/predict/car/price",
              [=, this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                answer(res, price_answer);
              });
        s.Get(R"(/v2/history/car/([^/]+))",
              [=, this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                // The request is recorded before the stall, so it counts even if the caller gives
                // up. The wait is at most 400 steps of 25 ms, ten seconds, and `release` ends it
                // early.
                for (int i = 0; stall_history && !release && i < 400; ++i)
                  std::this_thread::sleep_for(25ms);
                answer(res, history_answer);
              });
        s.Get("/v2/search/car/active",
              [=, this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                answer(res, active_answer);
              });
        // Photo requests are not recorded, so counts taken from sent() cover the data requests
        // alone.
        s.Get(R"(/photos/(\d+)\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
          const auto it = photos.find(std::stoi(req.matches[1]));
          if (it == photos.end()) {
            res.status = 404;
            return;
          }
          res.set_content(it->second, "image/jpeg");
        });
      }};
};

// Calls the tool directly, with no chat turn around it. Data requests and photo downloads both
// pass through `fetcher`, which forwards the former to `connected`; a test can change the settings
// or the fake's answers between lookups.
class LookupVin : public loan_tools::testing::ToolTest {
 protected:
  LookupVin() {
    connected->use_real_http(mc.bundle());
    // The key holds characters that have a meaning in a query string. Sent raw, its & would end
    // the value after "k" and its + would be read as a space.
    connected->settings = {{"marketcheck_api_key", "k&1 +/"},
                           {"marketcheck_base_url", mc.server.url("/v2")}};
    fetcher = std::make_shared<PhotoFetchHost>(connected, mc.authority);
    host->provide<connectors::ConnectorHost>(fetcher);
  }

  // Builds a new tool for each call, so time limits given to one lookup do not carry over to the
  // next.
  chat::ToolOutput lookup(std::string_view arguments, LookupVinLimits limits = {}) {
    return make_lookup_vin_with(limits)->call(json::parse(arguments), context, {});
  }

  // Needs an output that has a widget. A card without an "images" member counts as zero photos.
  static size_t card_photos(const chat::ToolOutput& out) {
    const json::Value* images = out.widget->data.find("images");
    return images != nullptr ? images->as_array()->size() : 0;
  }

  FakeMarketCheck mc;
  std::shared_ptr<PhotoFetchHost> fetcher;
};

// Separators and lower case are forgiven, but the letters I, O and Q, a wrong length, a JSON
// number and a failed check digit are not. Each refusal must come before the first request.
TEST_F(LookupVin, VinRulesAndTheirRefusalsSendNothing) {
  const struct {
    std::string vin_json;
    std::string starts;
  } cases[] = {
      {R"("1hgcm8-2633a 004352")", "2019 Honda Accord EX"},
      {R"("1M8GDM9AXKP042788")", "2019 Honda Accord EX"},
      {R"("1HGCM82633O004352")", "Error: that is not a valid VIN."},
      {R"("1HGCM82633I004352")", "Error: that is not a valid VIN."},
      {R"("1HGCM82633Q004352")", "Error: that is not a valid VIN."},
      {R"("1HGCM82633A00435")", "Error: that is not a valid VIN."},
      {R"("1HGCM82633A0043521")", "Error: that is not a valid VIN."},
      {"17", "Error: that is not a valid VIN."},
      {R"("1HGCM82643A004352")",
       "Error: the VIN 1HGCM82643A004352 fails the North American check digit"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a request made by an accepted VIN is not counted against the
    // refusal after it.
    mc.clear();
    const chat::ToolOutput out = lookup(R"({"vin":)" + c.vin_json + "}");
    EXPECT_TRUE(out.text.starts_with(c.starts)) << c.vin_json << ": " << out.text;
    if (c.starts.starts_with("Error")) {
      EXPECT_TRUE(mc.sent().empty()) << c.vin_json;
    }
  }
  EXPECT_EQ(normalize_vin("\u00a01hgcm8-2633a\u2003004352\n"), std::string(kVin));
  // The weighted sum of this VIN is 351, and 351 mod 11 is 10, which a single digit cannot show; X
  // is written for it.
  EXPECT_EQ(vin_check_character("1M8GDM9AXKP042788"), 'X');
}

TEST_F(LookupVin, NoKeyNoRequest) {
  // The lookup reads the settings when it is called, so erasing the key after the fixture is built
  // takes effect. The base URL alone must not let a request out.
  connected->settings.erase("marketcheck_api_key");
  const chat::ToolOutput out = lookup(R"({"vin":"1HGCM82633A004352","miles":1000})");
  EXPECT_EQ(out.text,
            "MarketCheck is not set up: the API key (marketcheck_api_key) is not configured in "
            "Connected systems.");
  EXPECT_TRUE(mc.sent().empty());
  EXPECT_TRUE(fetcher->fetched.empty());
}

TEST_F(LookupVin, TheFourRequestsInOrderWithTheKeyEncoded) {
  // 12345.5 miles are rounded to 12346, and the ZIP is trimmed and cut to its first five digits,
  // 02134.
  const chat::ToolOutput out =
      lookup(R"({"vin":"1HGCM82633A004352","miles":12345.5,"zip":" 02134-1234"})");
  EXPECT_EQ(out.text,
            "2019 Honda Accord EX \u2014 estimated market value $23,457. See the vehicle card.");
  // httplib hands the query decoded: the key as stored, the other values as sent.
  EXPECT_EQ(
      mc.sent(),
      (std::vector<std::string>{
          "/v2/decode/car/neovin/1HGCM82633A004352/specs?api_key=k&1 +/",
          "/v2/predict/car/price?api_key=k&1 +/&car_type=used&miles=12346&vin=" +
              std::string(kVin) + "&zip=02134",
          "/v2/history/car/1HGCM82633A004352?api_key=k&1 +/&rows=10&sort_order=desc",
          "/v2/search/car/active?api_key=k&1 +/&car_type=used&rows=5&vin=" + std::string(kVin)}));
  // On the wire the key is percent-encoded, so it cannot add query members of its own.
  ASSERT_FALSE(connected->requests.empty());
  // The URL as it was sent, before the server decodes it: & becomes %26, the space %20, + becomes
  // %2B and / becomes %2F.
  EXPECT_EQ(
      connected->requests[0].url,
      mc.server.url("/v2") + "/decode/car/neovin/1HGCM82633A004352/specs?api_key=k%261%20%2B%2F");
  // The user agent is the only header, so the key travels in the query and nowhere else.
  EXPECT_EQ(connected->requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"user-agent", "norva-agent"}}));
  // The model gets typed values under the tool's own names: the year string becomes the number
  // 2019, the make loses its spaces, and the price and miles keep their fractions.
  EXPECT_EQ(
      std::get<inference::TextBlock>(out.blocks.at(0)).text,
      R"({"vin":"1HGCM82633A004352","year":2019,"make":"Honda","model":"Accord","trim":"EX",)"
      R"("bodyType":"Sedan","engine":"2.4L I4","cityMpg":31,"highwayMpg":38,"horsepower":158,)"
      R"("predictedPrice":23456.6,"priceLow":21000,"priceHigh":25500,"listings":[{"price":18900,)"
      R"("miles":45678.4,"dealer":"Lone Star Auto","location":"Austin, TX",)"
      R"("listedAt":"2024-03-05T10:00:00Z"}]})");
}

// Unusable miles drop the whole price request, while an unusable ZIP drops only the zip member.
// The number 2134 is refused as a ZIP because it has four digits, and -0.4 miles must be sent as
// 0, not as -0.
TEST_F(LookupVin, MilesAndZipForms) {
  const struct {
    std::string args;
    std::string price_query;  // empty: no price request
  } cases[] = {
      {R"("miles":"45,000")", ""},
      {R"("miles":"inf")", ""},
      {R"("miles":-0.4,"zip":"2134")", "miles=0&vin=1HGCM82633A004352"},
      {R"("miles":" 700 ","zip":2134)", "miles=700&vin=1HGCM82633A004352"},
      {R"("miles":10,"zip":"123456")", "miles=10&vin=1HGCM82633A004352"},
      {R"("miles":"+45000")", "miles=45000&vin=1HGCM82633A004352"},
      {R"("miles":"nan")", ""},
  };
  for (const auto& c : cases) {
    mc.clear();
    const chat::ToolOutput out = lookup(R"({"vin":"1HGCM82633A004352",)" + c.args + "}");
    std::string price;
    for (const std::string& s : mc.sent()) {
      // Keeps the query from "miles=" on. If that member were missing, npos + 1 would be 0 and the
      // whole target would be compared, which fails visibly.
      if (s.starts_with("/v2/predict/")) price = s.substr(s.find("&miles=") + 1);
    }
    EXPECT_EQ(price, c.price_query) << c.args;
    // Without miles the lookup still succeeds with the decoded data, and both the JSON and the
    // summary ask for the odometer reading.
    if (c.price_query.empty()) {
      EXPECT_NE(std::get<inference::TextBlock>(out.blocks.at(0))
                    .text.find(R"("valuationNote":"Add the odometer reading for a market value.")"),
                std::string::npos)
          << c.args;
      EXPECT_TRUE(out.text.starts_with("2019 Honda Accord EX \u2014 decoded. Give the odometer"))
          << out.text;
    }
  }
}

TEST_F(LookupVin, DecodeFailuresAndAStalledHistory) {
  // An empty text makes the fake answer 404. The valuation then supplies the year, make and model
  // from its "specs", and 21000.4 is shown as $21,000.
  mc.decode_answer.clear();
  mc.price_answer = R"({"price":21000.4,"specs":{"year":2018,"make":"Honda","model":"Civic"}})";
  const chat::ToolOutput priced = lookup(R"({"vin":"1HGCM82633A004352","miles":5})");
  EXPECT_EQ(priced.text,
            "2018 Honda Civic \u2014 estimated market value $21,000. See the vehicle card.");

  mc.clear();
  EXPECT_EQ(lookup(R"({"vin":"1HGCM82633A004352"})").text, "MarketCheck could not decode this VIN");
  // Without miles there is no valuation to fall back on, so the lookup stops after the failed
  // decode and skips history and listings.
  EXPECT_EQ(mc.sent().size(), 1u);
  // The decode answer is still empty here, so both sources now fail and the message names both.
  mc.price_answer.clear();
  EXPECT_EQ(lookup(R"({"vin":"1HGCM82633A004352","miles":5})").text,
            "MarketCheck returned no data for this VIN (decode and valuation both failed)");

  // The history stalls past its limit: the rest still answers, without listings.
  mc.decode_answer = R"({"make":"Honda"})";
  mc.stall_history = true;
  mc.clear();
  // The stall can last ten seconds, longer than any of these limits, so the history request is cut
  // off before the fake answers it.
  const chat::ToolOutput cut = lookup(R"({"vin":"1HGCM82633A004352"})", {1000ms, 4000ms, 4000ms});
  EXPECT_TRUE(cut.text.starts_with("Honda \u2014 decoded.")) << cut.text;
  // A history request that failed leaves the "listings" member out. That differs from the empty
  // list expected further down, where the request was answered but held no entries.
  EXPECT_EQ(std::get<inference::TextBlock>(cut.blocks.at(0)).text.find("listings"),
            std::string::npos);
  // The listings request follows the cut one (which, on a slow machine, may have been cut before
  // it even reached the fake).
  ASSERT_FALSE(mc.sent().empty());
  EXPECT_TRUE(mc.sent().back().starts_with("/v2/search/car/active")) << mc.sent().back();
  // Lets the held handler finish now. The flag stays true, so no later history request on this
  // fake can stall.
  mc.release = true;

  // An empty history answer gives an empty list and no history on the card.
  mc.stall_history = false;
  mc.history_answer = "{}";
  const chat::ToolOutput empty = lookup(R"({"vin":"1HGCM82633A004352"})");
  EXPECT_NE(std::get<inference::TextBlock>(empty.blocks.at(0)).text.find(R"("listings":[])"),
            std::string::npos);
  EXPECT_EQ(empty.widget->data.find("list"), nullptr);
}

TEST_F(LookupVin, PhotosOnlyFromPublicNamesAndTheCardKeptUnderItsLimit) {
  // Large enough to be scaled: 1200 pixels come down to 400, and 800 × 400 / 1200 is 266.7,
  // rounded to 267. The second photo is already small enough and keeps its 300 × 200.
  mc.photos[1] = jpeg_photo(1200, 800);
  mc.photos[2] = jpeg_photo(300, 200);
  // Eight links: a literal address, the private name, plain http, one with a user name, photo 1
  // twice, photo 2 and an empty string. The repeated link must be downloaded once.
  mc.active_answer = json::to_string(json::parse(
      R"({"listings":[{"media":{"photo_links_cached":[")" + mc.photo_url("127.0.0.1", 1) +
      R"(",")" + mc.photo_url("private.test", 1) + R"(",")" + "http://fetch.test/photos/1.jpg" +
      R"(",")" + mc.server.url("/photos/1.jpg", "u@fetch.test") + R"(",")" +
      mc.photo_url("fetch.test", 1) + R"(",")" + mc.photo_url("fetch.test", 1) + R"(",")" +
      mc.photo_url("fetch.test", 2) + R"(",""]}}]})"));
  const chat::ToolOutput out = lookup(R"({"vin":"1HGCM82633A004352"})");
  // The literal, the user name and http never reach the fetch; the private name is refused there.
  // The downloads run at once, so they arrive in any order.
  std::vector<std::string> fetched = fetcher->fetched;
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched,
            (std::vector<std::string>{mc.photo_url("fetch.test", 1), mc.photo_url("fetch.test", 2),
                                      mc.photo_url("private.test", 1)}));
  // Three URLs reached the fetch but only two photos came back; the refused one leaves no gap or
  // placeholder on the card.
  ASSERT_EQ(card_photos(out), 2u);
  const json::Value& images = *out.widget->data.find("images");
  // The card follows the order of the links and not the order of arrival, so the scaled photo 1
  // must come first even if photo 2 finishes sooner.
  EXPECT_EQ(jpeg_size_of(images.as_array()->at(0).find("src")->as_string()->view()),
            (std::pair<uint32_t, uint32_t>{400, 267}));
  EXPECT_EQ(jpeg_size_of(images.as_array()->at(1).find("src")->as_string()->view()),
            (std::pair<uint32_t, uint32_t>{300, 200}));
  // The pictures go to the card alone; their base64 text must not reach the model.
  EXPECT_EQ(std::get<inference::TextBlock>(out.blocks.at(0)).text.find("data:"), std::string::npos);

  // Five noisy photos make a card too long: photos go from the end until it fits.
  std::string links;
  // Six noisy photos are offered. Noise keeps each file large even after scaling, so a handful of
  // them is enough to pass the card's limit.
  for (int n = 10; n < 16; ++n) {
    mc.photos[n] = jpeg_photo(800, 600, true);
    links += (links.empty() ? "\"" : ",\"") + mc.photo_url("fetch.test", n) + "\"";
  }
  mc.active_answer = R"({"listings":[{"media":{"photo_links_cached":[)" + links + "]}}]}";
  const chat::ToolOutput big = lookup(R"({"vin":"1HGCM82633A004352"})");
  std::string widget;
  // The limit applies to the card as written out in JSON, so the size is taken from that text and
  // not from the pictures.
  chat::write_widget_json(*big.widget, widget);
  EXPECT_LE(widget.size(), kVehicleCardLimit);
  const size_t kept = card_photos(big);
  EXPECT_GE(kept, 1u);
  EXPECT_LT(kept, 5u);
  // Converting the first photo again must give the same text as on the card. This shows that
  // photos are dropped whole and that those kept are not squeezed further.
  const std::optional<std::string> first = photo_data_url(
      std::span(reinterpret_cast<const uint8_t*>(mc.photos[10].data()), mc.photos[10].size()));
  EXPECT_EQ(big.widget->data.find("images")->as_array()->at(0).find("src")->as_string()->view(),
            first.value_or(""));
}

// A whole chat turn on a real workspace: the tool is offered once the MarketCheck key is a
// runtime-state value, the fake provider calls it, and the model gets the summary and the JSON;
// the listing's photo on 127.0.0.1 is never fetched and the one on fetch.test is.
class LookupVinTurn : public chat_service::testing::AgentsTest {
 protected:
  LookupVinTurn() : connected(std::make_shared<connectors::testing::TestConnectorHost>()) {
    use_fake_anthropic(server.base_url());
    static const std::array<chat::ToolList, 1> kTables = {banking_tools()};
    chat_service::set_kit_tool_maker(*kit, chat::table_tool_maker(kTables));
    add_agent("general-assistant", "You help member services.");
    create_chat_session(chat, "2026-03-01T00:00:00.000Z");
    connected->use_real_http(mc.bundle());
    // These settings serve the connector's requests. They do not make the tool available: the
    // test's first turn has them too, and the tool is not offered until the key is also set in the
    // workspace state.
    connected->settings = {{"marketcheck_api_key", "k-1"},
                           {"marketcheck_base_url", mc.server.url("/v2")}};
    fetcher = std::make_shared<PhotoFetchHost>(connected, mc.authority);
  }

  // The tool's result as the model got it, and whether the turn's first request offered it.
  std::pair<std::string, bool> turn(std::string_view input) {
    // The fake provider keeps its requests across turns, so this index marks the first request of
    // the turn about to run.
    const size_t before = server.requests().size();
    // Replies are used in the order pushed: the first request gets the tool call, and the one
    // carrying the tool's result gets the closing text.
    server.push(inference::testing::sse_reply(
        {inference::testing::anthropic_tool_stream("lookup_vin", input)}));
    server.push(
        inference::testing::sse_reply({inference::testing::anthropic_text_stream("Done.")}));
    chat_service::TurnSeams seams;
    // Puts the test's connector host on the host the turn has built, so the tool finds the fake
    // and the test's name table during the turn.
    seams.wrap_host = [this](std::shared_ptr<chat::ChatHost> host) {
      host->provide<connectors::ConnectorHost>(fetcher);
      return host;
    };
    chat_service::run_chat_turn_with(
        seams, chat_service::TurnInput::typed("Value it."), *kit, chat, "general-assistant",
        [](chat::ChatEvent) {}, nullptr);
    const std::vector<inference::testing::RecordedRequest> requests = server.requests();
    const bool offered =
        requests.at(before).body.find(R"("name":"lookup_vin")") != std::string::npos;
    const json::Value body = json::parse(requests.back().body);
    // The last message of the turn's last request carries the tool's result. Writing it out as
    // JSON again escapes the quotes inside its text, so a search in it must look for \" around
    // names.
    const json::Value& last = body.find("messages")->as_array()->back();
    return {json::to_string(*last.find("content")), offered};
  }

  inference::testing::FakeProviderServer server;
  FakeMarketCheck mc;
  std::shared_ptr<connectors::testing::TestConnectorHost> connected;
  std::shared_ptr<PhotoFetchHost> fetcher;
  std::string chat = "7c6b5a49-3827-4f16-a5e4-d3c2b1a09f8e";
};

TEST_F(LookupVinTurn, OfferedWithItsKeyAndAnsweredWithThePhotosItMayFetch) {
  // The scripted model calls the tool although it was not offered. The call must not run, so
  // nothing reaches the fake.
  EXPECT_FALSE(turn(R"({"vin":"1HGCM82633A004352"})").second);
  EXPECT_TRUE(mc.sent().empty());

  set_state("marketcheck_api_key", "k-1");
  mc.photos[1] = jpeg_photo(1200, 800);
  mc.active_answer = R"({"listings":[{"media":{"photo_links_cached":[")" +
                     mc.photo_url("127.0.0.1", 1) + R"(",")" + mc.photo_url("fetch.test", 1) +
                     R"("]}}]})";
  const auto [result, offered] = turn(R"({"vin":"1HGCM82633A004352","miles":30000})");
  EXPECT_TRUE(offered);
  EXPECT_NE(result.find("2019 Honda Accord EX \u2014 estimated market value $23,457. See the "
                        "vehicle card."),
            std::string::npos)
      << result;
  EXPECT_NE(result.find(R"(\"predictedPrice\":23456.6)"), std::string::npos) << result;
  EXPECT_EQ(result.find("data:image"), std::string::npos);
  // One server holds the photo under both links, so the difference comes from the link alone: the
  // literal address is turned away before any fetch.
  EXPECT_EQ(fetcher->fetched, (std::vector<std::string>{mc.photo_url("fetch.test", 1)}));
  // Decode, valuation, history and listings. The list was still empty after the first turn, so
  // these four belong to the second.
  EXPECT_EQ(mc.sent().size(), 4u);
}

TEST(PhotoDataUrl, SizesAndRefusals) {
  const std::string small = jpeg_photo(300, 200);
  EXPECT_EQ(jpeg_size_of(photo_data_url(std::span(reinterpret_cast<const uint8_t*>(small.data()),
                                                  small.size()))
                             .value_or("")),
            (std::pair<uint32_t, uint32_t>{300, 200}));
  // A valid JPEG followed by zeros up to nine million bytes. Decoders stop at the end marker, so
  // the picture itself is readable and the refusal must come from the input's size.
  std::vector<uint8_t> nine_mb(9'000'000, 0);
  const std::string jpeg = jpeg_photo(64, 64);
  std::copy(jpeg.begin(), jpeg.end(), nine_mb.begin());
  EXPECT_FALSE(photo_data_url(nine_mb));
  const std::string garbage = "not an image";
  EXPECT_FALSE(
      photo_data_url(std::span(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size())));
  // Few bytes but 8200 pixels wide, so this refusal rests on the dimensions and not on the file
  // size.
  const std::string wide = jpeg_photo(8200, 16);
  EXPECT_FALSE(
      photo_data_url(std::span(reinterpret_cast<const uint8_t*>(wide.data()), wide.size())));
}

// The URL is judged by its text, with no name looked up. Upper case and a final dot are accepted;
// names of one label and the local suffixes are not. The hexadecimal host is the dotted one in
// another form (0x5d is 93, 0xb8 is 184), so it must be refused too.
TEST(PublicHttpsUrl, TheRuleAndTheLiteralRefusal) {
  const struct {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://img.example.com/a.jpg", true},      {"https://IMG.Example.COM./a.jpg", true},
      {"http://img.example.com/a.jpg", false},      {"https://u@img.example.com/a.jpg", false},
      {"https://u:p@img.example.com/a.jpg", false}, {"https://cars.local/a.jpg", false},
      {"https://a.localhost/a.jpg", false},         {"https://x.internal/a.jpg", false},
      {"https://localhost/a.jpg", false},           {"https://photos/a.jpg", false},
      {"https://93.184.216.34/a.jpg", false},       {"https://[2606:2800::1]/a.jpg", false},
      {"https://0x5db8d822/a.jpg", false},          {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_https_url(c.url), c.ok) << c.url;
}

TEST(VehicleReaders, SpecsValuationAndListings) {
  VehicleRecord r;
  r.vin = std::string(kVin);
  // Fields at the top level come before those under "build", so the trim is EX and not LX. A blank
  // model counts as missing and is taken from "build", and the fuel and body style are found
  // inside the nested "generic" lists.
  parse_vin_specs(json::parse(R"({"year":"2019","make":" Honda ","trim":"EX","model":"  ",)"
                              R"("city_mpg":"n/a","mpg_city":31,"horsepower":158.9,)"
                              R"("build":{"model":"Accord","trim":"LX","drive_type":"FWD"},)"
                              R"("generic":[{"USA":[{"fuel":"Gas","body_style":"Sedan"}]}]})"),
                  r);
  EXPECT_EQ(r.year, 2019);
  EXPECT_EQ(r.make, "Honda");
  EXPECT_EQ(r.model, "Accord");
  EXPECT_EQ(r.trim, "EX");
  EXPECT_EQ(r.city_mpg, 31);
  // The fraction is cut off, not rounded: 158.9 gives 158.
  EXPECT_EQ(r.horsepower, 158);
  EXPECT_EQ(r.drivetrain, "FWD");
  EXPECT_EQ(r.fuel_type, "Gas");
  EXPECT_EQ(r.body_type, "Sedan");

  // The upper end of the range is accepted under "upper_bound" as well as "high". The specs here
  // may only fill empty fields, and year and make are already set.
  parse_vin_valuation(
      json::parse(R"({"price":21000.4,"price_range":{"low":19000,"upper_bound":23000},)"
                  R"("specs":{"year":2001,"make":"Ford"}})"),
      r);
  EXPECT_EQ(r.predicted_price, 21000.4);
  EXPECT_EQ(r.price_low, 19000);
  EXPECT_EQ(r.price_high, 23000);
  EXPECT_EQ(r.year, 2019);  // the first answer wins
  const json::Value card = render_vehicle_card(r, 0).data;
  EXPECT_EQ(json::to_string(*card.find("figure")),
            "{\"label\":\"Estimated market value\",\"note\":\"Low $19,000 \u00b7 High $23,000\","
            "\"value\":\"$21,000\"}");

  // The range note needs both ends; with the low price alone the figure is shown without a note.
  VehicleRecord low_only;
  parse_vin_valuation(json::parse(R"({"price":1,"price_range":{"low":1}})"), low_only);
  EXPECT_EQ(render_vehicle_card(low_only, 0).data.find("figure")->find("note"), nullptr);

  // Builds an array of twelve entries, of which the reader keeps ten, the same number the history
  // request asks for with rows=10.
  std::string twelve = "[";
  for (int i = 0; i < 12; ++i)
    twelve += std::string(i ? "," : "") + R"({"price":)" + std::to_string(i) + "}";
  EXPECT_EQ(read_listing_entries(json::parse(twelve + "]")).size(), 10u);

  // Numbers may come as strings with spaces, a plus sign or an exponent, so "1e3" is 1,000 miles.
  // An entry that is not an object still gives a row. A missing date is an empty value, while a
  // missing detail is absent altogether.
  const struct {
    std::string entry;
    std::string label, value;
    std::optional<std::string> detail;
  } rows[] = {
      {R"({"city":"Austin","state":"TX","price":"18900","miles":45678.4,"seller_name":"Lone Star Auto",)"
       R"("first_seen_at":"2024-03-05T10:00:00Z"})",
       "$18,900 \u00b7 45,678 mi", "2024-03-05", "Lone Star Auto \u00b7 Austin, TX"},
      {R"({"data_source":"dealer"})", "No price", "", "dealer"},
      {R"({"price":" +18900 ","miles":"1e3"})", "$18,900 \u00b7 1,000 mi", "", std::nullopt},
      {R"({"miles":45678.5})", "No price \u00b7 45,679 mi", "", std::nullopt},
      {"7", "No price", "", std::nullopt},
  };
  for (const auto& c : rows) {
    const chat::RecordCardRow row =
        listing_row(read_listing_entries(json::parse("[" + c.entry + "]")).at(0));
    EXPECT_EQ(row.label, c.label) << c.entry;
    EXPECT_EQ(row.value, c.value) << c.entry;
    EXPECT_EQ(row.detail, c.detail) << c.entry;
  }
  // A half is rounded up. Rounding to the nearest even number, as printf does with 2.5, would give
  // $2.
  EXPECT_EQ(format_dollars(2.5), "$3");
  EXPECT_EQ(format_dollars(1234567.49), "$1,234,567");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  EXPECT_EQ(group_thousands(0), "0");

  // With nothing but the VIN known, the title falls back to it and the card lists only fields that
  // have a value.
  VehicleRecord bare;
  bare.vin = std::string(kVin);
  EXPECT_EQ(vehicle_title(bare), "VIN 1HGCM82633A004352");
  EXPECT_EQ(json::to_string(*render_vehicle_card(bare, 0).data.find("fields")),
            R"([{"label":"VIN","value":"1HGCM82633A004352"}])");
}

}  // namespace
}  // namespace norva::banking_tools
