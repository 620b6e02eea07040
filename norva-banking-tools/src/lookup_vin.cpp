/*
 * Looks up one VIN: the number is checked locally, then MarketCheck is asked in turn for specs, a
 * price if mileage was given, the listing history and the active listings, whose photos are
 * downloaded. The answers collect in one VehicleRecord, from which the summary sentence, the JSON
 * data and the card are made. Specs and price decide whether there is a result at all; history,
 * listings and photos run under their own time limits and may drop out. A stop of the turn is
 * passed on to all these requests.
 */
#include "norva-banking-tools/src/lookup_vin.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "norva-banking-tools/src/vehicle.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/fetch_json.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::banking_tools {

namespace {

// The texts with {} go through fmt::runtime, so the compiler does not match placeholders with
// arguments; keep them in step with the calls by hand. kDecodedNoMiles is appended to the vehicle
// label instead, hence its leading space.
struct Texts {
  static constexpr std::string_view kDescription =
      "Decode a vehicle identification number (VIN) with MarketCheck vehicle data: year, make, "
      "model, trim, engine and fuel economy, the listing history and, with the odometer reading, "
      "the estimated market value. Shows a vehicle card with listing photos.";
  static constexpr std::string_view kVinDescription =
      "The 17-character VIN; spaces and hyphens are ignored.";
  static constexpr std::string_view kMilesDescription =
      "The odometer reading in miles; needed for the market value.";
  static constexpr std::string_view kZipDescription =
      "The ZIP code where the vehicle is, for a local market value (optional).";
  // The bound tool name has to equal the one in definition(), and the field keys have to be the
  // argument names that call() reads: vin, miles and zip.
  static constexpr std::string_view kForm =
      R"({"$schema":"../../norva-forms/form-schema.schema.json","format":1,"key":"lookup-vin",)"
      R"("version":1,"label":"Look up VIN","icon":"search","placements":["quick-tool"],)"
      R"("binding":{"tool":"lookup_vin"},"fields":[)"
      R"({"key":"vin","label":"VIN","type":"vin","required":true,"hint":"17-character VIN"},)"
      R"({"key":"miles","label":"Miles","type":"number","hint":"needed for value"},)"
      R"({"key":"zip","label":"ZIP","type":"text","hint":"optional"}]})";
  static constexpr std::string_view kNotVin =
      "Error: that is not a valid VIN. A VIN has 17 characters, letters and digits only, and "
      "never the letters I, O or Q.";
  static constexpr std::string_view kCheckDigit =
      "Error: the VIN {} fails the North American check digit (its 9th character), so it is "
      "probably mistyped. A VIN from a vehicle built for outside North America may still be "
      "valid; check it against the vehicle's documents.";
  static constexpr std::string_view kNoKey =
      "MarketCheck is not set up: the API key (marketcheck_api_key) is not configured in "
      "Connected systems.";
  static constexpr std::string_view kBadBase =
      "MarketCheck base URL must start with https:// (got {}).";
  static constexpr std::string_view kNoData =
      "MarketCheck returned no data for this VIN (decode and valuation both failed)";
  static constexpr std::string_view kNoDecode = "MarketCheck could not decode this VIN";
  static constexpr std::string_view kAddMiles = "Add the odometer reading for a market value.";
  static constexpr std::string_view kValued =
      "{} \u2014 estimated market value {}. See the vehicle card.";
  static constexpr std::string_view kDecoded = "{} \u2014 decoded. See the vehicle card.";
  static constexpr std::string_view kDecodedNoMiles =
      " \u2014 decoded. Give the odometer reading (miles) for its market value. See the vehicle "
      "card.";
};

// The letter values of the check digit; 0 for the letters a VIN never holds.
constexpr int kLetterValues[26] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4,
                                   5, 0, 7, 0, 9, 2, 3, 4, 5, 6, 7, 8, 9};
// One weight per position. The ninth is 0 because that place holds the check character itself,
// which must not influence its own calculation.
constexpr int kWeights[17] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};

// Runs `work` with a stop token that fires when `stop` does or after `limit`, whichever is first.
template <class F>
auto within(std::chrono::milliseconds limit, std::stop_token stop, F&& work) {
  // The order of these locals matters: the timer is declared last and so destroyed first, while
  // the mutex, the condition and the stop source it uses still exist.
  std::stop_source cut;
  const std::stop_callback forward(stop, [&cut] { cut.request_stop(); });
  std::mutex mutex;
  std::condition_variable_any wake;
  const std::jthread timer([&](std::stop_token done) {
    std::unique_lock lock(mutex);
    // The predicate is never true, so the wait ends only at the limit or when the timer is told to
    // stop. The second test keeps a timer that was merely told to stop from firing the cut.
    if (!wake.wait_for(lock, done, limit, [] { return false; }) && !done.stop_requested()) {
      cut.request_stop();
    }
  });
  // The limit works only through the token: work that ignores it holds this call until it returns
  // by itself. On return, or on an exception, the jthread's destructor stops and joins the timer,
  // so a quick answer does not wait out the limit.
  return work(cut.get_token());
}

// Takes a JSON number or a numeric text. Anything unreadable or not finite counts as no reading,
// so the lookup goes on without a valuation instead of failing.
std::optional<double> miles_arg(const json::Value& args) {
  const json::Value* v = args.find("miles");
  if (v == nullptr) return std::nullopt;
  std::optional<double> d;
  if (const json::String* s = v->as_string()) {
    d = forms::read_decimal(json::trim_unicode(s->view()));
  } else if (v->is_number()) {
    d = v->as_f64();
  }
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// The answer of one MarketCheck GET sent with `cut`, or none for any failure (its text is never
// shown); a stopped turn's failure passes through.
std::optional<json::Value> answer_of(const chat::ChatContext& context, const std::string& url,
                                     std::stop_token cut, const std::stop_token& turn) {
  try {
    return connectors::fetch_json(context, url, std::move(cut));
  } catch (const std::exception&) {
    // Tests the turn's token and not the request's own. A request cut by its time limit becomes a
    // missing answer, whereas a stopped turn must end the whole call.
    if (turn.stop_requested()) throw;
    return std::nullopt;
  }
}

// The photo bodies of the accepted addresses, in address order; failed downloads left out.
std::vector<std::string> download_photos(connectors::ConnectorHost& host,
                                         const std::vector<std::string>& urls,
                                         std::chrono::milliseconds limit, std::stop_token stop) {
  // One slot per address, sized before any thread starts. Each thread writes only its own slot, so
  // no lock is needed and the order of the addresses survives whichever download ends first.
  std::vector<std::optional<std::string>> bodies(urls.size());
  {
    // The inner scope joins all downloads at its closing brace; the bodies must not be read before
    // that.
    std::vector<std::jthread> downloads;
    for (size_t i = 0; i < urls.size(); ++i) {
      // `i` is copied because the loop changes it while earlier threads are still running; the
      // captured references outlive the threads through the join.
      downloads.emplace_back([&, i] {
        try {
          // Each photo has its own limit, and all run side by side, so one slow address does not
          // use up the time of the others.
          const connectors::HttpReply reply = within(limit, stop, [&](std::stop_token cut) {
            return host.host_fetch_url(urls[i], std::move(cut));
          });
          if (reply.status >= 200 && reply.status <= 299) bodies[i] = reply.body;
        } catch (const std::exception&) {
          // A refused, failed or stalled photo is left out.
        }
      });
    }
  }
  std::vector<std::string> out;
  for (std::optional<std::string>& b : bodies) {
    if (b) out.push_back(std::move(*b));
  }
  return out;
}

// Bodies for which photo_data_url gives nothing are skipped, so the result can be shorter than the
// input and its positions need not match.
std::vector<std::string> convert_photos(const std::vector<std::string>& bodies) {
  std::vector<std::string> out;
  for (const std::string& b : bodies) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(b.data());
    if (std::optional<std::string> url = photo_data_url({bytes, b.size()})) {
      out.push_back(std::move(*url));
    }
  }
  return out;
}

// Fields without a value are left out instead of written as null. Photos are not written here at
// all; they reach the output only through the card.
std::string vehicle_json(const VehicleRecord& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  const auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    w.key(key);
    w.string_value(*v);
  };
  const auto integer = [&](std::string_view key, const std::optional<int64_t>& v) {
    if (!v) return;
    w.key(key);
    w.i64_value(*v);
  };
  const auto number = [&](std::string_view key, const std::optional<double>& v) {
    if (!v) return;
    w.key(key);
    w.number_text(json_number(*v));
  };
  w.key("vin");
  w.string_value(r.vin);
  integer("year", r.year);
  text("make", r.make);
  text("model", r.model);
  text("trim", r.trim);
  text("bodyType", r.body_type);
  text("engine", r.engine);
  text("transmission", r.transmission);
  text("drivetrain", r.drivetrain);
  text("fuelType", r.fuel_type);
  integer("cityMpg", r.city_mpg);
  integer("highwayMpg", r.highway_mpg);
  integer("horsepower", r.horsepower);
  number("predictedPrice", r.predicted_price);
  text("valuationNote", r.valuation_note);
  number("priceLow", r.price_low);
  number("priceHigh", r.price_high);
  // An empty list still writes an empty array, which keeps "no listings found" apart from a record
  // whose listings were never set.
  if (r.listings) {
    w.key("listings");
    w.begin_array();
    for (const VehicleListing& l : *r.listings) {
      std::string one;
      write_vehicle_listing(one, l);
      w.raw_value(one);
    }
    w.end_array();
  }
  w.end_object();
  return out;
}

// Joins whichever of year, make, model and trim are known: year 2020 and trim LX alone give "2020
// LX", and with none of them the VIN stands in. A price takes precedence; without one, a valuation
// note selects the sentence that asks for the mileage.
std::string summary_text(const VehicleRecord& r) {
  const std::optional<std::string> year =
      r.year ? std::optional<std::string>(std::to_string(*r.year)) : std::nullopt;
  std::string label;
  for (const std::optional<std::string>* part : {&year, &r.make, &r.model, &r.trim}) {
    if (!*part) continue;
    if (!label.empty()) label += ' ';
    label += **part;
  }
  if (label.empty()) label = "VIN " + r.vin;
  if (r.predicted_price) {
    return fmt::format(fmt::runtime(Texts::kValued), label, format_dollars(*r.predicted_price));
  }
  if (!r.valuation_note) return fmt::format(fmt::runtime(Texts::kDecoded), label);
  return label + std::string(Texts::kDecodedNoMiles);
}

// The card with as many photos as keep its widget JSON within kVehicleCardLimit.
chat::ChatWidget fitted_card(const VehicleRecord& r) {
  // Renders and measures the card again with one photo fewer each round. The loop has no condition
  // of its own: the card without photos is returned whatever its size, which also keeps the
  // unsigned `n` from wrapping below 0.
  for (size_t n = r.photos.size();; --n) {
    chat::ChatWidget card = render_vehicle_card(r, n);
    std::string text;
    chat::write_widget_json(card, text);
    if (text.size() <= kVehicleCardLimit || n == 0) return card;
  }
}

class LookupVin final : public chat::Tool {
 public:
  explicit LookupVin(LookupVinLimits limits) : limits_(limits) {}

  const chat::ToolRequirement& requirements() const override {
    // One requirement serves all instances and is never destroyed, so the reference handed out
    // stays valid.
    static const NoDestructor<chat::ToolRequirement> kSets(chat::CredentialsRequirement{{
        {{"marketcheck_api_key", std::nullopt}},
    }});
    return *kSets;
  }
  std::vector<std::string> forms() const override { return {std::string(Texts::kForm)}; }
  bool repeat_checked() const override { return true; }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{
        "car", "slate", "Look up and value a vehicle",
        "Decode a VIN and, with the odometer reading, pull the vehicle's value.",
        "Look up a VIN and value the vehicle"};
  }

  chat::ToolDefinition definition() const override {
    json::Value properties = json::Value::object();
    const auto property = [&](std::string_view key, std::string_view type,
                              std::string_view description) {
      json::Value p = json::Value::object();
      p["type"] = type;
      p["description"] = description;
      properties[key] = std::move(p);
    };
    property("vin", "string", Texts::kVinDescription);
    property("miles", "number", Texts::kMilesDescription);
    property("zip", "string", Texts::kZipDescription);
    json::Value schema = json::Value::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    json::Value required = json::Value::array();
    // Only the VIN is required; without mileage the tool still decodes, and without a ZIP code the
    // price request goes out with no location.
    required.as_array()->push_back(json::Value("vin"));
    schema["required"] = std::move(required);
    return chat::ToolDefinition{"lookup_vin", std::string(Texts::kDescription), std::move(schema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const json::Value* given = arguments.find("vin");
    // A missing or non-text VIN becomes the empty text, which the form check below refuses with
    // the same message as a malformed one.
    const std::string vin =
        normalize_vin(given != nullptr && given->is_string() ? given->as_string()->view() : "");
    if (!is_vin_form(vin)) return chat::ToolOutput::plain(std::string(Texts::kNotVin));
    // Must follow the form check, which guarantees the 17 characters that make index 8 valid. Both
    // checks come before any request, so a mistyped VIN costs no call to the service.
    if (vin[8] != vin_check_character(vin)) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kCheckDigit), vin));
    }

    connectors::ConnectorHost& host = context.service<connectors::ConnectorHost>();
    const std::optional<std::string> stored =
        host.host_connected_value("marketcheck_api_key", stop);
    // `key` is a view into `stored`, which therefore has to stay alive beside it. A stored value
    // of nothing but white space counts as no key.
    const std::string_view key = stored ? json::trim_unicode(*stored) : std::string_view();
    if (key.empty()) return chat::ToolOutput::plain(std::string(Texts::kNoKey));
    const std::string base = base_url(host, stop);
    // Encoded so that a character with a meaning in URLs cannot break up the query. The VIN and
    // the ZIP code need no encoding: their checks leave only ASCII letters and digits.
    const std::string api_key = connectors::encode_path_segment(key);

    const std::optional<double> miles = miles_arg(arguments);
    std::optional<std::string> zip;
    if (const json::Value* z = arguments.find("zip"); z != nullptr && z->is_string()) {
      // A ZIP code that cannot be read is dropped without a message, and the price is then
      // requested without it.
      zip = zip_code(z->as_string()->view());
    }

    VehicleRecord record;
    record.vin = vin;
    // The turn's token is passed twice because this request has no shorter limit of its own; a
    // failure in a running turn just leaves the specs out.
    const std::optional<json::Value> specs = answer_of(
        context, fmt::format("{}/decode/car/neovin/{}/specs?api_key={}", base, vin, api_key), stop,
        stop);
    if (specs) parse_vin_specs(*specs, record);
    std::optional<json::Value> price;
    if (miles) {
      std::string url = fmt::format("{}/predict/car/price?api_key={}&car_type=used&vin={}&miles={}",
                                    base, api_key, vin, round_whole(*miles));
      if (zip) url += "&zip=" + *zip;
      price = answer_of(context, url, stop, stop);
      if (price) parse_vin_valuation(*price, record);
    } else {
      // Records why there is no price; summary_text uses the note to choose its sentence, and
      // vehicle_json passes it on.
      record.valuation_note = std::string(Texts::kAddMiles);
    }
    // One answer of the two is enough to go on. Without mileage no price was requested, so the
    // specs alone decide, and the message names only the decoding.
    if (!specs && !price) {
      return chat::ToolOutput::plain(std::string(miles ? Texts::kNoData : Texts::kNoDecode));
    }

    const std::optional<json::Value> history =
        within(limits_.history, stop, [&](std::stop_token cut) {
          // The request gets the limited token, while the turn's own token goes along separately
          // so that answer_of can tell a timeout from a stopped turn.
          return answer_of(context,
                           fmt::format("{}/history/car/{}?api_key={}&sort_order=desc&rows={}", base,
                                       vin, api_key, 10),
                           std::move(cut), stop);
        });
    // Listings stay unset when the history could not be fetched, and the rest of the record is
    // unaffected.
    if (history) record.listings = read_listing_entries(*history);

    const std::optional<json::Value> active =
        within(limits_.listings, stop, [&](std::stop_token cut) {
          return answer_of(
              context,
              fmt::format("{}/search/car/active?api_key={}&car_type=used&vin={}&rows=5", base,
                          api_key, vin),
              std::move(cut), stop);
        });
    if (active) {
      std::vector<std::string> urls;
      for (std::string& u : listing_photo_urls(*active)) {
        // Counts accepted addresses only, so one that is_public_https_url turns down does not use
        // up a photo place.
        if (urls.size() == kMaxPhotos) break;
        if (is_public_https_url(u)) urls.push_back(std::move(u));
      }
      const std::vector<std::string> bodies = download_photos(host, urls, limits_.photo, stop);
      if (!bodies.empty()) {
        try {
          // With a dispatch runtime present, the conversion is handed to run_blocking instead of
          // occupying the calling thread; without one it runs right here. `bodies` is captured by
          // reference and must outlive the task.
          record.photos = dispatch::current_runtime()
                              ? dispatch::run_blocking([&bodies] { return convert_photos(bodies); })
                              : convert_photos(bodies);
        } catch (const dispatch::BlockingTaskError&) {
          // Photos are an extra: if the blocking task fails, the card is shown without them.
          record.photos.clear();
        }
      }
    }

    std::string data = vehicle_json(record);
    return chat::ToolOutput::rich(summary_text(record), {inference::TextBlock{std::move(data)}},
                                  fitted_card(record));
  }

 private:
  // Reads the configured address, or the default when it is blank. Trailing slashes are removed
  // because the request URLs add their own. An address that is_secure_base_url refuses throws,
  // which ends the call instead of producing a tool text.
  static std::string base_url(connectors::ConnectorHost& host, std::stop_token stop) {
    const std::optional<std::string> stored =
        host.host_connected_value("marketcheck_base_url", stop);
    std::string base(stored ? json::trim_unicode(*stored) : std::string_view());
    if (base.empty()) base = std::string(connectors::kMarketCheckDefaultBaseUrl);
    // Kept for the error message, so the user sees the address with the slashes as configured.
    const std::string given = base;
    while (base.ends_with('/')) base.pop_back();
    if (!connectors::is_secure_base_url(base)) {
      throw connectors::MessageError(fmt::format(fmt::runtime(Texts::kBadBase), given));
    }
    return base;
  }

  LookupVinLimits limits_;
};

}  // namespace

// Drops hyphens and white space only: "ab-c 12" becomes "ABC12". Other characters stay in, so that
// is_vin_form refuses them instead of a wrong VIN being quietly repaired.
std::string normalize_vin(std::string_view vin) {
  const std::string upper = platform::unicode_upper(vin);
  std::string out;
  size_t pos = 0;
  while (pos < upper.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(upper, pos);
    if (cp == '-' || json::is_unicode_white_space(cp)) continue;
    out.append(upper, start, pos - start);
  }
  return out;
}

// Expects the output of normalize_vin, since lower-case letters are refused. The length is in
// bytes, and a non-ASCII character fails the letter test in any case.
bool is_vin_form(std::string_view vin) noexcept {
  if (vin.size() != 17) return false;
  for (const char c : vin) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q';
    if (!digit && !letter) return false;
  }
  return true;
}

// Sums value times weight over the 17 positions and takes the remainder by 11, with 10 written as
// X. Seventeen ones sum to 89, and 89 % 11 is 1, which matches their ninth character. Characters
// other than digits and capital letters count as 0, and a shorter text is summed as far as it
// goes.
char vin_check_character(std::string_view vin) noexcept {
  int sum = 0;
  for (size_t i = 0; i < 17 && i < vin.size(); ++i) {
    const char c = vin[i];
    const int value =
        c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'Z' ? kLetterValues[c - 'A'] : 0);
    sum += value * kWeights[i];
  }
  const int check = sum % 11;
  return check == 10 ? 'X' : static_cast<char>('0' + check);
}

// Skips leading white space, then needs a run of exactly five digits; whatever follows the run is
// ignored. " 30301-1234" gives "30301", while "303011234" is a run of nine and gives none.
std::optional<std::string> zip_code(std::string_view zip) {
  size_t pos = 0;
  while (pos < zip.size()) {
    size_t next = pos;
    // Decodes with a separate `next`, so `pos` stays on the first character that is not white
    // space.
    if (!json::is_unicode_white_space(json::next_code_point(zip, next))) break;
    pos = next;
  }
  size_t end = pos;
  while (end < zip.size() && zip[end] >= '0' && zip[end] <= '9') ++end;
  if (end - pos != 5) return std::nullopt;
  return std::string(zip.substr(pos, 5));
}

// The variant makes no difference to this tool; the default limits apply. make_lookup_vin_with
// lets a caller choose other time limits.
chat::ToolHandle make_lookup_vin(chat::ToolVariant) { return make_lookup_vin_with({}); }

chat::ToolHandle make_lookup_vin_with(LookupVinLimits limits) {
  return std::make_shared<LookupVin>(limits);
}

}  // namespace norva::banking_tools
