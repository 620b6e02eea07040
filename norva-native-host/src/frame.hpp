// Native-messaging frames: a 4-byte payload length in the machine's byte order, then the
// payload. The same framing runs between the browser and norva-native-host (standard input and
// output) and between norva-native-host and the application's bridge socket.
//
// A payload holds at most MAX_FRAME_BYTES bytes; an empty payload is a valid frame. Payloads are
// opaque bytes, held in std::string.
//
// Failures are FrameError (a norva::Error): an over-limit length ("a {}-byte frame is over the
// limit"), a stream that ends inside a payload ("early eof"), a write that accepts nothing
// ("write zero"), or a system error with the system's text.
//
// Everything here works on objects owned by the caller and used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::native_host {

inline constexpr size_t MAX_FRAME_BYTES = 1048576;
inline constexpr size_t FRAME_HEADER_BYTES = 4;

enum class FrameErrorKind {
  InvalidData,    // a length over the limit
  UnexpectedEof,  // the stream ended inside a payload
  WriteZero,      // a write accepted no bytes
  System,         // a read or write failed; error_number() holds errno
};

class FrameError : public norva::Error {
 public:
  FrameError(FrameErrorKind kind, const std::string& text, int error_number = 0)
      : Error(text), kind_(kind), errno_(error_number) {}
  // A failed system call, with the system's text for `err`.
  static FrameError system(int err);

  FrameErrorKind kind() const noexcept { return kind_; }
  int error_number() const noexcept { return errno_; }
  std::string_view domain() const noexcept override { return "frame"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  FrameErrorKind kind_;
  int errno_;
};

// The error for a frame of `length` bytes, which is over the limit.
FrameError over_limit(uint64_t length);

// A source of bytes. read_some blocks until at least one byte is there and returns how many it
// stored (at most `out.size()`), or 0 at the end of the stream. Throws FrameError.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual size_t read_some(std::span<char> out) = 0;
};

// A sink of bytes. write_some returns how many bytes it took (0 means it took none); flush
// pushes out anything buffered. Both throw FrameError.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual size_t write_some(std::string_view bytes) = 0;
  virtual void flush() {}
};

// Blocking reads and writes on a file descriptor that the caller owns; EINTR is retried. The
// writer never raises SIGPIPE on a socket.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) noexcept : fd_(fd) {}
  size_t read_some(std::span<char> out) override;

 private:
  int fd_;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) noexcept : fd_(fd) {}
  size_t write_some(std::string_view bytes) override;

 private:
  int fd_;
  bool socket_ = true;  // until send() says otherwise
};

// Splits a byte stream into payloads as its bytes arrive, in any pieces. The caller reads into
// space() and reports how much arrived with advance(); the decoder never asks for bytes beyond
// the frame it is in, so nothing of the next frame is consumed early.
class FrameDecoder {
 public:
  // Where the next bytes go: the rest of the length prefix, or of the payload. Never empty.
  std::span<char> space() noexcept;
  // `n` (at least 1) bytes were stored at the start of space(). Returns the payload when the
  // frame is whole. Throws over_limit when a length prefix announces more than MAX_FRAME_BYTES
  // (the payload isn't read; the decoder must not be used further).
  std::optional<std::string> advance(size_t n);
  // The stream ended. At a frame boundary or inside a length prefix that is a clean end;
  // inside a payload it throws "early eof".
  void finish() const;

 private:
  std::array<char, FRAME_HEADER_BYTES> header_{};
  size_t filled_ = 0;  // bytes of the header, or of the payload, received
  bool in_payload_ = false;
  std::string payload_;
};

// The length prefix followed by the payload, as one buffer. Throws over_limit.
std::string encode_frame(std::string_view payload);

// Reads one frame. None at the end of the stream when it ends before a whole length prefix
// (also after part of one); throws over_limit, "early eof" or the reader's error.
std::optional<std::string> read_frame(ByteReader& reader);

// Writes one frame whole, then flushes. Throws over_limit before writing anything, "write zero"
// when a write takes nothing, or the writer's error.
void write_frame(ByteWriter& writer, std::string_view payload);

}  // namespace norva::native_host
