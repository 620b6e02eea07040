/*
 * Tests the framing that carries messages as a four-byte length followed by the payload, and the
 * JSON of status frames. write_frame and read_frame run against in-memory streams that can split,
 * cut short or fail a transfer at a chosen byte, so partial input and output are reproducible
 * without sockets. FrameDecoder is driven by hand instead: fill space(), report the count to
 * advance(), and call finish() at the end of the stream.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "norva-native-host/src/frame.hpp"
#include "norva-native-host/src/status.hpp"

namespace norva::native_host {
namespace {

// Builds the length alone, so a test can announce a length that the bytes after it don't match.
std::string frame_header(uint32_t length) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out;
}

// Hands out its bytes `chunk` at a time; fails with `fail_errno` once they are spent, if set.
class ChunkReader final : public ByteReader {
 public:
  explicit ChunkReader(std::string data, size_t chunk = SIZE_MAX, int fail_errno = 0)
      : data_(std::move(data)), chunk_(chunk), fail_errno_(fail_errno) {}
  size_t read_some(std::span<char> out) override {
    // The error comes only after the stored bytes have been handed out. Without an errno the same
    // position returns 0, which stands for the end of the stream.
    if (pos_ == data_.size() && fail_errno_ != 0) throw FrameError::system(fail_errno_);
    size_t n = std::min({out.size(), chunk_, data_.size() - pos_});
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t chunk_;
  int fail_errno_;
};

// Takes at most `chunk` bytes per call, and nothing at all once `capacity` is reached.
class ChunkWriter final : public ByteWriter {
 public:
  explicit ChunkWriter(size_t chunk = SIZE_MAX, size_t capacity = SIZE_MAX)
      : chunk_(chunk), capacity_(capacity) {}
  size_t write_some(std::string_view bytes) override {
    // The subtraction can't wrap around, because this function never lets out grow past capacity_.
    // At capacity the result is 0, not an exception.
    size_t n = std::min({bytes.size(), chunk_, capacity_ - out.size()});
    out.append(bytes.substr(0, n));
    ++calls;
    return n;
  }
  void flush() override { ++flushes; }
  std::string out;
  int calls = 0;
  int flushes = 0;

 private:
  size_t chunk_;
  size_t capacity_;
};

TEST(Frame, LengthTravelsInNativeByteOrder) {
  ChunkWriter w;
  write_frame(w, "hello");
  // The explicit size of 9 is needed because the zero bytes would otherwise end the literal after
  // its first character.
  EXPECT_EQ(w.out, std::string("\x05\x00\x00\x00hello", 9));  // this machine is little-endian
  EXPECT_EQ(w.flushes, 1);

  ChunkReader r(std::string("\x05\x00\x00\x00hello", 9));
  EXPECT_EQ(read_frame(r), "hello");
}

TEST(Frame, EmptyFrameIsFourZeroBytes) {
  ChunkWriter w;
  write_frame(w, "");
  EXPECT_EQ(w.out, std::string(4, '\0'));
  ChunkReader r(w.out);
  EXPECT_EQ(read_frame(r), "");
  // No bytes at all gives nullopt, which callers must keep apart from the empty string of an empty
  // frame.
  EXPECT_EQ(read_frame(r), std::nullopt);
}

TEST(Frame, LimitIsOneMebibyteExactly) {
  const std::string largest(MAX_FRAME_BYTES, 'x');
  ChunkWriter w;
  write_frame(w, largest);
  ChunkReader r(w.out);
  EXPECT_EQ(read_frame(r), largest);

  ChunkWriter refused;
  try {
    write_frame(refused, largest + "y");
    ADD_FAILURE() << "an over-limit payload was written";
  } catch (const FrameError& e) {
    EXPECT_EQ(e.kind(), FrameErrorKind::InvalidData);
    EXPECT_STREQ(e.what(), "a 1048577-byte frame is over the limit");
  }
  // The size is checked before the length goes out, so a refused payload leaves the stream at a
  // frame boundary.
  EXPECT_TRUE(refused.out.empty());

  // An announced length over the limit fails before any payload byte is read.
  ChunkReader over(frame_header(MAX_FRAME_BYTES + 1) + "payload");
  try {
    read_frame(over);
    ADD_FAILURE() << "an over-limit length was accepted";
  } catch (const FrameError& e) {
    EXPECT_STREQ(e.what(), "a 1048577-byte frame is over the limit");
  }
  EXPECT_EQ(over.consumed(), 4u);

  ChunkReader huge(frame_header(UINT32_MAX));
  EXPECT_THROW(read_frame(huge), FrameError);
}

TEST(Frame, EndOfStreamInsideTheLengthIsACleanEnd) {
  // With 0 to 3 bytes the length itself is incomplete, and read_frame reports the end of the
  // stream instead of throwing.
  for (size_t have : {0, 1, 2, 3}) {
    ChunkReader r(frame_header(5).substr(0, have));
    EXPECT_EQ(read_frame(r), std::nullopt) << have << " header bytes";
  }
}

TEST(Frame, EndOfStreamInsideThePayloadIsEarlyEof) {
  // Five bytes are announced and three arrive; once the length is complete, a missing payload byte
  // is an error.
  ChunkReader r(frame_header(5) + "hel");
  try {
    read_frame(r);
    ADD_FAILURE() << "a short payload was accepted";
  } catch (const FrameError& e) {
    EXPECT_EQ(e.kind(), FrameErrorKind::UnexpectedEof);
    EXPECT_STREQ(e.what(), "early eof");
  }
}

TEST(Frame, FramesArriveOneByOneWhateverThePieces) {
  std::string stream;
  for (std::string_view payload : {"one", "", "three"}) {
    stream += frame_header(static_cast<uint32_t>(payload.size()));
    stream += payload;
  }
  // With pieces of 3 bytes, the first four-byte length already needs two reads. With SIZE_MAX the
  // reader hands over as much as it is asked for, so asking beyond the current frame would swallow
  // the start of the next.
  for (size_t chunk : {size_t{1}, size_t{3}, SIZE_MAX}) {
    ChunkReader r(stream, chunk);
    EXPECT_EQ(read_frame(r), "one");
    EXPECT_EQ(read_frame(r), "");
    EXPECT_EQ(read_frame(r), "three");
    EXPECT_EQ(read_frame(r), std::nullopt);
  }
}

TEST(Frame, ReadAndWriteErrorsComeThrough) {
  // The two payload bytes arrive first, then the reader throws; its system error must reach the
  // caller and not turn into an early end.
  ChunkReader failing(frame_header(5) + "he", SIZE_MAX, ECONNRESET);
  try {
    read_frame(failing);
    ADD_FAILURE();
  } catch (const FrameError& e) {
    EXPECT_EQ(e.kind(), FrameErrorKind::System);
    EXPECT_STREQ(e.what(), "Connection reset by peer");
  }

  ChunkWriter slow(2);  // partial writes are repeated
  write_frame(slow, "abcdef");
  EXPECT_EQ(slow.out, frame_header(6) + "abcdef");
  // Four length bytes and six payload bytes, two per call, make five calls.
  EXPECT_EQ(slow.calls, 5);

  // Room for the length and two payload bytes; the next write takes 0 bytes, and write_frame has
  // to throw rather than retry forever.
  ChunkWriter full(SIZE_MAX, 6);
  try {
    write_frame(full, "abcdef");
    ADD_FAILURE();
  } catch (const FrameError& e) {
    EXPECT_EQ(e.kind(), FrameErrorKind::WriteZero);
    EXPECT_STREQ(e.what(), "write zero");
  }
}

TEST(Frame, DecoderTakesNothingBeyondItsFrame) {
  FrameDecoder d;
  // The space offered is just what the current part still lacks: 4 bytes for the length, then 2
  // for the payload, so a caller that fills no more can't read into the next frame.
  EXPECT_EQ(d.space().size(), 4u);
  std::string h = frame_header(2);
  std::memcpy(d.space().data(), h.data(), 4);
  EXPECT_EQ(d.advance(4), std::nullopt);
  EXPECT_EQ(d.space().size(), 2u);
  // Ending here would lose an announced payload, so finish() throws; after the whole frame it
  // doesn't.
  EXPECT_THROW(d.finish(), FrameError);
  d.space()[0] = 'o';
  d.space()[1] = 'k';
  EXPECT_EQ(d.advance(2), "ok");
  EXPECT_EQ(d.space().size(), 4u);
  EXPECT_NO_THROW(d.finish());
}

TEST(StatusFrame, MembersInOrderAndEscaped) {
  // The members come out in alphabetical order, not in the order of the arguments, and the
  // comparison is on the exact text.
  EXPECT_EQ(status_frame("app_closed", "Norva was closed."),
            R"({"message":"Norva was closed.","status":"app_closed","type":"status"})");
  // The line break in the message becomes a backslash and an n, so the JSON stays on one line.
  EXPECT_EQ(status_frame("error", "bad \"name\" in C:\\x\n"),
            R"({"message":"bad \"name\" in C:\\x\n","status":"error","type":"status"})");
}

}  // namespace
}  // namespace norva::native_host
