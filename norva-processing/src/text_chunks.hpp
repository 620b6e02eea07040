// Uploaded text a chunk at a time: its encoding told from its bytes (UTF-8 with its byte order
// mark dropped, else by a byte order mark UTF-16LE or UTF-16BE, else windows-1252; malformed
// sequences become U+FFFD), decoded chunk by chunk exactly as decoding the whole would, and the
// delimiter of its first non-blank line. The shared pieces of the readers of delimited text
// (delimited_text.cpp, table_reader.cpp); not part of the component's interface.
//
// Everything borrows the caller's bytes. One thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "norva-json/src/text.hpp"

namespace norva::processing::text_chunks {

inline constexpr size_t kTextChunkBytes = 64 * 1024;

inline std::string_view as_chars(std::span<const uint8_t> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline void append_utf16(std::string& out, std::span<const uint8_t> b, bool little) {
  auto unit = [&](size_t i) -> uint32_t {
    return little ? (b[i] | static_cast<uint32_t>(b[i + 1]) << 8)
                  : (static_cast<uint32_t>(b[i]) << 8 | b[i + 1]);
  };
  size_t i = 0;
  while (i + 1 < b.size()) {
    uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        uint32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          json::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      json::append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      json::append_utf8(out, 0xFFFD);
    } else {
      json::append_utf8(out, u);
    }
  }
  if (i < b.size()) json::append_utf8(out, 0xFFFD);  // a lone last byte
}

inline void append_windows_1252(std::string& out, std::span<const uint8_t> b) {
  // 0x80 to 0x9F; the five bytes the code page leaves undefined map to the C1 controls.
  static constexpr std::array<uint16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (uint8_t c : b) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0xA0)
      json::append_utf8(out, kHigh[c - 0x80]);
    else
      json::append_utf8(out, c);
  }
}

enum class Encoding : uint8_t { Utf8, Utf8Lossy, Utf16Le, Utf16Be, Windows1252 };

// Uploaded bytes with their encoding chosen and their byte order mark dropped.
struct EncodedText {
  Encoding encoding = Encoding::Utf8;
  std::span<const uint8_t> bytes;
};

inline EncodedText classify(std::span<const uint8_t> bytes) {
  auto starts = [](std::span<const uint8_t> b, std::initializer_list<uint8_t> mark) {
    return b.size() >= mark.size() && std::equal(mark.begin(), mark.end(), b.begin());
  };
  if (starts(bytes, {0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
  if (json::is_valid_utf8(as_chars(bytes))) return {Encoding::Utf8, bytes};
  if (starts(bytes, {0xEF, 0xBB, 0xBF})) return {Encoding::Utf8Lossy, bytes.subspan(3)};
  if (starts(bytes, {0xFF, 0xFE})) return {Encoding::Utf16Le, bytes.subspan(2)};
  if (starts(bytes, {0xFE, 0xFF})) return {Encoding::Utf16Be, bytes.subspan(2)};
  return {Encoding::Windows1252, bytes};
}

// The decoded text, one chunk at a time. Chunks end where decoding the whole at once would
// not join anything across the cut: before a byte that starts a UTF-8 sequence (or cannot
// belong to the one before it), and never between the two halves of a UTF-16 surrogate pair.
// Valid UTF-8 is handed out as it stands, without a copy.
class DecodedChunks {
 public:
  explicit DecodedChunks(EncodedText text) : text_(text) {}

  bool done() const noexcept { return pos_ >= text_.bytes.size(); }

  // The next chunk; valid until the next call.
  std::string_view next() {
    const std::span<const uint8_t> b = text_.bytes;
    size_t end = std::min(b.size(), pos_ + kTextChunkBytes);
    if (end < b.size()) end = cut_before(end);
    std::span<const uint8_t> chunk = b.subspan(pos_, end - pos_);
    pos_ = end;
    scratch_.clear();
    switch (text_.encoding) {
      case Encoding::Utf8: return as_chars(chunk);
      case Encoding::Utf8Lossy: scratch_ = json::utf8_lossy(as_chars(chunk)); break;
      case Encoding::Utf16Le: append_utf16(scratch_, chunk, true); break;
      case Encoding::Utf16Be: append_utf16(scratch_, chunk, false); break;
      case Encoding::Windows1252: append_windows_1252(scratch_, chunk); break;
    }
    return scratch_;
  }

 private:
  size_t cut_before(size_t end) const noexcept {
    const std::span<const uint8_t> b = text_.bytes;
    switch (text_.encoding) {
      case Encoding::Utf8Lossy:
        // A byte that is no continuation byte starts afresh; so does a continuation byte with
        // three more before it, which no sequence can take.
        for (size_t back = 0; back < 4; ++back) {
          if ((b[end - back] & 0xC0) != 0x80) return end - back;
        }
        return end;
      case Encoding::Utf16Le:
      case Encoding::Utf16Be: {
        size_t last = end - 2;  // chunks hold whole units: pos_ and kTextChunkBytes are even
        uint32_t high = text_.encoding == Encoding::Utf16Le ? b[last + 1] : b[last];
        return high >= 0xD8 && high <= 0xDB ? last : end;
      }
      default: return end;
    }
  }

  EncodedText text_;
  size_t pos_ = 0;
  std::string scratch_;
};

// The delimiter of the first line that is not blank, fed chunk by chunk.
class DelimiterSniffer {
 public:
  void feed(std::string_view chunk) {
    for (char c : chunk) {
      if (decided_) return;
      if (c == '\n') {
        if (!blank_) return decide();
        counts_ = {};
        continue;
      }
      counts_[0] += c == ',';
      counts_[1] += c == '\t';
      counts_[2] += c == ';';
      counts_[3] += c == '|';
      if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') blank_ = false;
    }
  }
  bool decided() const noexcept { return decided_; }
  char finish() {
    if (!decided_ && !blank_) decide();
    return delimiter_;
  }

 private:
  void decide() {
    decided_ = true;
    auto [comma, tab, semicolon, bar] = counts_;
    if (bar > comma && bar > tab && bar > semicolon)
      delimiter_ = '|';
    else if (semicolon > comma && semicolon > tab)
      delimiter_ = ';';
    else if (tab > comma)
      delimiter_ = '\t';
  }

  std::array<uint64_t, 4> counts_{};
  bool blank_ = true;
  bool decided_ = false;
  char delimiter_ = ',';
};

}  // namespace norva::processing::text_chunks
