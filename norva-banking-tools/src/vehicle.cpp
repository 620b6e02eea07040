/*
 * Turns MarketCheck's JSON answers into a VehicleRecord and the record into a chat card. The parse
 * functions read loosely typed values through small rules, and a field that already has a value is
 * never overwritten, so the order in which answers are parsed decides which source wins. Photos
 * take a separate path: addresses are collected from the listings, tested one at a time, and the
 * downloaded bytes are re-encoded as small JPEG data URLs. The rendering half formats numbers and
 * leaves out what is absent. Missing or ill-typed input gives an absent value, not an error.
 */
#include "norva-banking-tools/src/vehicle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "norva-chat/src/widgets.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-quarn/src/vips.hpp"
#include "norva-url/src/url.hpp"

namespace norva::banking_tools {

namespace {

namespace vips = quarn::vips;

// ---- the value rules

std::optional<std::string> text_rule(const json::Value* v) {
  // Only JSON strings count. A number under a text key is treated as absent and not converted, so
  // fill goes on to its next key.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view t = json::trim_unicode(v->as_string()->view());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Accepts a JSON number or a string holding a decimal. Infinity and NaN are refused in both
// branches, and the formatting functions further down rely on that.
std::optional<double> number_rule(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) {
    const std::optional<double> d = forms::read_decimal(json::trim_unicode(v->as_string()->view()));
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
  }
  const std::optional<double> d = v->as_f64();
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// Cuts the fraction toward zero, so 28.9 gives 28 and the string "2019" gives 2019.
std::optional<int64_t> integer_rule(const json::Value* v) {
  const std::optional<double> d = number_rule(v);
  if (!d) return std::nullopt;
  const double t = std::trunc(*d);
  // As a double this constant rounds up to 2^63, the first value that no longer fits, so the test
  // needs >= and not >. Casting such a value without the clamp would be undefined behaviour.
  if (t >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

// The first of the keys that gives a value under `rule`, into `slot` when it is still absent.
template <class T, class Rule>
void fill(std::optional<T>& slot, const json::Value& from,
          std::initializer_list<std::string_view> keys, Rule rule) {
  // A filled slot is left alone, which lets callers run several sources over one record in order
  // of preference. Within one source, a key whose value the rule refuses does not stop the search:
  // a blank "body_type" still lets "body_style" supply the value.
  if (slot || !from.is_object()) return;
  for (const std::string_view k : keys) {
    if (std::optional<T> v = rule(from.find(k))) {
      slot = std::move(v);
      return;
    }
  }
}

// Null, a non-array and an empty array all give null, so lookups can be chained. The pointer
// refers into the parsed answer and is valid only as long as that is.
const json::Value* first_element(const json::Value* v) {
  const json::Value::Array* a = v != nullptr ? v->as_array() : nullptr;
  return a != nullptr && !a->empty() ? &(*a)[0] : nullptr;
}

// Absent parts take their separator with them: no city and state "TX" gives "TX", not ", TX".
std::string join_present(std::initializer_list<const std::optional<std::string>*> parts,
                         std::string_view separator) {
  std::string out;
  for (const std::optional<std::string>* p : parts) {
    if (!*p) continue;
    if (!out.empty()) out += separator;
    out += **p;
  }
  return out;
}

}  // namespace

void parse_vin_specs(const json::Value& answer, VehicleRecord& r) {
  // The order is the order of preference: the top level, then the first "USA" entry of the first
  // "generic" element, then "build", then "specifications". Each field is settled on its own, so
  // the year may come from the top level and the engine from "build".
  std::vector<const json::Value*> candidates{&answer};
  if (const json::Value* generic = first_element(answer.find("generic"))) {
    if (const json::Value* usa = first_element(generic->find("USA"))) candidates.push_back(usa);
  }
  for (const std::string_view k : {"build", "specifications"}) {
    if (const json::Value* v = answer.find(k)) candidates.push_back(v);
  }
  for (const json::Value* c : candidates) {
    fill(r.year, *c, {"year"}, integer_rule);
    fill(r.make, *c, {"make"}, text_rule);
    fill(r.model, *c, {"model"}, text_rule);
    fill(r.trim, *c, {"trim"}, text_rule);
    fill(r.body_type, *c, {"body_type", "body_style"}, text_rule);
    fill(r.engine, *c, {"engine"}, text_rule);
    fill(r.transmission, *c, {"transmission"}, text_rule);
    fill(r.drivetrain, *c, {"drivetrain", "drive_type"}, text_rule);
    fill(r.fuel_type, *c, {"fuel_type", "fuel"}, text_rule);
    fill(r.city_mpg, *c, {"city_mpg", "mpg_city"}, integer_rule);
    fill(r.highway_mpg, *c, {"highway_mpg", "mpg_highway"}, integer_rule);
    fill(r.horsepower, *c, {"horsepower", "engine_power"}, integer_rule);
  }
}

void parse_vin_valuation(const json::Value& answer, VehicleRecord& r) {
  fill(r.predicted_price, answer, {"predicted_price", "price"}, number_rule);
  if (const json::Value* range = answer.find("price_range")) {
    fill(r.price_low, *range, {"lower_bound", "low"}, number_rule);
    fill(r.price_high, *range, {"upper_bound", "high"}, number_rule);
  }
  // These only fill gaps. Parsed after parse_vin_specs, a differing make or model here changes
  // nothing; parsed before it, these values would win.
  if (const json::Value* specs = answer.find("specs")) {
    fill(r.year, *specs, {"year"}, integer_rule);
    fill(r.make, *specs, {"make"}, text_rule);
    fill(r.model, *specs, {"model"}, text_rule);
    fill(r.trim, *specs, {"trim"}, text_rule);
  }
}

// Accepts either a bare array or an object with a "listings" array; any other shape gives an empty
// result. Entries keep the order of the answer, and those past kMaxListings are ignored. An entry
// without a known field still yields an empty listing and counts toward the limit.
std::vector<VehicleListing> read_listing_entries(const json::Value& answer) {
  const json::Value::Array* entries = answer.as_array();
  if (entries == nullptr) {
    const json::Value* listings = answer.find("listings");
    entries = listings != nullptr ? listings->as_array() : nullptr;
  }
  std::vector<VehicleListing> out;
  if (entries == nullptr) return out;
  for (const json::Value& e : *entries) {
    if (out.size() == kMaxListings) break;
    VehicleListing l;
    std::optional<std::string> city;
    std::optional<std::string> state;
    fill(city, e, {"city"}, text_rule);
    fill(state, e, {"state"}, text_rule);
    if (city || state) l.location = join_present({&city, &state}, ", ");
    fill(l.price, e, {"price"}, number_rule);
    fill(l.miles, e, {"miles"}, number_rule);
    fill(l.dealer, e, {"dealer_name", "seller_name"}, text_rule);
    fill(l.listed_at, e, {"listed_at", "first_seen_at"}, text_rule);
    fill(l.source, e, {"data_source", "source"}, text_rule);
    out.push_back(std::move(l));
  }
  return out;
}

// Absent fields are left out of the object and not written as null, so a listing with only a price
// becomes an object with one key.
void write_vehicle_listing(std::string& out, const VehicleListing& l) {
  json::Writer w(out);
  w.begin_object();
  const auto number = [&](std::string_view key, const std::optional<double>& v) {
    if (!v) return;
    w.key(key);
    w.number_text(json_number(*v));
  };
  const auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    w.key(key);
    w.string_value(*v);
  };
  number("price", l.price);
  number("miles", l.miles);
  text("dealer", l.dealer);
  text("location", l.location);
  text("listedAt", l.listed_at);
  text("source", l.source);
  w.end_object();
}

std::vector<std::string> listing_photo_urls(const json::Value& answer) {
  std::vector<std::string> out;
  const json::Value* listings = answer.find("listings");
  if (listings == nullptr || !listings->is_array()) return out;
  for (const json::Value& listing : *listings->as_array()) {
    const json::Value* media = listing.find("media");
    const json::Value* links = media != nullptr ? media->find("photo_links_cached") : nullptr;
    if (links == nullptr || !links->is_array()) continue;
    for (const json::Value& link : *links->as_array()) {
      const json::String* s = link.as_string();
      if (s == nullptr || s->empty()) continue;
      // Drops repeats while keeping the first position, since several listings may share a
      // picture. The strings are not checked as addresses here; that is the task of
      // is_public_https_url.
      if (std::find(out.begin(), out.end(), s->view()) == out.end()) out.push_back(s->str());
    }
  }
  return out;
}

// Judges the address by its text alone and resolves no name. It demands https, no user name or
// password, and a host that is a domain name with a dot inside it.
bool is_public_https_url(std::string_view address) {
  const std::optional<url::Url> u = url::parse(address);
  if (!u || u->scheme != "https") return false;
  if (!u->username.empty() || !u->password.empty()) return false;
  // An address literal reaches whatever machine it names: refused, whatever its range.
  if (!u->host || u->host->type != url::HostType::Domain) return false;
  // Case and trailing dots are removed before the name tests. "Printer.LOCAL." becomes
  // "printer.local" and is refused, and "localhost." would otherwise pass the dot test below.
  std::string host = u->host->text;
  for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  while (host.ends_with('.')) host.pop_back();
  if (host.find('.') == std::string::npos) return false;
  for (const std::string_view end : {".localhost", ".local", ".internal"}) {
    if (host.ends_with(end)) return false;
  }
  return true;
}

// Checks run from cheap to costly: byte count, file signature, then the sides from the header, and
// only then the pixels. Any refusal or failure gives none, so one bad picture costs only itself.
std::optional<std::string> photo_data_url(std::span<const uint8_t> bytes) {
  if (bytes.size() > kPhotoByteLimit) return std::nullopt;
  const std::optional<quarn::ImageFormat> format = quarn::sniff_image_format(bytes);
  if (!format) return std::nullopt;
  try {
    quarn::ensure_vips();
    const vips::Api& api = vips::api();
    // Opens the same bytes anew on each call, and `shrink` affects JPEG only. For GIF and WebP
    // just the first frame is loaded, so an animation becomes a still picture.
    const auto open = [&](int shrink) {
      constexpr auto kFatal = VIPS_FAIL_ON_ERROR;
      constexpr auto kSequential = VIPS_ACCESS_SEQUENTIAL;
      switch (*format) {
        case quarn::ImageFormat::Png:
          return vips::Image::load(api.pngload_buffer, bytes, "fail_on", kFatal, "access",
                                   kSequential);
        case quarn::ImageFormat::Jpeg:
          return vips::Image::load(api.jpegload_buffer, bytes, "fail_on", kFatal, "access",
                                   kSequential, "shrink", shrink);
        case quarn::ImageFormat::Gif:
          return vips::Image::load(api.gifload_buffer, bytes, "fail_on", kFatal, "access",
                                   kSequential, "page", 0, "n", 1);
        case quarn::ImageFormat::WebP: break;
      }
      return vips::Image::load(api.webpload_buffer, bytes, "fail_on", kFatal, "access", kSequential,
                               "page", 0, "n", 1);
    };
    // The header only: nothing is decoded before the sides and the buffer pass.
    vips::Image image = open(1);
    const int width = image.width();
    const int height = image.height();
    // Widened to 64 bits before multiplying, because the product of two int sides can overflow an
    // int.
    const uint64_t declared = uint64_t(width) * uint64_t(height) * uint64_t(image.bands()) *
                              api.format_sizeof(image.format());
    if (width <= 0 || height <= 0 || width > kPhotoSideLimit || height > kPhotoSideLimit ||
        declared > kPhotoDecodedLimit) {
      return std::nullopt;
    }
    int target_w = width;
    int target_h = height;
    if (width > kPhotoWidth) {
      target_w = kPhotoWidth;
      // The height follows the width in proportion but never reaches zero: a picture ten times
      // kPhotoWidth wide and 4 high gives 0.4, which rounds to 0 and is raised to 1.
      target_h = std::max(1, static_cast<int>(std::lround(double(height) * kPhotoWidth / width)));
      // A JPEG shrinks in its decoder by a power of two while it stays at least as wide as the
      // target; Lanczos3 takes it the rest of the way.
      if (*format == quarn::ImageFormat::Jpeg) {
        // The largest factor that fits is taken. At five times kPhotoWidth, 8 would leave 0.625 of
        // the target width and is passed over, while 4 leaves 1.25 and is used.
        for (const int shrink : {8, 4, 2}) {
          if (width / shrink >= kPhotoWidth) {
            image = open(shrink);
            break;
          }
        }
      }
    }
    // Greyscale and other colour spaces become sRGB first, because the band extraction further
    // down needs three colour bands to take.
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() < 3)
      image = image.apply(api.colourspace, VIPS_INTERPRETATION_sRGB);
    // With "shift", 16-bit samples keep their high bits. A plain cast would clip every value above
    // 255 to white.
    if (image.format() != VIPS_FORMAT_UCHAR)
      image = image.apply(api.cast, VIPS_FORMAT_UCHAR, "shift", TRUE);
    // Drops what follows the three colour bands, such as alpha, without blending it against a
    // background.
    if (image.bands() > 3) image = image.apply(api.extract_band, 0, "n", 3);
    if (image.width() != target_w || image.height() != target_h) {
      image = image.apply(api.resize, double(target_w) / image.width(), "vscale",
                          double(target_h) / image.height(), "kernel", VIPS_KERNEL_LANCZOS3);
      // The resize rounds its own output size and can miss the target by a pixel. The embed sets
      // the exact size, copying edge pixels into any gap.
      if (image.width() != target_w || image.height() != target_h) {
        image = image.apply(api.embed, 0, 0, target_w, target_h, "extend", VIPS_EXTEND_COPY);
      }
    }
    // libvips computes on demand, so much of the decoding happens only during this encode. It has
    // to stay inside the try for a damaged picture to end as none.
    const std::vector<uint8_t> jpeg = image.jpeg(kPhotoJpegQuality);
    return "data:image/jpeg;base64," + crypto::base64_encode(jpeg);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Values beyond the int64_t range are
// clamped, but NaN passes both tests, so callers must hand in a real number.
int64_t round_whole(double x) {
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string json_number(double value) {
  // Below 2^53 a whole double converts exactly, so 15000.0 is written as "15000" without point or
  // exponent. Everything else takes the shortest text that reads back as the same double, such as
  // "0.1". Infinity and NaN have no JSON form and must not reach this function.
  if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string group_thousands(int64_t n) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit the signed type.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three. For 1234567 that is at index
    // 1 (six left) and index 4 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Cents are rounded away: 12499.5 becomes "$12,500".
std::string format_dollars(double amount) { return "$" + group_thousands(round_whole(amount)); }

// Any of year, make and model is enough for a title; the VIN stands in only when all three are
// absent.
std::string vehicle_title(const VehicleRecord& r) {
  const std::optional<std::string> year =
      r.year ? std::optional<std::string>(std::to_string(*r.year)) : std::nullopt;
  std::string title = join_present({&year, &r.make, &r.model}, " ");
  return title.empty() ? "VIN " + r.vin : title;
}

chat::RecordCardRow listing_row(const VehicleListing& l) {
  chat::RecordCardRow row;
  row.label = l.price ? format_dollars(*l.price) : "No price";
  if (l.miles) row.label += " \u00b7 " + group_thousands(round_whole(*l.miles)) + " mi";
  // Ten characters hold the date part of an ISO 8601 timestamp, so the time of day is cut off.
  if (l.listed_at) row.value = std::string(json::first_chars(*l.listed_at, 10));
  std::string detail = join_present({&l.dealer, &l.location}, " \u00b7 ");
  // The data source is shown only when neither dealer nor location is known.
  if (detail.empty() && l.source) detail = *l.source;
  if (!detail.empty()) row.detail = std::move(detail);
  return row;
}

// `photos` is an upper limit on the pictures shown, taken from the front of r.photos. The record
// is not changed, so a caller can render it again with a smaller count to get a smaller card.
chat::ChatWidget render_vehicle_card(const VehicleRecord& r, size_t photos) {
  chat::RecordCardSpec spec;
  spec.title = vehicle_title(r);
  if (std::string subtitle = join_present({&r.trim, &r.body_type}, " \u00b7 "); !subtitle.empty())
    spec.subtitle = std::move(subtitle);
  if (r.predicted_price) {
    chat::RecordCardFigure figure{"Estimated market value", format_dollars(*r.predicted_price),
                                  std::nullopt};
    // The range appears only with both bounds present, and only beneath a predicted price.
    if (r.price_low && r.price_high) {
      figure.note = fmt::format("Low {} \u00b7 High {}", format_dollars(*r.price_low),
                                format_dollars(*r.price_high));
    }
    spec.figure = std::move(figure);
  }
  const auto field = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value && !json::is_blank(*value)) spec.fields.emplace_back(label, *value);
  };
  field("Engine", r.engine);
  if (r.horsepower) spec.fields.emplace_back("Horsepower", fmt::format("{} hp", *r.horsepower));
  field("Transmission", r.transmission);
  field("Drivetrain", r.drivetrain);
  field("Fuel", r.fuel_type);
  if (r.city_mpg || r.highway_mpg) {
    const auto figure = [](const std::optional<int64_t>& v) {
      // A missing half shows as a dash, as in "28 city / — hwy"; with both missing the row is left
      // out.
      return v ? std::to_string(*v) : std::string("\u2014");
    };
    spec.fields.emplace_back(
        "MPG", fmt::format("{} city / {} hwy", figure(r.city_mpg), figure(r.highway_mpg)));
  }
  spec.fields.emplace_back("VIN", r.vin);
  // The note explaining a missing valuation is used only when there is no price, so it never
  // appears beside an estimate.
  if (r.predicted_price) {
    spec.footnote = "Estimate from MarketCheck market data \u2014 not an appraisal.";
  } else if (r.valuation_note) {
    spec.footnote = r.valuation_note;
  }
  const std::string alt = vehicle_title(r);
  for (size_t i = 0; i < std::min(photos, r.photos.size()); ++i) {
    spec.images.push_back(chat::RecordCardImage{r.photos[i], alt});
  }
  if (r.listings && !r.listings->empty()) {
    chat::RecordCardList list{"Listing history", {}};
    // Shows at most five listings, the first ones in the record's order; nothing is sorted here.
    for (size_t i = 0; i < std::min<size_t>(5, r.listings->size()); ++i) {
      list.rows.push_back(listing_row((*r.listings)[i]));
    }
    spec.list = std::move(list);
  }
  return chat::record_card_widget(spec);
}

}  // namespace norva::banking_tools
