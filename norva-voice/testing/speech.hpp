// Real speech for the tests: espeak-ng speaks a sentence to a WAV file and sox turns it into the
// application's audio form (24 kHz, 16-bit signed little-endian, mono, raw), with white noise
// mixed into a copy when asked; all made in a folder the caller gives (a temporary one). Test
// code only; throws std::runtime_error when a program fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace norva::voice::testing {

inline constexpr unsigned kPcmRate = 24000;

// The sentence as PCM.
std::vector<uint8_t> spoken_pcm(const std::string& sentence, const std::filesystem::path& folder);
// White noise of `seconds` at `amplitude` (0 to 1 of full scale), the same on every run.
std::vector<uint8_t> white_noise_pcm(double seconds, double amplitude,
                                     const std::filesystem::path& folder);
// The two mixed sample by sample (the longer one's length), clamped to 16 bits.
std::vector<uint8_t> mix_pcm(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The mean square of the samples in [first, first + count) (clamped to the audio).
double mean_square(const std::vector<uint8_t>& pcm, size_t first, size_t count);

}  // namespace norva::voice::testing
