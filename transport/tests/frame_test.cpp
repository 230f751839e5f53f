/*
 * Pins the frame layer from four sides: the text of its errors, encoding and decoding on byte
 * vectors, reading and writing through an in-memory stream, and the same over real TCP pairs. A
 * frame on the wire is a 4-byte big-endian length, then type, flags, an 8-byte sequence number and
 * the payload. The length counts everything after itself, so it is 10 plus the payload size and a
 * whole frame takes 14 plus the payload. Reader tests build their input with the test helpers
 * rather than with encode_frame, so a mistake in the encoder cannot hide the same mistake in the
 * reader. Stream tests drive one coroutine at a time through run(), except the round trip at the
 * end, which needs reader and writer in progress together.
 */
#include "korvenna/transport/frame.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "memory_stream.hpp"
#include "support.hpp"

namespace korvenna::transport {
namespace {

using testing::Bytes;
using testing::MemoryStream;
using testing::run;
using testing::wire;
using testing::wire_of;

// Limit on the payload, not on the length field: the largest accepted length is 16777226, ten more
// than this.
constexpr std::uint64_t kMax = 16'777'216;

TEST(TransportErrorText, EveryVariantAndHandshakeKindHasItsText) {
  struct Case {
    TransportError error;
    std::string text;
  };
  // Texts are compared in full, so any change of wording has to be made here too. The row with
  // 18446744073709551615 (2^64 - 1) shows that a declared size prints as an unsigned 64-bit
  // number.
  const Case cases[] = {
      {TransportError::io(IoError({}, "Connection refused")), "ошибка ввода-вывода TCP: Connection refused"},
      {TransportError::corrupt(corrupt_text::kLengthBelowHeader), "повреждённый кадр: длина кадра меньше заголовка"},
      {TransportError::corrupt(corrupt_text::kTruncatedBody), "повреждённый кадр: обрезанный кадр (EOF внутри тела)"},
      {TransportError::corrupt(corrupt_text::kBodyBelowHeader),
       "повреждённый кадр: тело кадра короче фиксированного заголовка"},
      {TransportError::corrupt(corrupt_text::kUnknownType), "повреждённый кадр: неизвестный тип кадра"},
      {TransportError::frame_too_large(16'777'217, 16'777'216),
       "кадр слишком велик: объявлено 16777217, максимум 16777216"},
      {TransportError::frame_too_large(18'446'744'073'709'551'615ull, 0),
       "кадр слишком велик: объявлено 18446744073709551615, максимум 0"},
      {TransportError::crypto(crypto::CryptoError::of(crypto::CryptoError::Kind::RandomSource)),
       "крипто-отказ транспорта: источник энтропии ОС недоступен"},
      {TransportError::resume("нет сессии"), "возобновление невозможно: нет сессии"},
      {TransportError::closed(), "соединение закрыто удалённой стороной"},
      {TransportError::handshake(HandshakeError::BadMagic),
       "провал handshake: неверная магия протокола (downgrade на открытый канал отвергнут)"},
      {TransportError::handshake(HandshakeError::BadVersion), "провал handshake: несовместимая версия handshake"},
      {TransportError::handshake(HandshakeError::UnexpectedFrame),
       "провал handshake: неожиданный кадр в ходе handshake"},
      {TransportError::handshake(HandshakeError::EmptySignature),
       "провал handshake: пустая подпись server_hello (sig_len=0) — отвергнуто"},
      {TransportError::handshake(HandshakeError::BadSignature),
       "провал handshake: подпись server_hello не прошла проверку — отвергнуто"},
      {TransportError::handshake(HandshakeError::ServerKeyMismatch),
       "провал handshake: открытый ключ сервера не совпал с известным"},
      {TransportError::handshake(HandshakeError::BadKeyMaterial), "провал handshake: невалидный ключевой материал VKO"},
      {TransportError::handshake(HandshakeError::BadNonce), "провал handshake: недопустимый nonce/таймстемп handshake"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // Pins the numbering: inserting an enumerator ahead of BadNonce would shift it from 7.
  EXPECT_EQ(static_cast<int>(HandshakeError::BadNonce), 7);
  // Likewise pins the position of the closed alternative in the variant; reordering the
  // alternatives breaks code that relies on index().
  EXPECT_EQ(TransportError::Value(TransportError::closed().value()).index(), 6u);
}

TEST(FrameType, ExactlyTheThirteenCodesExist) {
  const std::uint8_t known[] = {0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41, 0x7F};
  int count = 0;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int b = 0; b < 256; ++b) {
    const bool expected = std::find(std::begin(known), std::end(known), b) != std::end(known);
    EXPECT_EQ(frame_type_from_byte(static_cast<std::uint8_t>(b)).has_value(), expected) << b;
    // Counts table hits, so a code listed twice in the table would leave the total below 13.
    count += expected;
  }
  EXPECT_EQ(count, 13);
}

TEST(EncodeFrame, WritesTheWireFormByteForByte) {
  // With no payload the length is 10, written as 00 00 00 0A.
  EXPECT_EQ(encode_frame(Frame(FrameType::ClientFinished, 0, 0, {})),
            (Bytes{0x00, 0x00, 0x00, 0x0A, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Two payload bytes make the length 12 (0x0C). The distinct sequence bytes 1 to 8 expose a wrong
  // byte order, and flags 0xFE must pass through unchanged.
  EXPECT_EQ(encode_frame(Frame(0x7F, 0xFE, 0x0102030405060708ull, {0xAA, 0xBB})),
            (Bytes{0x00, 0x00, 0x00, 0x0C, 0x7F, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB}));
  // A length of 70010 is 00 01 11 7A on the wire, so more than the lowest length byte is
  // exercised.
  const Bytes big = testing::pattern(70'000);
  EXPECT_EQ(encode_frame(Frame(FrameType::Push, 1, ~0ull, big)), wire_of(0x12, 1, ~0ull, big));
}

TEST(DecodeFrame, RefusesShortBodiesAndUnknownTypes) {
  for (std::size_t n = 0; n < 10; ++n) {
    // Filled with 0x01, a known type, so the refusal can only come from the size.
    Bytes body(n, 0x01);
    auto r = decode_frame(body);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), TransportError::corrupt(corrupt_text::kBodyBelowHeader)) << n;
  }
  for (std::uint8_t type : {0x00, 0x04, 0x13, 0x22, 0x32, 0x42, 0x80, 0xFF}) {
    // Exactly ten bytes, a complete header with an empty payload, which leaves the type as the
    // only reason to refuse.
    Bytes body{type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto r = decode_frame(body);
    ASSERT_FALSE(r) << int(type);
    EXPECT_EQ(r.error(), TransportError::corrupt(corrupt_text::kUnknownType));
  }
  // The last two sequence bytes 01 02 give 1 * 256 + 2 = 258.
  auto ok = decode_frame(Bytes{0x7F, 0xFE, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 'x'});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Frame(0x7F, 0xFE, 258, {'x'}));
  // Flags 0xFE have every bit set except bit 0, and the frame still does not count as sealed.
  EXPECT_FALSE(ok->sealed());
}

// One read_frame over an in-memory stream: its result and how many bytes it took.
struct ReadCase {
  const char* name;
  Bytes input;
  // Compared with the length minus 10, so a max of 0 still admits a length of 10.
  std::uint64_t max;
  std::expected<Frame, TransportError> expected;
  // Shows where reading stopped: 4 means the refusal came from the length field alone, before any
  // of the body was taken.
  std::size_t consumed;
};

TEST(ReadFrame, EdgeCasesOfLengthTypeFlagsAndSequence) {
  const Bytes trailer(64, 0xEE);  // bytes after the frame that must stay unread when refused
  const auto frame = [](std::uint8_t t, std::uint8_t f, std::uint64_t s, Bytes p) {
    return std::expected<Frame, TransportError>(Frame(t, f, s, std::move(p)));
  };
  const auto error = [](TransportError e) {
    return std::expected<Frame, TransportError>(std::unexpected(std::move(e)));
  };
  // Length 01 00 00 0B is 16777227, which declares a payload of 16777217, one over kMax. An
  // unknown type is refused later than a bad length: that row consumes 4 + 10 + 3 = 17 bytes,
  // leaving the stream at the start of the next frame.
  const ReadCase cases[] = {
      {"L = 10: empty payload", testing::concat({wire(10, 0x03, 0, 0, {}), trailer}), kMax, frame(0x03, 0, 0, {}), 14},
      {"L = 9: refused without reading on", testing::concat({wire(9, 0x03, 0, 0, {}), trailer}), kMax,
       error(TransportError::corrupt(corrupt_text::kLengthBelowHeader)), 4},
      {"L = 0", testing::concat({Bytes{0, 0, 0, 0}, trailer}), kMax,
       error(TransportError::corrupt(corrupt_text::kLengthBelowHeader)), 4},
      {"payload of max + 1 refused from the length field", testing::concat({Bytes{0x01, 0x00, 0x00, 0x0B}, trailer}),
       kMax, error(TransportError::frame_too_large(16'777'217, kMax)), 4},
      {"largest length field", testing::concat({Bytes{0xFF, 0xFF, 0xFF, 0xFF}, trailer}), kMax,
       error(TransportError::frame_too_large(0xFFFFFFFFull - 10, kMax)), 4},
      {"max 0 takes an empty payload", wire(10, 0x20, 1, 5, {}), 0, frame(0x20, 1, 5, {}), 14},
      {"max 0 refuses one byte", wire(11, 0x20, 1, 5, {'k'}), 0, error(TransportError::frame_too_large(1, 0)), 4},
      {"payload of exactly max", wire_of(0x20, 1, 5, {'k', 'a'}), 2, frame(0x20, 1, 5, {'k', 'a'}), 16},
      {"flags 0xFE kept, bit 0 clear", wire_of(0x11, 0xFE, 0, {'x'}), kMax, frame(0x11, 0xFE, 0, {'x'}), 15},
      {"sequence bytes 00..01 02 read as 258", wire_of(0x21, 1, 258, {}), kMax, frame(0x21, 1, 258, {}), 14},
      {"unknown type after the whole body", testing::concat({wire_of(0x80, 0, 1, {1, 2, 3}), trailer}), kMax,
       error(TransportError::corrupt(corrupt_text::kUnknownType)), 17},
      {"Close is a known type", wire_of(0x7F, 1, 9, {1}), kMax, frame(0x7F, 1, 9, {1}), 15},
  };
  for (const auto& c : cases) {
    // Neither the result nor the number of bytes consumed may depend on how the stream splits its
    // data.
    for (std::size_t chunk : {0, 1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      asio::io_context io;
      MemoryStream s(io.get_executor(), c.input);
      s.set_chunks({chunk});
      auto r = run(io, read_frame(s, c.max));
      EXPECT_EQ(r, c.expected);
      EXPECT_EQ(s.consumed(), c.consumed);
    }
  }
}

TEST(ReadFrame, UnknownTypeCodesAreCorruptAndKnownOnesAccepted) {
  for (int type = 0; type < 256; ++type) {
    asio::io_context io;
    MemoryStream s(io.get_executor(), wire_of(static_cast<std::uint8_t>(type), 0, 0, {7}));
    auto r = run(io, read_frame(s, kMax));
    // Uses frame_type_from_byte as the reference; its own set of codes is pinned by the FrameType
    // test above.
    if (frame_type_from_byte(static_cast<std::uint8_t>(type))) {
      ASSERT_TRUE(r) << type;
      EXPECT_EQ(r->frame_type, type);
    } else {
      ASSERT_FALSE(r) << type;
      EXPECT_EQ(r.error(), TransportError::corrupt(corrupt_text::kUnknownType));
    }
  }
}

// What reading frames until the first error yields, for a stream cut after `cut` bytes of the
// concatenation of `frames`, worked out from the frame sizes alone.
struct Outcome {
  // Also the index of the frame at which reading failed.
  std::size_t frames_read;
  TransportError error;
};

// For wire sizes 17 and 14: cuts 0 to 3 give no frames and closed, 4 to 16 no frames and a
// truncated body, 17 to 20 one frame and closed, 21 to 30 one frame and a truncated body, 31 both
// frames and closed. An end inside the length field therefore counts as closed, not as corrupt.
Outcome expected_for_cut(const std::vector<Bytes>& frames, std::size_t cut) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (cut < start + 4) return {i, TransportError::closed()};  // also cut == start: between frames
    if (cut < start + frames[i].size()) return {i, TransportError::corrupt(corrupt_text::kTruncatedBody)};
    start += frames[i].size();
  }
  return {frames.size(), TransportError::closed()};
}

// Returns only on an error, so the stream has to end or fail at some point. Both arguments are
// references and must outlive the coroutine. The checks are EXPECT, since the plain return inside
// ASSERT is not allowed in a coroutine.
template <class Stream>
asio::awaitable<Outcome> read_until_error(Stream& s, const std::vector<Frame>& want) {
  for (std::size_t i = 0;; ++i) {
    auto r = co_await read_frame(s, kMax);
    if (!r) co_return Outcome{i, r.error()};
    EXPECT_LT(i, want.size());
    // EXPECT_LT does not stop the loop, so this guard keeps a surplus frame from indexing past the
    // end of want.
    if (i < want.size()) {
      EXPECT_EQ(*r, want[i]);
    }
  }
}

// One frame with a payload and one without, so the cuts cover an end inside a payload as well as a
// frame that ends with its header.
const std::vector<Frame> kTwoFrames = {Frame(0x11, 1, 7, {'a', 'b', 'c'}), Frame(0x03, 0, 0, {})};

std::vector<Bytes> wires(const std::vector<Frame>& frames) {
  std::vector<Bytes> out;
  for (const auto& f : frames) out.push_back(wire_of(f.frame_type, f.flags, f.seq, f.payload));
  return out;
}

TEST(ReadFrame, EndOfStreamAtEveryPositionInMemory) {
  const auto parts = wires(kTwoFrames);
  const Bytes all = testing::concat({parts[0], parts[1]});
  // A TLS peer that drops the TCP connection without close_notify reads as a truncated stream.
  for (auto end :
       {boost::system::error_code(asio::error::eof), boost::system::error_code(asio::ssl::error::stream_truncated)}) {
    // The bound is inclusive: the last cut is the complete stream, where both frames are read
    // before the end shows.
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      SCOPED_TRACE(end.message() + ", cut " + std::to_string(cut));
      asio::io_context io;
      MemoryStream s(io.get_executor(), Bytes(all.begin(), all.begin() + cut));
      s.set_end_error(end);
      s.set_chunks({1});
      auto got = run(io, read_until_error(s, kTwoFrames));
      auto want = expected_for_cut(parts, cut);
      EXPECT_EQ(got.frames_read, want.frames_read);
      EXPECT_EQ(got.error, want.error);
    }
  }
}

TEST(ReadFrame, EndOfStreamAtEveryPositionOverTcp) {
  const auto parts = wires(kTwoFrames);
  const Bytes all = testing::concat({parts[0], parts[1]});
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    asio::io_context io;
    auto [a, b] = testing::tcp_pair(io);
    // At most 31 bytes, which fit in the socket buffers, so this blocking write can finish before
    // anything reads.
    asio::write(a, asio::buffer(all.data(), cut));
    // Ends only the sending direction, which the reader sees as an orderly end of stream after the
    // bytes already written.
    a.shutdown(asio::ip::tcp::socket::shutdown_send);
    auto got = run(io, read_until_error(b, kTwoFrames));
    auto want = expected_for_cut(parts, cut);
    EXPECT_EQ(got.frames_read, want.frames_read);
    EXPECT_EQ(got.error, want.error);
  }
}

TEST(ReadFrame, OtherStreamErrorsAreIoInTheLengthAndInTheBody) {
  const Bytes one = wire_of(0x11, 1, 1, {1, 2, 3, 4});
  // Cuts 0 and 2 fall in the length field, 4 right after it and 10 inside the body. An end of
  // stream there would read as closed or truncated; a reset must stay an I/O error with its code
  // kept.
  for (std::size_t cut : {0, 2, 4, 10}) {
    SCOPED_TRACE(cut);
    asio::io_context io;
    MemoryStream s(io.get_executor(), Bytes(one.begin(), one.begin() + cut));
    s.set_end_error(asio::error::connection_reset);
    auto r = run(io, read_frame(s, kMax));
    ASSERT_FALSE(r);
    const auto* io_error = r.error().get<TransportError::Io>();
    ASSERT_NE(io_error, nullptr) << r.error().display();
    EXPECT_EQ(io_error->error.code, asio::error::connection_reset);
    EXPECT_EQ(r.error().display(),
              "ошибка ввода-вывода TCP: " + boost::system::error_code(asio::error::connection_reset).message());
  }
}

TEST(ReadFrame, PeerResetOverTcpIsIo) {
  asio::io_context io;
  auto [a, b] = testing::tcp_pair(io);
  // Announces 20 bytes after the length but sends only one of them, so the reader is still owed
  // data when the reset arrives.
  const Bytes part = Bytes{0, 0, 0, 20, 0x11};
  asio::write(a, asio::buffer(part));
  a.set_option(asio::socket_base::linger(true, 0));
  a.close();  // linger 0: the peer gets a reset, not an orderly end
  auto r = run(io, read_frame(b, kMax));
  ASSERT_FALSE(r);
  // The code is left unchecked; the reset may surface while reading the length or the body, and
  // both must map to Io.
  ASSERT_TRUE(r.error().is<TransportError::Io>()) << r.error().display();
}

TEST(ReadFrame, OneByteWritesOverTcpYieldTheSameFrames) {
  std::vector<Frame> frames = {Frame(0x01, 0, 0, testing::pattern(86)), Frame(0x12, 1, 1, {}),
                               Frame(0x41, 0xFF, 0xFFFFFFFFFFFFFFFFull, testing::pattern(300, 9)),
                               Frame(0x7F, 1, 3, {0})};
  Bytes all;
  for (const auto& w : wires(frames)) all.insert(all.end(), w.begin(), w.end());
  asio::io_context io;
  auto [a, b] = testing::tcp_pair(io);
  // The socket moves into the thread while the bytes are only referenced, so the join below has to
  // come before they go out of scope. The frames take 100 + 14 + 314 + 15 = 443 single-byte
  // writes.
  std::thread writer([&, sock = std::move(a)]() mutable {
    for (std::uint8_t byte : all) asio::write(sock, asio::buffer(&byte, 1));
    // Without this the reader would wait for a fifth frame and the join would never be reached.
    sock.shutdown(asio::ip::tcp::socket::shutdown_send);
  });
  auto got = run(io, read_until_error(b, frames));
  writer.join();
  EXPECT_EQ(got.frames_read, frames.size());
  EXPECT_EQ(got.error, TransportError::closed());
}

TEST(ReadFrame, LargestPayloadIsReadWhole) {
  const Bytes payload = testing::pattern(kMax, 5);
  asio::io_context io;
  MemoryStream s(io.get_executor(), wire_of(0x11, 1, 42, payload));
  // Uneven chunk sizes, so the reads do not line up with the header or with round offsets in the
  // payload.
  s.set_chunks({65536, 1, 4093});
  auto r = run(io, read_frame(s, kMax));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->payload.size(), kMax);
  EXPECT_TRUE(r->payload == payload);
}

TEST(WriteFrame, RefusesAPayloadOverTheLimitAndWritesNothing) {
  asio::io_context io;
  MemoryStream s(io.get_executor(), {});
  auto r = run(io, write_frame(s, Frame(FrameType::Request, 1, 0, Bytes(101, 1)), 100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TransportError::frame_too_large(101, 100));
  EXPECT_TRUE(s.written().empty());
  // Goes to the same stream, so the 114 bytes below (14 + 100) also confirm that the refused frame
  // left nothing behind. The limit itself is allowed.
  auto ok = run(io, write_frame(s, Frame(FrameType::Request, 1, 0, Bytes(100, 1)), 100));
  EXPECT_TRUE(ok);
  EXPECT_EQ(s.written().size(), 114u);
}

// A payload up to the head's room goes out with the header; a larger one's rest is written from
// the frame: either way the bytes are the wire form, whatever the stream takes per write.
TEST(WriteFrame, ContinuesAfterPartialWrites) {
  // Largest payload that still fits in the head buffer beside the frame overhead. Sizes room and
  // room + 1 sit on either side of the switch to a separate write, the latter leaving a single
  // byte for it.
  const std::size_t room = detail::kFrameHeadBytes - kFrameOverhead;
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, room, room + 1, std::size_t{40000}}) {
    const Frame f(FrameType::RangeRequest, 1, 77, testing::pattern(size));
    // The 0 entry must complete as well, so it does not stand for a stream that takes nothing;
    // stall_writes_after is used for that.
    for (std::size_t limit : {1, 3, 13, 5000, 0}) {
      SCOPED_TRACE(size);
      SCOPED_TRACE(limit);
      asio::io_context io;
      MemoryStream s(io.get_executor(), {});
      s.set_write_limit(limit);
      auto r = run(io, write_frame(s, f, kMax));
      EXPECT_TRUE(r);
      EXPECT_TRUE(s.written() == wire_of(0x40, 1, 77, f.payload));
    }
  }
}

TEST(WriteFrame, AWriteThatTakesNoBytesIsIo) {
  struct Case {
    std::size_t payload;
    std::size_t stall;
  };
  // The small frame is 44 bytes: it stalls before the first byte, inside the header, exactly
  // between header and payload, and six bytes into the payload. A stall at kFrameHeadBytes falls
  // between the head and the separately written rest.
  const Case cases[] = {{30, 0}, {30, 5}, {30, 14}, {30, 20}, {40000, detail::kFrameHeadBytes}, {40000, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    SCOPED_TRACE(c.stall);
    asio::io_context io;
    MemoryStream s(io.get_executor(), {});
    // Keeps single writes small, so that most stalls come after several partial writes; reaching 5
    // bytes at 4 per write takes at least two.
    s.set_write_limit(c.payload > 100 ? 1000 : 4);
    s.stall_writes_after(c.stall);
    auto r = run(io, write_frame(s, Frame(FrameType::Request, 1, 0, Bytes(c.payload, 1)), kMax));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "ошибка ввода-вывода TCP: failed to write whole buffer");
    // Exactly the bytes taken before the stall: the writer neither repeats data nor carries on
    // after the failure.
    EXPECT_EQ(s.written().size(), c.stall);
  }
}

TEST(WriteFrame, WritingToAPeerThatResetIsIo) {
  asio::io_context io;
  auto [a, b] = testing::tcp_pair(io);
  b.set_option(asio::socket_base::linger(true, 0));
  b.close();
  // A default-constructed expected<void> holds success, which lets the loop below make its first
  // write. The loop stops at the first error, or after 50 frames if none appears.
  std::expected<void, TransportError> r;
  // The first writes may still be taken by the kernel; the reset shows within a few.
  for (int i = 0; i < 50 && r; ++i) r = run(io, write_frame(a, Frame(FrameType::Ping, 1, i, Bytes(4096, 1)), kMax));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TransportError::Io>()) << r.error().display();
}

// Writer and reader share one io_context and take turns. The largest frame is far bigger than
// typical socket buffers, so finishing the write before starting to read could wait forever.
TEST(FrameIo, FramesRoundTripOverTcpIncludingTheLargest) {
  std::vector<Frame> frames = {Frame(0x10, 1, 0, testing::pattern(1)), Frame(0x10, 1, 1, testing::pattern(kMax, 3)),
                               Frame(0x03, 0, 0, {}), Frame(0x20, 1, 2, {'k', 'a'})};
  asio::io_context io;
  auto [a, b] = testing::tcp_pair(io);
  std::vector<Frame> got;
  std::optional<TransportError> end;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const auto& f : frames) {
          auto w = co_await write_frame(a, f, kMax);
          EXPECT_TRUE(w);
        }
        // Gives the reader its end of stream; without it the read loop would stay suspended and
        // io.run() would not return.
        a.shutdown(asio::ip::tcp::socket::shutdown_send);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await read_frame(b, kMax);
          if (!r) {
            // Stays empty unless the reader stops on an error, so the final comparison also checks
            // that it did stop.
            end = r.error();
            co_return;
          }
          got.push_back(std::move(*r));
        }
      },
      asio::detached);
  // Returns once both coroutines are done; everything they capture by reference is declared above
  // and outlives this call.
  io.run();
  // Has to be an ASSERT, because the loop below indexes got by the size of frames.
  ASSERT_EQ(got.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(got[i] == frames[i]) << i;
  EXPECT_EQ(end, TransportError::closed());
}

}  // namespace
}  // namespace korvenna::transport
