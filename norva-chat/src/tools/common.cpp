/*
 * Converts text on both sides of a tool call: arguments, rule texts and search words are read out
 * of the input, and money, labels, cards and pages are built for the result. Cards are assembled
 * from the inside out: rows escape their text, sections join finished rows, and a page inserts its
 * body as markup, so each text is escaped once, where it enters. The character filters share one
 * loop that decodes code points but copies the original bytes. Lengths are measured in characters
 * before anything is cut, so a cut never splits a UTF-8 sequence.
 */
#include "norva-chat/src/tools/common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/markup_text.hpp"

namespace norva::chat {

namespace {

bool is_control(uint32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The invisible characters dropped from names, as inclusive ranges.
constexpr std::array<std::pair<uint32_t, uint32_t>, 17> kInvisible = {{
    {0x00AD, 0x00AD},
    {0x034F, 0x034F},
    {0x061C, 0x061C},
    {0x115F, 0x1160},
    {0x180E, 0x180E},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x2060, 0x2069},
    {0x2800, 0x2800},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},
    {0xFFF9, 0xFFFB},
    {0xE0000, 0xE01EF},
    {0x0000, 0x001F},
    {0x007F, 0x009F},
}};

// The last two ranges cover what is_control accepts, so this filter drops everything that
// strip_control_chars does. The scan is linear, so the table need not be sorted.
bool is_invisible(uint32_t cp) noexcept {
  return std::any_of(kInvisible.begin(), kInvisible.end(),
                     [cp](const auto& range) { return cp >= range.first && cp <= range.second; });
}

// The text without the characters `drop` names; the others keep their bytes.
template <class Drop>
std::string without_chars(std::string_view text, Drop drop) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    // Moves pos past the decoded character, so start to pos spans exactly its bytes, and the loop
    // advances even when the character is dropped.
    const uint32_t cp = json::next_code_point(text, pos);
    if (!drop(cp)) out.append(text.substr(start, pos - start));
  }
  return out;
}

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::string_view kRowStyle =
    "display:flex;justify-content:space-between;gap:16px;padding:7px 0;"
    "border-top:1px solid #f0f0f0;font-size:13px;";
constexpr std::string_view kRowLabelStyle = "color:#8e8e93;";
constexpr std::string_view kRowValueStyle = "color:#1a1c1f;font-weight:500;text-align:right;";
constexpr std::string_view kSectionStyle = "padding:12px 16px 4px;";
constexpr std::string_view kSectionHeadingStyle =
    "font-size:11px;font-weight:700;letter-spacing:.06em;text-transform:uppercase;"
    "color:#8e8e93;";
// The font name stands in single quotes because the style is placed inside a double-quoted
// attribute.
constexpr std::string_view kBodyStyle =
    "margin:0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;"
    "background:#f5f5f5;padding:16px;color:#1a1c1f;";
constexpr std::string_view kCardStyle =
    "margin:0 auto;border:1px solid #e5e5e5;border-radius:14px;overflow:hidden;background:#fff;";
constexpr std::string_view kHeaderStyle =
    "background:linear-gradient(135deg,#1e3a5f,#2563eb);color:#fff;padding:16px 18px;";
constexpr std::string_view kTitleStyle = "font-size:18px;font-weight:700;";
constexpr std::string_view kSubtitleStyle = "font-size:12px;opacity:.75;margin-top:2px;";

constexpr std::array<std::string_view, 18> kSearchStopWords = {
    "a",   "an",  "of",  "on",  "to",   "or",    "no",     "me",     "my",
    "the", "for", "and", "our", "loan", "loans", "number", "please", "account",
};

}  // namespace

std::optional<std::string> arg_text(const json::Value& input, std::string_view key) {
  const json::Value* member = input.find(key);
  if (!member) return std::nullopt;
  if (const json::String* s = member->as_string()) {
    const std::string_view trimmed = json::trim_unicode(*s);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  // Booleans, null, arrays and objects end here; only numbers go on.
  if (!member->is_number()) return std::nullopt;
  // Integers return before the conversion to double below, which would round large ids:
  // 9007199254740993 would become 9007199254740992.
  if (member->as_u64() || member->as_i64()) return member->number_text();
  // A fraction or exponent form in its shortest round-trip text.
  if (const std::optional<double> f = member->as_f64()) return json::Value(*f).number_text();
  return member->number_text();
}

std::string escape_html(std::string_view text) { return platform::escape_markup(text); }

std::string format_money(double amount) {
  std::string fixed;
  if (std::isnan(amount)) {
    fixed = "NaN";
  } else if (std::isinf(amount)) {
    fixed = "inf";
  } else {
    // The sign is taken off here so that the grouping below counts digits alone; it comes back
    // from the amount itself.
    fixed = fmt::format("{:.2f}", std::fabs(amount));
  }
  const size_t dot = fixed.find('.');
  const std::string_view whole =
      dot == std::string::npos ? std::string_view(fixed) : std::string_view(fixed).substr(0, dot);
  const std::string_view fraction =
      dot == std::string::npos ? std::string_view("00") : std::string_view(fixed).substr(dot + 1);
  // Tests the unrounded amount, so -0.001 keeps its minus sign although its digits are 0.00.
  // Negative zero and NaN do not compare below zero and get none.
  std::string out = amount < 0 ? "-$" : "$";
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the characters left are a multiple of three: in "1234" that is at i =
    // 1, giving "1,234". The i > 0 test prevents a leading comma in "123".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  out += '.';
  out.append(fraction);
  return out;
}

std::string clip_list(const std::vector<std::string>& names) {
  std::string out;
  const size_t shown = std::min<size_t>(names.size(), 20);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  // With 23 names, 20 are listed and the text ends in ", … and 3 more".
  if (names.size() > shown) out += fmt::format(", … and {} more", names.size() - shown);
  return out;
}

std::string card_row(std::string_view label, std::string_view value) {
  return fmt::format(
      R"(<div style="{}"><span style="{}">{}</span><span style="{}">{}</span></div>)", kRowStyle,
      kRowLabelStyle, escape_html(label), kRowValueStyle, escape_html(value));
}

std::string card_section(std::string_view heading, const std::vector<std::string>& rows) {
  if (rows.empty()) return {};
  std::string out = fmt::format(R"(<div style="{}"><div style="{}">{}</div>)", kSectionStyle,
                                kSectionHeadingStyle, escape_html(heading));
  // Rows are appended unescaped because they are already markup; a caller must pass the output of
  // card_row or markup escaped in the same way.
  for (const std::string& row : rows) out += row;
  out += "</div>";
  return out;
}

std::string card_page(std::string_view title, std::string_view subtitle, std::string_view body) {
  return card_page(title, title, subtitle, body, 680);
}

std::string card_page(std::string_view title, std::string_view heading, std::string_view subtitle,
                      std::string_view body, unsigned max_width) {
  // Arguments fill the placeholders by position, so a change to the markup must keep both in step.
  // The body goes in unescaped.
  return fmt::format(
      R"(<!doctype html><html><head><meta charset="utf-8"><title>{}</title></head>)"
      R"(<body style="{}"><div style="max-width:{}px;{}"><div style="{}">)"
      R"(<div style="{}">{}</div><div style="{}">{}</div></div>{}</div></body></html>)",
      escape_html(title), kBodyStyle, max_width, kCardStyle, kHeaderStyle, kTitleStyle,
      escape_html(heading), kSubtitleStyle, escape_html(subtitle), body);
}

std::string digits_only(std::string_view text) {
  std::string out;
  // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character falls in the ASCII
  // digit range.
  for (const char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string strip_control_chars(std::string_view text) { return without_chars(text, is_control); }

std::string strip_invisible_chars(std::string_view text) {
  return without_chars(text, is_invisible);
}

std::string clip_label(std::string_view text) {
  // Control characters go first so that they do not count towards the 80. A clipped label is 81
  // characters long with its ellipsis.
  std::string clean = strip_control_chars(text);
  if (json::char_count(clean) <= 80) return clean;
  return std::string(json::first_chars(clean, 80)) + "…";
}

TextPage page_lines(std::string_view text, uint64_t offset, std::optional<uint64_t> limit,
                    size_t cap) {
  offset = std::max<uint64_t>(offset, 1);
  std::vector<std::string_view> lines = json::split_lines(text);
  // Drops the empty piece that follows a final line break, or that stands for an empty text:
  // "a\nb\n" counts as two lines and "" as none.
  if (text.empty() || text.back() == '\n') lines.pop_back();
  const uint64_t total = lines.size();
  // Offset 1 is accepted even for an empty text, which then gives an empty page and footer instead
  // of the past-the-end note.
  if (offset > std::max<uint64_t>(total, 1)) {
    return {"",
            fmt::format("[offset {} is past the end — the content is {} line(s)]", offset, total)};
  }
  if (total == 0) return {};

  std::string page;
  // The 1-based number of the last line shown, which is also the 0-based index of the line after
  // it; the loop relies on this when it reads lines[last].
  uint64_t last = offset;
  bool cut = false;
  bool capped = false;
  size_t cut_rest = 0;
  const std::string_view first = lines[offset - 1];
  const size_t first_chars = json::char_count(first);
  // A first line wider than the cap is shown in part, because leaving it out would give an empty
  // page whose continuation never gets past that line.
  if (first_chars > cap) {
    page = json::first_chars(first, cap);
    cut = true;
    cut_rest = first_chars - cap;
  } else {
    page = first;
    size_t chars = first_chars;
    uint64_t shown = 1;
    // The first line is on the page before the limit is tested, so a limit of 0 still shows one
    // line.
    while (last < total && !(limit && shown >= *limit)) {
      const std::string_view next = lines[last];
      const size_t next_chars = json::char_count(next);
      // The 1 is the joining line break. With a cap of 10 and lines of 4, 5 and 3 characters, the
      // second fits exactly (4 + 1 + 5) and the third does not, so the footer says to continue
      // with offset=3.
      if (chars + 1 + next_chars > cap) {
        capped = true;
        break;
      }
      page += '\n';
      page += next;
      chars += 1 + next_chars;
      ++last;
      ++shown;
    }
  }
  // Returns the original text because the joined page lacks its final line break. The cut test
  // matters for a text of one overlong line, where last equals total too.
  if (!cut && offset == 1 && last == total) return {std::string(text), ""};

  std::string footer = fmt::format("\n\n[lines {}–{} of {}", offset, last, total);
  if (cut || capped) footer += fmt::format(" ({}-character cap)", cap);
  if (cut) {
    footer += fmt::format(
        "; line {} is wider than the cap — {} more characters on it are not reachable by offset",
        offset, cut_rest);
  }
  // A cut last line gets neither note: no later line is left to continue with, yet its content was
  // not shown to the end.
  if (last < total) {
    footer += fmt::format("; continue with offset={}", last + 1);
  } else if (!cut) {
    footer += "; end of content";
  }
  footer += "]";
  return {std::move(page), std::move(footer)};
}

std::string to_pretty_json(const json::Value& value) { return json::to_pretty_string(value); }

bool is_search_stop_word(std::string_view word) noexcept {
  return std::find(kSearchStopWords.begin(), kSearchStopWords.end(), word) !=
         kSearchStopWords.end();
}

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  // Runs one step past the end so that a word closing the text is also collected. "the smith loan
  // 12-b" gives "smith", "12" and "b".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_ascii_alnum(text[i])) continue;
    const std::string_view piece = text.substr(start, i - start);
    if (!piece.empty() && !is_search_stop_word(piece)) words.emplace_back(piece);
    start = i + 1;
  }
  return words;
}

std::optional<std::string> rule_text(const json::Value& value) {
  if (const json::String* s = value.as_string()) return s->str();
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : {"text", "rule", "description"}) {
    const json::Value* member = value.find(key);
    // A member that is missing or not a string is passed over, so {"text": 5, "rule": "x"} gives
    // "x". An empty string counts as found and ends the search.
    if (const json::String* s = member ? member->as_string() : nullptr) return s->str();
  }
  return std::nullopt;
}

bool is_heic_upload(std::string_view mime_type, std::string_view file_name) {
  auto lowered = [](std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string mime = lowered(mime_type);
  // Matching the prefix also accepts longer types such as "image/heic-sequence". Any other type,
  // even a different image type, still falls through to the file name.
  if (mime.starts_with("image/heic") || mime.starts_with("image/heif")) return true;
  const std::string name = lowered(file_name);
  return name.ends_with(".heic") || name.ends_with(".heif");
}

}  // namespace norva::chat
