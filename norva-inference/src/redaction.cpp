#include "norva-inference/src/redaction.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/ascii_case.hpp"
#include "norva-platform/src/markup_text.hpp"

namespace norva::inference {

namespace {

constexpr size_t kShortest = 8;
constexpr std::string_view kReplacement = "[redacted]";

bool is_alnum(char c) noexcept { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_name_char(char c) noexcept {
  return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}
char lower(char c) noexcept {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The words of a name, in lower case: split at characters other than letters and digits, and
// where a lower-case letter meets an upper-case one.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  char previous = 0;
  for (const char c : name) {
    const bool starts_word = std::isupper(static_cast<unsigned char>(c)) != 0 &&
                             std::islower(static_cast<unsigned char>(previous)) != 0;
    if (!is_alnum(c) || starts_word) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    }
    if (is_alnum(c)) word += lower(c);
    previous = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

template <size_t N>
bool any_word_of(const std::vector<std::string>& words,
                 const std::array<std::string_view, N>& list) noexcept {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  });
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
               hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every string within `value`.
void collect_strings(const json::Value& value, Redaction& into) {
  if (const json::String* s = value.as_string()) {
    into.add_secret(*s);
  } else if (const json::Array* items = value.as_array()) {
    for (const json::Value& item : *items) collect_strings(item, into);
  } else if (const json::Value::Object* members = value.as_object()) {
    for (const json::Member& member : *members) collect_strings(member.second, into);
  }
}

// The strings of the members named as secrets, at any depth.
void collect_secret_members(const json::Value& value, Redaction& into) {
  if (const json::Array* items = value.as_array()) {
    for (const json::Value& item : *items) collect_secret_members(item, into);
  } else if (const json::Value::Object* members = value.as_object()) {
    for (const json::Member& member : *members) {
      if (is_secret_field_name(member.first)) {
        collect_strings(member.second, into);
      } else {
        collect_secret_members(member.second, into);
      }
    }
  }
}

// ---- spellings ------------------------------------------------------------------------------
//
// A peer writes a character of ours in any of the spellings its encoder chose: as it is, as a
// JSON escape ("\u002B", "\/", "\n"; a character past U+FFFF as two escapes of its surrogates),
// as an XML reference ("&#43;", "&#x2b;", "&amp;"), or percent-encoded ("%2b", each byte of its
// UTF-8; "+" for a space). The introducers of those spellings ("\", "&", "%") may themselves be
// spelled, and so may every character of the escape, down to kNesting encodings: "%5Cu002B"
// (a JSON escape, percent-encoded), "&amp;#43;", "\\u002B" (JSON within a JSON string).

// A byte outside UTF-8 is a unit of its own: kByteUnit plus its value.
constexpr uint32_t kByteUnit = 0x110000;
constexpr int kNesting = 2;
// JSON strings within JSON strings whose decoded texts are searched again.
constexpr int kStringNesting = 2;
// The most digits (leading zeros included) of one XML character reference.
constexpr size_t kReferenceDigits = 12;
constexpr size_t kNone = std::string_view::npos;
// A place that only a reading of the escapes can tell (Redaction::raw_start).
constexpr size_t kSpelled = kNone - 1;

bool is_introducer(unsigned char c) noexcept { return c == '%' || c == '\\' || c == '&'; }
// The bytes that may begin a spelling other than the character itself.
bool is_sign_of_escape(unsigned char c) noexcept { return is_introducer(c) || c == '+'; }

int hex_value(uint32_t c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The length of the UTF-8 sequence that `lead` begins, or 0 for a byte that begins none.
size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

// The unit at `at` of `text` as it stands, and its length in bytes.
std::pair<uint32_t, size_t> raw_unit(std::string_view text, size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t n = sequence_length(lead);
  if (n == 1) return {lead, 1};
  if (n == 0 || n > text.size() - at || !json::is_valid_utf8(text.substr(at, n)))
    return {kByteUnit + lead, 1};
  size_t pos = 0;
  return {json::next_code_point(text.substr(at, n), pos), n};
}

std::vector<uint32_t> units_of(std::string_view text) {
  std::vector<uint32_t> units;
  for (size_t at = 0; at < text.size();) {
    const auto [unit, length] = raw_unit(text, at);
    units.push_back(unit);
    at += length;
  }
  return units;
}

// A few units (or positions) read at one place, without allocating. Readings past the capacity
// are dropped: no text a peer writes for us has that many.
struct Reading {
  uint32_t unit;
  size_t end;
  bool operator==(const Reading&) const = default;
};

template <class T, size_t N>
class Few {
 public:
  void add(const T& item) noexcept {
    if (size_ == N || std::find(begin(), end(), item) != end()) return;
    items_[size_++] = item;
  }
  void clear() noexcept { size_ = 0; }
  bool empty() const noexcept { return size_ == 0; }
  const T* begin() const noexcept { return items_.data(); }
  const T* end() const noexcept { return items_.data() + size_; }

 private:
  std::array<T, N> items_;
  size_t size_ = 0;
};

class Readings : public Few<Reading, 32> {
 public:
  bool has_unit(uint32_t unit) const noexcept {
    return std::any_of(begin(), end(), [&](const Reading& r) { return r.unit == unit; });
  }
};
using Ends = Few<size_t, 32>;

// The places a spelling may have reached: a few held inline, more (a long run of backslashes)
// beside them.
class Places {
 public:
  void add(size_t place) {
    if (std::find(inline_.begin(), inline_.begin() + size_, place) != inline_.begin() + size_ ||
        std::find(more_.begin(), more_.end(), place) != more_.end())
      return;
    if (size_ < inline_.size()) {
      inline_[size_++] = place;
    } else {
      more_.push_back(place);
    }
  }
  void clear() noexcept {
    size_ = 0;
    more_.clear();
  }
  bool empty() const noexcept { return size_ == 0; }
  template <class F>
  void each(F&& f) const {
    for (size_t i = 0; i < size_; ++i) f(inline_[i]);
    for (const size_t place : more_) f(place);
  }

 private:
  std::array<size_t, 16> inline_;
  size_t size_ = 0;
  std::vector<size_t> more_;
};

// Every way one unit of a text can be read at a place.
class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}

  // The readings of one unit at `at`, with encodings nested up to `depth` deep.
  void read(size_t at, int depth, Readings& out) const {
    if (at >= text_.size()) {
      ran_out_ = true;
      return;
    }
    const auto c = static_cast<unsigned char>(text_[at]);
    if (depth == 0 || (c != '+' && !is_introducer(c))) {
      read_afresh(at, 0, out);
      return;
    }
    if (depth < kNesting) {
      // An escape nested in another reads the places of the outer one again and again.
      for (const Memo& memo : memos_) {
        if (memo.at == at && memo.depth == depth) {
          for (const Reading& r : memo.readings) out.add(r);
          ran_out_ = ran_out_ || memo.ran_out;
          return;
        }
      }
      Memo& memo = memos_[next_memo_++ % memos_.size()];
      memo.at = kNone;
      memo.readings.clear();
      const bool ran_out_before = ran_out_;
      ran_out_ = false;
      read_afresh(at, depth, memo.readings);
      memo.at = at;
      memo.depth = depth;
      memo.ran_out = ran_out_;
      ran_out_ = ran_out_ || ran_out_before;
      for (const Reading& r : memo.readings) out.add(r);
      return;
    }
    read_afresh(at, depth, out);
  }

  // The readings at `at`, fully nested, of the escapes most text is full of ("\/", "%20", or a
  // sign that begins none), without reading every nesting; false for any other place.
  bool read_common(size_t at, Readings& out) const {
    const auto sign = static_cast<unsigned char>(text_[at]);
    const auto after = [&](size_t k) {
      return at + k < text_.size() ? static_cast<unsigned char>(text_[at + k]) : 0;
    };
    const unsigned char next = after(1);
    if (next == 0 || is_sign_of_escape(next)) return false;
    if (sign == '\\') {
      const std::string_view letters = "\"/bfnrt";
      const std::string_view meant = "\"/\b\f\n\r\t";
      if (next == 'u') return false;
      out.add({'\\', at + 1});
      if (const size_t k = letters.find(static_cast<char>(next)); k != std::string_view::npos)
        out.add({static_cast<unsigned char>(meant[k]), at + 2});
      return true;
    }
    if (sign == '%') {
      if (hex_value(next) < 0) {
        out.add({'%', at + 1});
        return true;
      }
      const unsigned char last = after(2);
      if (last == 0 || hex_value(last) < 0) return false;
      const auto byte = static_cast<uint32_t>(hex_value(next) * 16 + hex_value(last));
      if (byte >= 0x80 || is_sign_of_escape(static_cast<unsigned char>(byte))) return false;
      out.add({'%', at + 1});
      out.add({byte, at + 3});
      return true;
    }
    return false;
  }

  // Where the readings of `unit` at `at` end.
  void ends(size_t at, int depth, uint32_t unit, Ends& out) const {
    Readings all;
    read(at, depth, all);
    for (const Reading& r : all) {
      if (r.unit == unit) out.add(r.end);
    }
  }

  // Whether a reading needed bytes past the end of the text since the last reset.
  bool ran_out() const noexcept { return ran_out_; }
  void reset() const noexcept { ran_out_ = false; }
  size_t size() const noexcept { return text_.size(); }

 private:
  // One reading, without the memos.
  void read_afresh(size_t at, int depth, Readings& out) const {
    const auto [unit, length] = raw_unit(text_, at);
    out.add({unit, at + length});
    const auto c = static_cast<unsigned char>(text_[at]);
    if (sequence_length(c) > text_.size() - at) ran_out_ = true;
    if (depth == 0 || (c != '+' && !is_introducer(c))) return;
    // "+" for a space, the "+" itself spelled.
    Ends plus;
    ends(at, depth - 1, '+', plus);
    for (const size_t end : plus) out.add({' ', end});
    if (c == '+') return;
    read_percent(at, depth, out);
    read_json_escape(at, depth, out);
    read_reference(at, depth, out);
  }

  // The readings once made at a place.
  struct Memo {
    size_t at = kNone;
    int depth = 0;
    bool ran_out = false;
    Readings readings;
  };

  // "%HH": one byte.
  void read_percent_byte(size_t at, int depth, Readings& out) const {
    Ends signs;
    ends(at, depth - 1, '%', signs);
    for (const size_t sign : signs) read_digits(sign, depth - 1, {16, 2, 2, false}, out);
  }

  // The bytes of one UTF-8 character, each percent-encoded.
  void read_percent(size_t at, int depth, Readings& out) const {
    Readings leads;
    read_percent_byte(at, depth, leads);
    for (const Reading& lead : leads) {
      const size_t n = sequence_length(static_cast<unsigned char>(lead.unit));
      if (n == 1) {
        out.add(lead);
        continue;
      }
      // The character so far: its bytes, and where they end.
      struct Partial {
        std::array<char, 4> bytes;
        size_t end;
        bool operator==(const Partial&) const = default;
      };
      Few<Partial, 8> partials;
      if (n > 1) partials.add({{static_cast<char>(lead.unit)}, lead.end});
      for (size_t k = 1; k < n && !partials.empty(); ++k) {
        Few<Partial, 8> next;
        for (const Partial& p : partials) {
          Readings more;
          read_percent_byte(p.end, depth, more);
          for (const Reading& m : more) {
            if ((m.unit & 0xC0) != 0x80) continue;
            Partial longer = p;
            longer.bytes[k] = static_cast<char>(m.unit);
            longer.end = m.end;
            next.add(longer);
          }
        }
        partials = next;
      }
      bool whole = false;
      for (const Partial& p : partials) {
        const std::string_view bytes(p.bytes.data(), n);
        if (!json::is_valid_utf8(bytes)) continue;
        size_t pos = 0;
        out.add({json::next_code_point(bytes, pos), p.end});
        whole = true;
      }
      if (!whole) out.add({kByteUnit + lead.unit, lead.end});
    }
  }

  // Four hexadecimal digits: a UTF-16 code unit.
  void read_hex4(size_t at, int depth, Readings& out) const {
    read_digits(at, depth, {16, 4, 4, false}, out);
  }

  // "\" and the escape's letter (or "u" and four digits; a surrogate pair as two escapes).
  void read_json_escape(size_t at, int depth, Readings& out) const {
    Ends slashes;
    ends(at, depth - 1, '\\', slashes);
    for (const size_t slash : slashes) {
      Readings letters;
      read(slash, depth - 1, letters);
      for (const Reading& letter : letters) {
        switch (letter.unit) {
          case '"':
          case '\\':
          case '/': out.add({letter.unit, letter.end}); break;
          case 'b': out.add({'\b', letter.end}); break;
          case 'f': out.add({'\f', letter.end}); break;
          case 'n': out.add({'\n', letter.end}); break;
          case 'r': out.add({'\r', letter.end}); break;
          case 't': out.add({'\t', letter.end}); break;
          case 'u': read_utf16(letter.end, depth, out); break;
          default: break;
        }
      }
    }
  }

  // The digits after "\u", and a low surrogate's escape after a high one.
  void read_utf16(size_t at, int depth, Readings& out) const {
    Readings units;
    read_hex4(at, depth - 1, units);
    for (const Reading& u : units) {
      if (u.unit < 0xD800 || u.unit > 0xDBFF) {
        out.add(u);
        continue;
      }
      Ends slashes;
      ends(u.end, depth - 1, '\\', slashes);
      for (const size_t slash : slashes) {
        Ends us;
        ends(slash, depth - 1, 'u', us);
        for (const size_t letter : us) {
          Readings lows;
          read_hex4(letter, depth - 1, lows);
          for (const Reading& low : lows) {
            if (low.unit >= 0xDC00 && low.unit <= 0xDFFF)
              out.add({0x10000 + ((u.unit - 0xD800) << 10) + (low.unit - 0xDC00), low.end});
          }
        }
      }
    }
  }

  // "&#" and decimal digits, "&#x" and hexadecimal digits, or a name, then ";".
  void read_reference(size_t at, int depth, Readings& out) const {
    Ends amps;
    ends(at, depth - 1, '&', amps);
    for (const size_t amp : amps) {
      Readings firsts;
      read(amp, depth - 1, firsts);
      bool named = false;
      for (const Reading& first : firsts) {
        if (first.unit == '#') {
          Readings marks;
          read(first.end, depth - 1, marks);
          for (const Reading& mark : marks) {
            if (mark.unit == 'x' || mark.unit == 'X')
              read_digits(mark.end, depth - 1, {16, 1, kReferenceDigits, true}, out);
          }
          read_digits(first.end, depth - 1, {10, 1, kReferenceDigits, true}, out);
        } else if (first.unit < 0x80 && std::isalpha(static_cast<int>(first.unit)) != 0) {
          named = true;
        }
      }
      if (named) read_name(amp, depth - 1, out);
    }
  }

  // How many digits of which base a number is written with, and whether ";" ends it.
  struct Digits {
    uint32_t base;
    size_t fewest;
    size_t most;
    bool closed;
  };

  // A number's digits (each spelled `depth` deep), as its value.
  void read_digits(size_t at, int depth, Digits form, Readings& out) const {
    struct Sum {
      uint32_t value;
      size_t end;
      bool operator==(const Sum&) const = default;
    };
    Few<Sum, 8> sums;
    sums.add({0, at});
    for (size_t k = 0; k <= form.most && !sums.empty(); ++k) {
      Few<Sum, 8> next;
      for (const Sum& s : sums) {
        if (!form.closed && k >= form.fewest) {
          out.add({s.value, s.end});
          continue;
        }
        Readings chars;
        read(s.end, depth, chars);
        for (const Reading& c : chars) {
          const int digit = hex_value(c.unit);
          if (form.closed && c.unit == ';' && k >= form.fewest && s.value <= 0x10FFFF) {
            out.add({s.value, c.end});
          } else if (digit >= 0 && static_cast<uint32_t>(digit) < form.base && k < form.most &&
                     s.value <= 0x10FFFF) {
            next.add({s.value * form.base + static_cast<uint32_t>(digit), c.end});
          }
        }
      }
      sums = next;
    }
  }

  // The five names of XML ("amp", "lt", "gt", "quot", "apos"), then ";".
  void read_name(size_t at, int depth, Readings& out) const {
    static constexpr std::array<std::pair<std::string_view, uint32_t>, 5> kNames = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [name, unit] : kNames) {
      Ends places;
      places.add(at);
      for (const char letter : name) {
        Ends next;
        for (const size_t place : places) ends(place, depth, static_cast<uint32_t>(letter), next);
        places = next;
      }
      for (const size_t place : places) {
        Ends close;
        ends(place, depth, ';', close);
        for (const size_t end : close) out.add({unit, end});
      }
    }
  }

  std::string_view text_;
  mutable bool ran_out_ = false;
  mutable std::array<Memo, 4> memos_;
  mutable size_t next_memo_ = 0;
};

// The furthest end of a spelling of `units` that begins at `at`, or kNone; `partial` tells
// whether the text ended inside one.
size_t spelled_end(const Reader& reader, size_t at, const std::vector<uint32_t>& units,
                   bool& partial) {
  reader.reset();
  // Every place a spelling of the units so far may end (a run of backslashes or of escapes can
  // be read in many ways).
  Places places;
  places.add(at);
  Places next;
  for (const uint32_t unit : units) {
    next.clear();
    places.each([&](size_t place) {
      Ends ends;
      reader.ends(place, kNesting, unit, ends);
      for (const size_t end : ends) next.add(end);
    });
    if (next.empty()) {
      partial = reader.ran_out();
      return kNone;
    }
    std::swap(places, next);
  }
  size_t furthest = 0;
  places.each([&](size_t place) { furthest = std::max(furthest, place); });
  return furthest;
}

// Whether the backslash at `at` begins an escape (an even run of backslashes before it).
bool escapes(std::string_view text, size_t at) noexcept {
  if (text[at] != '\\') return false;
  size_t run = 0;
  while (run < at && text[at - 1 - run] == '\\') ++run;
  return run % 2 == 0;
}

// The length of the JSON escape or XML reference that begins at `at`, or 0.
size_t escape_length(std::string_view text, size_t at) noexcept {
  if (escapes(text, at) && at + 1 < text.size()) {
    if (std::string_view("\"\\/bfnrt").find(text[at + 1]) != std::string_view::npos) return 2;
    if (text[at + 1] != 'u' || at + 6 > text.size()) return 0;
    for (size_t n = 2; n < 6; ++n) {
      if (hex_value(static_cast<unsigned char>(text[at + n])) < 0) return 0;
    }
    return 6;
  }
  if (text[at] != '&') return 0;
  for (size_t n = 1; n <= kReferenceDigits + 2 && at + n < text.size(); ++n) {
    const char c = text[at + n];
    if (c == ';') return n > 1 ? n + 1 : 0;
    if (!is_alnum(c) && c != '#') return 0;
  }
  return 0;
}

// The start of the escape or reference that `at` falls strictly inside, or `at`.
size_t escape_start(std::string_view text, size_t at) noexcept {
  for (size_t back = 1; back <= kReferenceDigits + 2 && back <= at; ++back) {
    if (escape_length(text, at - back) > back) return at - back;
  }
  return at;
}

// The end of the escape or reference that `at` falls strictly inside, or `at`.
size_t escape_end(std::string_view text, size_t at) noexcept {
  for (size_t back = 1; back <= kReferenceDigits + 2 && back <= at; ++back) {
    if (const size_t n = escape_length(text, at - back); n > back) return at - back + n;
  }
  return at;
}

// Where the JSON string that opens with the quote at `open` closes, or none when no string
// opens there (a control character or the end of the text comes first).
std::optional<size_t> json_string_end(std::string_view text, size_t open) noexcept {
  // The bytes that end a run of a string's plain bytes: the quote, the backslash, controls.
  static constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    for (size_t c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = stops['\\'] = true;
    return stops;
  }();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = open + 1; at < text.size(); ++at) {
    while (at < text.size() && !kStops[bytes[at]]) ++at;
    if (at == text.size()) break;
    if (bytes[at] == '"') return at;
    if (bytes[at] < 0x20) return std::nullopt;
    ++at;  // the escaped byte
  }
  return std::nullopt;
}

// Whether the bytes between a JSON document's strings can stand there: its punctuation, white
// space, numbers and its three words.
bool is_between_strings(std::string_view bytes) noexcept {
  static constexpr std::string_view kBetween = " \t\r\n{}[]:,0123456789+-.eEtrufalsn";
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return kBetween.find(c) != std::string_view::npos; });
}

// The name that ends just before `end` (white space before `end` skipped).
std::string_view name_before(std::string_view text, size_t end) {
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  size_t start = end;
  while (start > 0 && is_name_char(text[start - 1])) --start;
  return text.substr(start, end - start);
}

}  // namespace

bool is_secret_header_name(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 15> kWords = {
      "key",  "apikey",        "appkey",  "token",     "secret", "password",   "passwd",     "pwd",
      "auth", "authorization", "session", "signature", "cookie", "credential", "credentials"};
  try {
    return any_word_of(name_words(name), kWords);
  } catch (...) {
    return true;
  }
}

bool is_secret_field_name(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 12> kWords = {
      "password",  "passwd", "pwd",        "passphrase",  "secret", "token",
      "signature", "sig",    "credential", "credentials", "apikey", "appkey"};
  static constexpr std::array<std::string_view, 9> kKeyKinds = {
      "api", "app", "access", "private", "secret", "client", "account", "subscription", "signing"};
  try {
    const std::vector<std::string> words = name_words(name);
    if (any_word_of(words, kWords)) return true;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "key" &&
          std::find(kKeyKinds.begin(), kKeyKinds.end(), words[i - 1]) != kKeyKinds.end())
        return true;
    }
    return false;
  } catch (...) {
    return true;
  }
}

void Redaction::add_secret(std::string_view value) {
  if (value.size() < kShortest) return;
  if (std::any_of(secrets_.begin(), secrets_.end(),
                  [&](const Secret& s) { return s.value == value; }))
    return;
  Secret secret{std::string(value), units_of(value)};
  const auto first = static_cast<unsigned char>(value[0]);
  starts_.set(first);
  pairs_.set(first * 256u + static_cast<unsigned char>(value[1]));
  if (secret.units.front() == ' ' || secret.units.front() == '+') plus_starts_ = true;
  if (secret.units.front() == ' ') starts_.set('+');
  const auto at = std::find_if(secrets_.begin(), secrets_.end(),
                               [&](const Secret& s) { return s.value.size() < value.size(); });
  secrets_.insert(at, std::move(secret));
}

void Redaction::add_form(std::string_view value) {
  add_secret(value);
  add_secret(percent_decode(value));
}

void Redaction::add_header(std::string_view name, std::string_view value, bool marked_secret) {
  if (!marked_secret && !is_secret_header_name(name)) return;
  add_secret(value);
  // "{scheme} {credential}": the credential alone, and a Basic credential's password.
  const size_t space = value.find(' ');
  if (space == std::string_view::npos || space == 0) return;
  const std::string_view scheme = value.substr(0, space);
  if (!std::all_of(scheme.begin(), scheme.end(), is_alnum)) return;
  std::string_view credential = value.substr(space + 1);
  while (credential.starts_with(' ')) credential.remove_prefix(1);
  add_secret(credential);
  if (!platform::ascii_iequal(scheme, "basic")) return;
  try {
    const std::vector<uint8_t> bytes = crypto::base64_decode(credential);
    const std::string login(bytes.begin(), bytes.end());
    add_secret(login);
    if (const size_t colon = login.find(':'); colon != std::string::npos)
      add_secret(std::string_view(login).substr(colon + 1));
  } catch (const std::exception&) {
  }
}

void Redaction::add_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user_info = authority.substr(0, at);
      if (const size_t colon = user_info.find(':'); colon != std::string_view::npos)
        add_form(user_info.substr(colon + 1));
    }
  }
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (is_secret_field_name(percent_decode(pair.substr(0, equals))))
      add_form(pair.substr(equals + 1));
  }
}

void Redaction::add_body(std::string_view body) {
  if (body.size() > kLargestSearchedBody) return;
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  if (body[first] == '{' || body[first] == '[') {
    try {
      collect_secret_members(json::parse(body), *this);
      return;
    } catch (const std::exception&) {
      // Not JSON after all: read it as text.
    }
  }
  // name=value: form fields and XML attributes.
  for (size_t equals = body.find('='); equals != std::string_view::npos;
       equals = body.find('=', equals + 1)) {
    if (!is_secret_field_name(name_before(body, equals))) continue;
    size_t at = equals + 1;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (at < body.size() && (body[at] == '"' || body[at] == '\'')) {
      const size_t close = body.find(body[at], at + 1);
      if (close == std::string_view::npos) continue;
      const std::string_view raw = body.substr(at + 1, close - at - 1);
      add_secret(raw);
      add_secret(platform::unescape_markup(raw));
    } else {
      const size_t end = body.find_first_of("& \t\r\n;\"'<>", at);
      add_form(body.substr(at, end == std::string_view::npos ? end : end - at));
    }
  }
  // <name>value</name>: the text of XML elements.
  for (size_t open = body.find('<'); open != std::string_view::npos;
       open = body.find('<', open + 1)) {
    size_t end = open + 1;
    while (end < body.size() && is_name_char(body[end])) ++end;
    if (!is_secret_field_name(body.substr(open + 1, end - open - 1))) continue;
    const size_t close = body.find('>', end);
    if (close == std::string_view::npos || body[close - 1] == '/') continue;
    const size_t text_end = body.find('<', close + 1);
    if (text_end == std::string_view::npos) continue;
    const std::string_view raw = body.substr(close + 1, text_end - close - 1);
    add_secret(raw);
    add_secret(platform::unescape_markup(raw));
  }
}

std::string Redaction::apply(std::string text) const {
  if (secrets_.empty()) return text;
  if (std::optional<std::string> taken = take_out(text, kStringNesting)) return std::move(*taken);
  return text;
}

std::optional<std::string> Redaction::take_out(std::string_view text, int strings_within) const {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
    bool document = true;
    std::optional<std::string> taken = take_out_of_document(text, strings_within, document);
    if (document) return taken;
  }
  std::optional<std::string> spelled = take_out_spellings(text);
  if (strings_within == 0) return spelled;
  std::optional<std::string> strings =
      take_out_of_json_strings(spelled ? std::string_view(*spelled) : text, strings_within);
  return strings ? std::move(strings) : std::move(spelled);
}

std::optional<std::string> Redaction::take_out_of_document(std::string_view text,
                                                           int strings_within,
                                                           bool& document) const {
  std::optional<std::string> out;  // made at the first change
  size_t copied = 0;
  const auto replace = [&](size_t from, size_t to, std::string_view with) {
    if (!out) out.emplace();
    out->append(text.substr(copied, from - copied));
    out->append(with);
    copied = to;
  };
  // What lies between the strings (a secret written as a number), then each string.
  size_t gap = 0;
  for (size_t open = text.find('"'); open != std::string_view::npos;) {
    const std::optional<size_t> end = json_string_end(text, open);
    if (!end || !is_between_strings(text.substr(gap, open - gap))) {
      document = false;
      return std::nullopt;
    }
    const size_t close = *end;
    if (std::optional<std::string> taken = take_out_spellings(text.substr(gap, open - gap)))
      replace(gap, open, *taken);
    const std::string_view content = text.substr(open + 1, close - open - 1);
    bool decoded = false;
    if (content.find('\\') != std::string_view::npos && strings_within > 0) {
      try {
        const json::Value value = json::parse(text.substr(open, close + 1 - open));
        decoded = true;
        if (std::optional<std::string> taken = take_out(*value.as_string(), strings_within - 1)) {
          std::string literal;
          json::append_json_string(literal, *taken);
          replace(open, close + 1, literal);
        }
      } catch (const std::exception&) {
        // An escape JSON does not know: the string's bytes are read as they are.
      }
    }
    // Decoded, the string was searched in every spelling its bytes can hold.
    if (!decoded) {
      if (std::optional<std::string> taken = take_out_spellings(content))
        replace(open + 1, close, *taken);
    }
    gap = close + 1;
    open = text.find('"', gap);
  }
  if (!is_between_strings(text.substr(gap))) {
    document = false;
    return std::nullopt;
  }
  if (std::optional<std::string> taken = take_out_spellings(text.substr(gap)))
    replace(gap, text.size(), *taken);
  if (out) out->append(text.substr(copied));
  return out;
}

// Where the text at `at` (a byte that begins no escape) holds `secret`: kNone when it cannot, the
// end when it holds it as it is, kSpelled when only a reading of its escapes can tell. Every
// escape begins with a sign of its own ("\\", "&", "%", "+"), so while none comes the secret
// can only stand as it is.
size_t Redaction::raw_start(std::string_view text, size_t at, const Secret& secret) {
  const std::string& value = secret.value;
  const size_t n = std::min(value.size(), text.size() - at);
  size_t same = 0;
  while (same < n && text[at + same] == value[same]) {
    if (is_sign_of_escape(static_cast<unsigned char>(value[same]))) return kSpelled;
    ++same;
  }
  if (same == value.size()) return at + same;
  if (same == 0) return kNone;
  if (at + same == text.size() || is_sign_of_escape(static_cast<unsigned char>(text[at + same])))
    return kSpelled;
  return kNone;
}

std::optional<std::string> Redaction::take_out_spellings(std::string_view text) const {
  const Reader reader(text);
  std::optional<std::string> out;  // made at the first secret
  size_t copied = 0;
  Readings first;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool spelled = is_introducer(byte) || (byte == '+' && plus_starts_);
    if (!spelled) {
      // A secret as it stands begins with its first two bytes, or with its first and an escape.
      if (!starts_.test(byte) || i + 1 == text.size()) continue;
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (!pairs_.test(byte * 256u + second) && !is_sign_of_escape(second)) continue;
    }
    bool read_first = false;
    for (const Secret& secret : secrets_) {
      if (spelled) {
        if (!read_first) {
          first.clear();
          if (!reader.read_common(i, first)) reader.read(i, kNesting, first);
          read_first = true;
        }
        if (!first.has_unit(secret.units.front())) continue;
      }
      size_t end = spelled ? kSpelled : raw_start(text, i, secret);
      if (end == kNone) continue;
      if (end == kSpelled) {
        bool partial = false;
        end = spelled_end(reader, i, secret.units, partial);
        if (end == kNone) continue;
      }
      // An escape or a reference the match began or ended inside goes with it, so that what
      // is left reads as it did (no JSON escape or XML reference is left half).
      const size_t from = std::max(copied, escape_start(text, i));
      const size_t to = escape_end(text, end);
      if (!out) out.emplace();
      out->append(text.substr(copied, from - copied));
      out->append(kReplacement);
      copied = to;
      i = to - 1;
      break;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<std::string> Redaction::take_out_of_json_strings(std::string_view text,
                                                               int strings_within) const {
  std::optional<std::string> out;  // made at the first change
  size_t copied = 0;
  for (size_t open = text.find('"'); open != std::string_view::npos;) {
    const std::optional<size_t> close = json_string_end(text, open);
    if (!close) {
      open = text.find('"', open + 1);
      continue;
    }
    const std::string_view literal = text.substr(open, *close + 1 - open);
    if (literal.find('\\') != std::string_view::npos) {
      try {
        const json::Value decoded = json::parse(literal);
        if (std::optional<std::string> taken = take_out(*decoded.as_string(), strings_within - 1)) {
          if (!out) out.emplace();
          out->append(text.substr(copied, open - copied));
          json::append_json_string(*out, *taken);
          copied = *close + 1;
        }
      } catch (const std::exception&) {
        // Not a JSON string after all: its bytes were read as they are.
      }
    }
    open = text.find('"', *close + 1);
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::string Redaction::apply_to_head(std::string text) const {
  if (secrets_.empty()) return text;
  text = apply(std::move(text));
  // The first place from which the end of the text begins a spelling of a secret without
  // holding all of it.
  const Reader reader(text);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!starts_.test(byte) && !is_introducer(byte)) continue;
    for (const Secret& secret : secrets_) {
      bool partial = false;
      if (spelled_end(reader, i, secret.units, partial) == kNone && partial) {
        text.resize(escape_start(text, i));
        return text;
      }
    }
  }
  return text;
}

}  // namespace norva::inference
