#include "norva-voice/testing/speech.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace norva::voice::testing {

namespace {

void run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error(fmt::format("{} could not be started", argv[0]));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("{} failed", argv[0]));
  }
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::vector<std::string> kRawForm = {"-t", "raw", "-r", "24000", "-b",
                                           "16", "-c",  "1",  "-e",    "signed-integer"};

int16_t sample_at(const std::vector<uint8_t>& pcm, size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

}  // namespace

std::vector<uint8_t> spoken_pcm(const std::string& sentence, const std::filesystem::path& folder) {
  const std::filesystem::path wav = folder / "speech.wav";
  const std::filesystem::path raw = folder / "speech.raw";
  run({"espeak-ng", "-w", wav.string(), sentence});
  std::vector<std::string> sox = {"sox", wav.string()};
  sox.insert(sox.end(), kRawForm.begin(), kRawForm.end());
  sox.push_back(raw.string());
  run(sox);
  return read_file(raw);
}

std::vector<uint8_t> white_noise_pcm(double seconds, double amplitude,
                                     const std::filesystem::path& folder) {
  const std::filesystem::path raw = folder / "noise.raw";
  std::vector<std::string> sox = {"sox", "-R", "-n"};
  sox.insert(sox.end(), kRawForm.begin(), kRawForm.end());
  sox.insert(sox.end(), {raw.string(), "synth", fmt::format("{}", seconds), "whitenoise", "vol",
                         fmt::format("{}", amplitude)});
  run(sox);
  return read_file(raw);
}

std::vector<uint8_t> mix_pcm(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = std::max(a.size(), b.size()) / 2;
  std::vector<uint8_t> out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    int v = 0;
    if (2 * i + 1 < a.size()) v += sample_at(a, i);
    if (2 * i + 1 < b.size()) v += sample_at(b, i);
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767)));
    out.push_back(static_cast<uint8_t>(s & 0xFF));
    out.push_back(static_cast<uint8_t>(s >> 8));
  }
  return out;
}

double mean_square(const std::vector<uint8_t>& pcm, size_t first, size_t count) {
  const size_t total = pcm.size() / 2;
  const size_t end = std::min(total, first + count);
  if (first >= end) return 0;
  double sum = 0;
  for (size_t i = first; i < end; ++i) {
    const double s = sample_at(pcm, i);
    sum += s * s;
  }
  return sum / static_cast<double>(end - first);
}

}  // namespace norva::voice::testing
