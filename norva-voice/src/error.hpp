// The voice clients' error: a failure of the WebSocket clients of the realtime and
// speech-to-text services, with its context first and the client's own error as its cause.
//
// The display text is the context, then ": " and the cause's display text when there is a
// cause ("connecting to wss://api.x.ai/v1/stt: Connection refused"). No text ever holds the
// provider's key. Any thread may read one.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::voice {

enum class VoiceErrorKind : uint8_t {
  InvalidUrl,   // the address cannot be made into a handshake request
  HeaderValue,  // the key cannot be a header value
  Connect,      // name resolution, TCP, TLS or the handshake failed
  Send,         // a frame could not be sent
};

class VoiceError : public KindedError<VoiceErrorKind> {
 public:
  VoiceError(VoiceErrorKind kind, std::string_view context, std::exception_ptr cause = nullptr);
  std::string_view domain() const noexcept override { return "voice"; }
};

// The error of the WebSocket client or the URL parser that a VoiceError carries as its cause:
// the client's own message.
class ClientError : public KindedError<uint8_t> {
 public:
  explicit ClientError(const std::string& message) : KindedError(0, message) {}
  std::string_view domain() const noexcept override { return "websocket"; }
};

}  // namespace norva::voice
