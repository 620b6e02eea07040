// `lookup_vin`'s picture of a vehicle: the record, the readers that build it out of the
// vehicle-data service's answers (decoded specifications, price prediction, listing history),
// which listing photos are picked and how they are converted, how numbers are printed, and the
// "record-card" card that shows it all.
//
// The answers are outside data: every reader takes only the members named here, by the value
// rules below, and ignores everything else. Photos are untrusted bytes: their size and declared
// pixel buffer are checked before any pixel is decoded.
//
// Pure functions, any thread; photo_data_url is CPU work that callers run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/records.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::banking_tools {

struct VehicleListing {
  std::optional<double> price;
  std::optional<double> miles;
  std::optional<std::string> dealer;
  std::optional<std::string> location;
  std::optional<std::string> listed_at;
  std::optional<std::string> source;
};

// One vehicle; every member but the VIN starts absent, and each reader sets only members that
// are still absent (the first answer that supplies a member wins).
struct VehicleRecord {
  std::string vin;
  std::optional<int64_t> year;
  std::optional<std::string> make, model, trim;
  std::optional<std::string> body_type, engine, transmission, drivetrain, fuel_type;
  std::optional<int64_t> city_mpg, highway_mpg, horsepower;
  std::optional<double> predicted_price, price_low, price_high;
  std::optional<std::string> valuation_note;
  std::vector<std::string> photos;                      // "data:image/jpeg;base64,..." texts
  std::optional<std::vector<VehicleListing>> listings;  // set when the history answered
};

inline constexpr size_t kMaxListings = 10;
inline constexpr size_t kPhotoByteLimit = 8'388'608;
inline constexpr int kPhotoSideLimit = 8192;
inline constexpr uint64_t kPhotoDecodedLimit = 100'663'296;
inline constexpr int kPhotoWidth = 400;
inline constexpr int kPhotoJpegQuality = 55;

void parse_vin_specs(const json::Value& answer, VehicleRecord& record);
void parse_vin_valuation(const json::Value& answer, VehicleRecord& record);
// At most kMaxListings entries, in order.
std::vector<VehicleListing> read_listing_entries(const json::Value& answer);
// {"price", "miles", "dealer", "location", "listedAt", "source"} in this order, present ones only.
void write_vehicle_listing(std::string& out, const VehicleListing& listing);
// The cached photo addresses of the active listings, in order, without repeats.
std::vector<std::string> listing_photo_urls(const json::Value& answer);

// An https address without user information whose host is a name (not an IP literal) holding a
// dot and not ending in ".localhost", ".local" or ".internal" (compared lower-cased, trailing
// dots removed).
bool is_public_https_url(std::string_view address);

// The photo scaled to at most kPhotoWidth pixels wide (Lanczos3) as a JPEG data address; none
// for bytes over kPhotoByteLimit, an unknown format, a side over kPhotoSideLimit, a declared
// pixel buffer over kPhotoDecodedLimit, or any decoder or encoder error.
std::optional<std::string> photo_data_url(std::span<const uint8_t> bytes);

// The nearest whole number, halves away from zero, within the range of a 64-bit integer.
int64_t round_whole(double x);
// A figure as JSON number text: a whole number without a fraction (21000), any other in the
// shortest form that reads back the same (23456.6), as the answers write them.
std::string json_number(double value);

std::string group_thousands(int64_t n);
// "$" and the amount rounded to whole dollars (halves away from zero), in comma groups.
std::string format_dollars(double amount);
// Year, make and model, else "VIN {}".
std::string vehicle_title(const VehicleRecord& record);
chat::RecordCardRow listing_row(const VehicleListing& listing);
// The vehicle card with the record's first `photos` photos.
chat::ChatWidget render_vehicle_card(const VehicleRecord& record, size_t photos);

}  // namespace norva::banking_tools
