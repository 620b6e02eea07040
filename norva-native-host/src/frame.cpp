/*
 * Turns a byte stream into length-prefixed payloads and back. For reading, read_frame passes the
 * decoder's space() to the reader and reports the count to advance() until a payload comes out.
 * For writing, write_frame builds header and payload as one buffer and repeats partial writes
 * until it is used up. In the decoder, filled_ counts header or payload bytes depending on
 * in_payload_, so the two must change together.
 */
#include "norva-native-host/src/frame.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "norva-platform/src/process.hpp"

namespace norva::native_host {

FrameError FrameError::system(int err) {
  return FrameError(FrameErrorKind::System, platform::system_error_text(err), err);
}

FrameError over_limit(uint64_t length) {
  return FrameError(FrameErrorKind::InvalidData,
                    fmt::format("a {}-byte frame is over the limit", length));
}

size_t FdReader::read_some(std::span<char> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw FrameError::system(errno);
  }
}

size_t FdWriter::write_some(std::string_view bytes) {
  for (;;) {
    ssize_t n;
    if (socket_) {
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // A pipe or file fails here with nothing sent, so the same bytes are retried through
      // write(), where later calls then start.
      if (n < 0 && errno == ENOTSOCK) {
        socket_ = false;
        continue;
      }
    } else {
      n = ::write(fd_, bytes.data(), bytes.size());
    }
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw FrameError::system(errno);
  }
}

std::span<char> FrameDecoder::space() noexcept {
  if (in_payload_) return std::span<char>(payload_.data() + filled_, payload_.size() - filled_);
  return std::span<char>(header_.data() + filled_, header_.size() - filled_);
}

std::optional<std::string> FrameDecoder::advance(size_t n) {
  filled_ += n;
  if (!in_payload_) {
    if (filled_ < header_.size()) return std::nullopt;
    uint32_t length = 0;
    std::memcpy(&length, header_.data(), sizeof length);  // native byte order
    // Must come before the allocation, or a prefix could demand nearly 4 GiB; exactly 1048576
    // passes.
    if (length > MAX_FRAME_BYTES) throw over_limit(length);
    payload_.assign(length, '\0');
    filled_ = 0;
    in_payload_ = true;
  }
  // For length 0 this is 0 < 0, so an empty payload is returned at once and space() is never left
  // empty.
  if (filled_ < payload_.size()) return std::nullopt;
  in_payload_ = false;
  filled_ = 0;
  return std::exchange(payload_, std::string());
}

void FrameDecoder::finish() const {
  // Ending after 2 of the 4 prefix bytes passes quietly, since in_payload_ is set only once the
  // prefix is whole.
  if (in_payload_) throw FrameError(FrameErrorKind::UnexpectedEof, "early eof");
}

std::string encode_frame(std::string_view payload) {
  // Checked before the narrowing below, which would turn 2^32 + 5 into 5.
  if (payload.size() > MAX_FRAME_BYTES) throw over_limit(payload.size());
  const auto length = static_cast<uint32_t>(payload.size());
  std::string out(FRAME_HEADER_BYTES + payload.size(), '\0');
  std::memcpy(out.data(), &length, sizeof length);
  std::memcpy(out.data() + FRAME_HEADER_BYTES, payload.data(), payload.size());
  return out;
}

std::optional<std::string> read_frame(ByteReader& reader) {
  FrameDecoder decoder;
  for (;;) {
    size_t n = reader.read_some(decoder.space());
    if (n == 0) {
      decoder.finish();
      return std::nullopt;
    }
    if (auto payload = decoder.advance(n)) return payload;
  }
}

void write_frame(ByteWriter& writer, std::string_view payload) {
  const std::string buffer = encode_frame(payload);
  std::string_view rest = buffer;
  while (!rest.empty()) {
    size_t n = writer.write_some(rest);
    // Without this, a writer that takes nothing would keep the loop running forever.
    if (n == 0) throw FrameError(FrameErrorKind::WriteZero, "write zero");
    rest.remove_prefix(n);
  }
  writer.flush();
}

}  // namespace norva::native_host
