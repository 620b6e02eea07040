// Base64 (RFC 4648 section 4: the standard alphabet with "+" and "/", "=" padding) and
// hexadecimal text.
//
// Base64 decoding is strict and canonical: the padding must bring the text to a multiple of
// four symbols, no white space or line breaks are allowed, "=" only at the end, and the unused
// low bits of the last symbol must be zero, so that each byte string has exactly one accepted
// text. A refused text throws Base64Error (see error.hpp for the four texts); the checks run in
// this order: a stray last symbol of a text one symbol past a multiple of four, then every
// symbol of the complete groups before the last one, then the last group (its symbols and "=",
// its length, its padding, its unused bits).
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::crypto {

std::string base64_encode(std::span<const uint8_t> bytes);
// The same text added to the end of `out`, for callers that reuse one buffer.
void append_base64(std::string& out, std::span<const uint8_t> bytes);
std::vector<uint8_t> base64_decode(std::string_view text);

// Lowercase hexadecimal digits, two per byte.
std::string hex_encode(std::span<const uint8_t> bytes);
// Pairs of hexadecimal digits (either case); none for an odd length or another character.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);

}  // namespace norva::crypto
