/*
 * Turns loosely typed input of the chat tools, such as JSON members, timestamps and file names,
 * into checked values or short display lines. Input that does not fit is mostly skipped or comes
 * back as an empty optional, so callers test the result. Limits on text length count code points,
 * not bytes, by stepping through the UTF-8 text with the JSON library. The time window check rests
 * on the RFC 3339 parser, and the account number reader on the exponent and letter tests. No state
 * is kept between calls.
 */
#include "norva-chat/src/context/tool_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "norva-inference/src/money_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::chat {

namespace {

struct CheckedOption {
  std::string_view key;
  std::span<const std::string_view> allowed;
};

constexpr std::string_view kQualities[] = {"low", "medium", "auto"};
constexpr std::string_view kResolutions[] = {"1k", "2k"};
constexpr std::string_view kAspectRatios[] = {"auto", "1:1",  "16:9", "9:16", "4:3",    "3:4",
                                              "3:2",  "2:3",  "2:1",  "1:2",  "19.5:9", "9:19.5",
                                              "20:9", "9:20", "21:9", "5:2"};
// The spans refer to the constant arrays above, so a value added there is accepted without a
// change here.
constexpr CheckedOption kCheckedOptions[] = {
    {"quality", kQualities}, {"resolution", kResolutions}, {"aspect_ratio", kAspectRatios}};

// A missing member, a non-string and a blank string all give none, which lets the caller fall back
// to its other source in each case.
std::optional<std::string> option_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view text = json::trim_unicode(v->as_string()->view());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The match is exact and case-sensitive: for "resolution", "2k" passes and "2K" does not. A key
// without a list passes with any text.
bool allowed_option(std::string_view key, std::string_view text) {
  for (const CheckedOption& option : kCheckedOptions) {
    if (option.key == key) {
      return std::find(option.allowed.begin(), option.allowed.end(), text) != option.allowed.end();
    }
  }
  return true;
}

bool is_control(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Control characters removed; at most 80 characters, with "…" after a cut.
std::string cleaned_label(std::string_view text) {
  constexpr size_t kMax = 80;
  std::string out;
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const uint32_t cp = json::next_code_point(text, pos);
    // Skipped before the limit is tested, so control characters neither count towards the 80 nor
    // cause a cut when they trail the text.
    if (is_control(cp)) continue;
    // Reached only when an 81st printable character turns up; a label of exactly 80 stays whole,
    // and a cut one has 81 with the ellipsis.
    if (count == kMax) return out + "…";
    json::append_utf8(out, cp);
    ++count;
  }
  return out;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) json::next_code_point(text, pos);
  return count;
}

// ---- RFC 3339

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  // Checked before any character is read, so callers may pass a position near or past the end.
  // `out` is meaningful only when the result is true.
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The size test must come before the fixed positions are indexed. Twenty characters is the
  // shortest full form, "2025-01-31T09:30:00Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  // The calendar check refuses dates such as 30 February. Second 60 is let through for leap
  // seconds, and the final sum carries it into the next minute.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t at = 19;
  nanoseconds fraction{0};
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t start = at;
    // Nanoseconds that one unit of the first decimal is worth: ".125" adds 100, 20 and 5 million.
    // After nine digits the scale is 0, so further digits are read but add nothing.
    int64_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      fraction += nanoseconds((s[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  minutes offset{0};
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = minutes((s[at] == '-' ? -1 : 1) * (oh * 60 + om));
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  // The offset is subtracted to get UTC: 09:30 at +01:00 becomes 08:30.
  return sys_days(date) + hours(h) + minutes(mi) + seconds(sec) + fraction - offset;
}

namespace {

// The float grammar of a spreadsheet's long numbers: a sign, digits, a fraction, an exponent.
bool is_exponent_number(std::string_view s) {
  size_t i = 0;
  // Moves `i` past a run of digits and returns its length, which may be 0.
  auto run = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = run();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += run();
  }
  // At least one digit must stand before the exponent, on either side of the point: "1.2E+10" and
  // ".5e3" qualify, "e5" does not.
  if (mantissa == 0 || i >= s.size() || (s[i] != 'e' && s[i] != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return run() > 0 && i == s.size();
}

bool has_letter(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const uint32_t cp = json::next_code_point(text, pos);
    // Setting bit 0x20 folds ASCII capitals onto small letters, so one range covers both cases;
    // other code points go to the Unicode test.
    if (cp < 0x80 ? ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') : starlark::is_alpha(cp)) {
      return true;
    }
  }
  return false;
}

std::string plural(uint64_t n, std::string_view noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> resolve_image_option(std::string_view key, bool prefer_first,
                                                const json::Value& first,
                                                const json::Value& second) {
  auto from_first = [&] { return option_text(first, key); };
  auto from_second = [&]() -> std::optional<std::string> {
    std::optional<std::string> text = option_text(second, key);
    // A value outside the list counts as absent, so a "quality" of "high" here gives way to
    // `first` rather than failing.
    if (text && !allowed_option(key, *text)) return std::nullopt;
    return text;
  };
  std::optional<std::string> taken = prefer_first ? from_first() : from_second();
  if (!taken) taken = prefer_first ? from_second() : from_first();
  return taken;
}

std::vector<std::string> offer_products(const std::vector<json::Value>& offers) {
  std::vector<std::string> out;
  for (const json::Value& offer : offers) {
    const json::Value* product = offer.is_object() ? offer.find("product") : nullptr;
    if (product != nullptr && product->is_string()) out.push_back(product->as_string()->str());
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> first_product_choice(
    const std::vector<std::pair<std::string, std::string>>& entries,
    const std::vector<std::string>& used_keys) {
  for (const auto& [key, label] : entries) {
    // Comparing the key with its trimmed form detects outer white space. Such a key is passed
    // over, not repaired, so the returned key is always exactly one from `entries`.
    if (key.empty() || json::trim_unicode(key) != key || key == "none" || char_count(key) > 64 ||
        std::find(used_keys.begin(), used_keys.end(), key) != used_keys.end()) {
      continue;
    }
    std::string shown = cleaned_label(label);
    // Tested after cleaning, so a label made only of control characters also falls back to the
    // key.
    if (json::is_blank(shown)) shown = cleaned_label(key);
    return std::pair(key, std::move(shown));
  }
  return std::nullopt;
}

bool within_window(std::string_view timestamp, const std::optional<WindowBound>& after,
                   const std::optional<WindowBound>& before, std::chrono::minutes offset) {
  using namespace std::chrono;
  // Comes before parsing, so without bounds even an unreadable timestamp passes.
  if (!after && !before) return true;
  const auto instant = parse_rfc3339(timestamp);
  if (!instant) return false;
  const auto local = *instant + offset;  // local date and time, counted like UTC
  // Rounds down, not towards zero, which keeps times before 1970 on the right day.
  const sys_days local_day = floor<days>(local);
  // <0: the local value lies before the bound, 0: on it, >0: after it.
  auto compare = [&](const WindowBound& bound) -> int {
    if (const auto* date = std::get_if<year_month_day>(&bound)) {
      // A date bound covers its whole local day. With an offset of 60 minutes,
      // 2025-01-31T23:30:00Z is 00:30 on 1 February, and so lies after a bound of 31 January.
      const sys_days d(*date);
      return local_day < d ? -1 : (local_day > d ? 1 : 0);
    }
    const auto& at = std::get<LocalDateTime>(bound);
    const auto b = sys_days(at.date) + at.time_of_day;
    return local < b ? -1 : (local > b ? 1 : 0);
  };
  if (after && compare(*after) < 0) return false;
  if (before && compare(*before) > 0) return false;
  return true;
}

std::string deposit_summary_line(const json::Value& record) {
  uint64_t count = 0;
  // Stays empty when nothing is pending, which leaves the amount in brackets out of the line
  // instead of showing a zero.
  std::optional<double> total;
  const json::Value* pending = record.find("Pending");
  if (pending != nullptr && pending->is_array() && !pending->as_array()->empty()) {
    // Counts all array items, even those without a numeric "Amount"; these add nothing to the
    // total.
    count = pending->as_array()->size();
    total = 0.0;
    for (const json::Value& item : *pending->as_array()) {
      const json::Value* amount = item.is_object() ? item.find("Amount") : nullptr;
      if (amount != nullptr && amount->is_number()) *total += amount->as_f64().value_or(0.0);
    }
  }
  std::string line = plural(count, "pending ACH item");
  if (total) line += fmt::format(" ({})", inference::money_text(*total));

  std::vector<std::string> names;
  const json::Value* depositors = record.find("Depositors");
  if (depositors != nullptr && depositors->is_array()) {
    for (const json::Value& d : *depositors->as_array()) {
      const json::Value* name = d.is_object() ? d.find("CompanyName") : nullptr;
      if (name != nullptr && name->is_string()) names.push_back(name->as_string()->str());
    }
  }
  // The count is of names found, so a depositor without a "CompanyName" string is not included.
  line += "; " + plural(names.size(), "deposit source");
  if (!names.empty()) line += fmt::format(": {}", fmt::join(names, ", "));
  return line;
}

json::Value default_los_setup() {
  json::Value::Object o;
  o.insert_or_assign("provider", "staff");
  return json::Value(std::move(o));
}

std::optional<std::string> normalize_account_number(std::string_view text) {
  text = json::trim_unicode(text);
  const size_t point = text.find('.');
  // Without this cut "12345.00" would end as 1234500. Decimals that are not all zero stay, so
  // "12345.10" yields 1234510.
  if (point != std::string_view::npos && point + 1 < text.size() &&
      text.find_first_not_of('0', point + 1) == std::string_view::npos) {
    text = text.substr(0, point);
  }
  // Must run before the letter test, where the "e" would count as a letter and "1.2E+10" would
  // yield 1.
  if (text.find_first_of("eE") != std::string_view::npos && is_exponent_number(text)) {
    return std::nullopt;
  }
  std::string kept;
  if (has_letter(text)) {
    for (char c : text) {
      // Stops at the first non-digit: "00123-45 Smith" gives 00123, then 123, while "Smith 123"
      // gives none. Without letters, "00123-45" gives 12345.
      if (c < '0' || c > '9') break;
      kept.push_back(c);
    }
  } else {
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [](char c) { return c >= '0' && c <= '9'; });
  }
  const size_t first = kept.find_first_not_of('0');
  // Covers both no digits at all and nothing but zeros.
  if (first == std::string::npos) return std::nullopt;
  return kept.substr(first);
}

}  // namespace norva::chat
