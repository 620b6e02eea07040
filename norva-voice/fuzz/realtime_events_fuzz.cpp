// libFuzzer target for the reading of the realtime voice service's events: any text frame gives
// one event and never throws (a malformed one is an Error event). The same bytes, as text, are
// read again as the base64 audio of an audio delta, which either decodes to bytes that encode back
// to base64 decoding to the same bytes, or is the "undecodable audio delta" error. Seeds:
// fuzz/corpus/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-voice/src/realtime/client.hpp"

using namespace norva;
using namespace norva::voice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const RealtimeEvent event = parse_realtime_event(input);
  if (const auto* error = std::get_if<realtime_event::Error>(&event)) {
    if (error->message.empty()) std::abort();
  }

  std::string frame = R"({"type":"response.output_audio.delta","delta":)";
  frame += json::to_string(json::Value(json::utf8_lossy(input)));
  frame += "}";
  const RealtimeEvent audio = parse_realtime_event(frame);
  if (const auto* delta = std::get_if<realtime_event::AudioDelta>(&audio)) {
    const std::string encoded = crypto::base64_encode(delta->audio);
    if (crypto::base64_decode(encoded) != delta->audio) std::abort();
  } else if (const auto* error = std::get_if<realtime_event::Error>(&audio)) {
    if (!error->message.starts_with("undecodable audio delta: ")) std::abort();
  } else {
    std::abort();
  }
  return 0;
}
