// Bounded reading and writing of byte strings: a cursor that takes integers and byte runs off the
// front of a span, and a writer that appends them. The binary wire forms (frames, the handshake
// messages, the range messages) are read and written with these two, so that no codec counts
// offsets or shifts bytes by hand, and a short input is found by the read that falls short.
//
// Reading. A ByteCursor is a view of the bytes not yet read; it owns nothing, so the bytes must
// outlive it and every span it hands out. Every read checks what remains first. A read that does
// not fit returns false and changes nothing: neither the cursor nor the output. So a failed read
// leaves the cursor where it was, and a chain of reads joined with || stops at the first that
// falls short. Integers carry their byte order in the name (get_u32be, get_u64le); there is no
// host-order read. A cursor is a cheap value: copy it to look ahead without consuming.
//
//   bytes::ByteCursor c(body);
//   std::uint8_t type = 0, flags = 0;
//   std::uint64_t seq = 0;
//   if (!c.get_u8(type) || !c.get_u8(flags) || !c.get_u64be(seq)) return too_short();
//   std::span<const std::uint8_t> signature;
//   if (!c.get_u16be_prefixed(signature) || !c.empty()) return bad_length();
//
// Writing. A ByteWriter either appends to a vector (the growing form) or fills a fixed buffer from
// its start (the fixed form). The fixed form never writes past the buffer's end: a write that does
// not fit writes nothing and returns false, and the writer stays failed from then on, so every
// later write fails too and a run of writes is checked once with ok(). The growing form does not
// fail; like the vector itself it throws std::bad_alloc when memory runs out. Reserve the vector
// first when the size is known, and the whole message is one allocation.
//
//   std::vector<std::uint8_t> out;
//   out.reserve(4 + payload.size());
//   bytes::ByteWriter w(out);
//   w.put_u32be(static_cast<std::uint32_t>(payload.size()));
//   w.put_bytes(payload);
//
//   std::array<std::uint8_t, 8> nonce{};
//   bytes::ByteWriter(nonce).put_u64be(seq);         // fits: 8 bytes into 8
//
// The load_* functions read one integer from a span of exactly its size: the type checks the
// length, so they cannot fail. The cursor's reads are built on them.
//
// Nothing here allocates (except a growing writer, through its vector) or keeps state beyond a
// position. Not thread-safe: a cursor or writer belongs to one thread at a time, like a span.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvenna::bytes {

namespace detail {

template <class T>
constexpr T load_be(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

template <class T>
constexpr T load_le(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

template <class T>
constexpr void store_be(std::uint8_t* p, T v) {
  for (std::size_t i = sizeof(T); i-- > 0;) {
    p[i] = static_cast<std::uint8_t>(v);
    v = static_cast<T>(v >> 8);
  }
}

template <class T>
constexpr void store_le(std::uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<std::uint8_t>(v);
    v = static_cast<T>(v >> 8);
  }
}

}  // namespace detail

// One integer from exactly its own number of bytes, most significant first (be) or least
// significant first (le).
constexpr std::uint16_t load_u16be(std::span<const std::uint8_t, 2> b) {
  return detail::load_be<std::uint16_t>(b.data());
}
constexpr std::uint16_t load_u16le(std::span<const std::uint8_t, 2> b) {
  return detail::load_le<std::uint16_t>(b.data());
}
constexpr std::uint32_t load_u32be(std::span<const std::uint8_t, 4> b) {
  return detail::load_be<std::uint32_t>(b.data());
}
constexpr std::uint32_t load_u32le(std::span<const std::uint8_t, 4> b) {
  return detail::load_le<std::uint32_t>(b.data());
}
constexpr std::uint64_t load_u64be(std::span<const std::uint8_t, 8> b) {
  return detail::load_be<std::uint64_t>(b.data());
}
constexpr std::uint64_t load_u64le(std::span<const std::uint8_t, 8> b) {
  return detail::load_le<std::uint64_t>(b.data());
}

class ByteCursor {
 public:
  // A cursor over nothing: every read of one byte or more fails.
  constexpr ByteCursor() = default;
  constexpr explicit ByteCursor(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  // The bytes not yet read, their number, and whether there are none.
  [[nodiscard]] constexpr std::span<const std::uint8_t> rest() const { return rest_; }
  [[nodiscard]] constexpr std::size_t remaining() const { return rest_.size(); }
  [[nodiscard]] constexpr bool empty() const { return rest_.empty(); }

  // One integer of 1, 2, 4 or 8 bytes in the named byte order. False, and neither the cursor nor
  // `out` changed, when fewer bytes remain.
  [[nodiscard]] constexpr bool get_u8(std::uint8_t& out) {
    if (rest_.empty()) return false;
    out = rest_[0];
    rest_ = rest_.subspan(1);
    return true;
  }
  [[nodiscard]] constexpr bool get_u16be(std::uint16_t& out) { return get_int<std::uint16_t, true>(out); }
  [[nodiscard]] constexpr bool get_u16le(std::uint16_t& out) { return get_int<std::uint16_t, false>(out); }
  [[nodiscard]] constexpr bool get_u32be(std::uint32_t& out) { return get_int<std::uint32_t, true>(out); }
  [[nodiscard]] constexpr bool get_u32le(std::uint32_t& out) { return get_int<std::uint32_t, false>(out); }
  [[nodiscard]] constexpr bool get_u64be(std::uint64_t& out) { return get_int<std::uint64_t, true>(out); }
  [[nodiscard]] constexpr bool get_u64le(std::uint64_t& out) { return get_int<std::uint64_t, false>(out); }

  // The next n bytes as a view into the same storage (no copy). Any n is safe, up to SIZE_MAX: it is
  // compared with what remains, never added to a position. False, and nothing changed, when fewer
  // than n remain; n = 0 always succeeds with an empty view.
  [[nodiscard]] constexpr bool get_bytes(std::span<const std::uint8_t>& out, std::size_t n) {
    if (n > rest_.size()) return false;
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
  }

  // Exactly out.size() bytes, copied into `out`. False, and nothing changed or written, when fewer
  // remain.
  [[nodiscard]] constexpr bool copy_bytes(std::span<std::uint8_t> out) {
    std::span<const std::uint8_t> taken;
    if (!get_bytes(taken, out.size())) return false;
    std::copy(taken.begin(), taken.end(), out.begin());
    return true;
  }

  // A 2-byte big-endian length L, then L bytes, handed out as a view. False, and neither the
  // prefix nor anything after it taken, when the prefix itself is cut or fewer than L bytes
  // follow it. Whether bytes remain after the L is the caller's question (empty()).
  [[nodiscard]] constexpr bool get_u16be_prefixed(std::span<const std::uint8_t>& out) {
    ByteCursor ahead = *this;
    std::uint16_t length = 0;
    if (!ahead.get_u16be(length) || !ahead.get_bytes(out, length)) return false;
    *this = ahead;
    return true;
  }

 private:
  template <class T, bool BigEndian>
  constexpr bool get_int(T& out) {
    if (rest_.size() < sizeof(T)) return false;
    out = BigEndian ? detail::load_be<T>(rest_.data()) : detail::load_le<T>(rest_.data());
    rest_ = rest_.subspan(sizeof(T));
    return true;
  }

  std::span<const std::uint8_t> rest_;
};

class ByteWriter {
 public:
  // The growing form: appends to `out` after what it already holds. `out` must outlive the writer.
  explicit ByteWriter(std::vector<std::uint8_t>& out) : grow_(&out) {}
  // The fixed form: fills `buffer` from its start, never past its end. An empty buffer takes
  // writes of zero bytes only.
  explicit ByteWriter(std::span<std::uint8_t> buffer) : fixed_(buffer) {}

  // One integer of 1, 2, 4 or 8 bytes in the named byte order. True when written; false, with
  // nothing written, when the fixed buffer lacks the room or an earlier write failed.
  bool put_u8(std::uint8_t v) {
    std::uint8_t* p = nullptr;
    if (!claim(1, p)) return false;
    *p = v;
    return true;
  }
  bool put_u16be(std::uint16_t v) { return put_int<std::uint16_t, true>(v); }
  bool put_u16le(std::uint16_t v) { return put_int<std::uint16_t, false>(v); }
  bool put_u32be(std::uint32_t v) { return put_int<std::uint32_t, true>(v); }
  bool put_u32le(std::uint32_t v) { return put_int<std::uint32_t, false>(v); }
  bool put_u64be(std::uint64_t v) { return put_int<std::uint64_t, true>(v); }
  bool put_u64le(std::uint64_t v) { return put_int<std::uint64_t, false>(v); }

  // The bytes as they are, all or none; `b` must not lie inside the growing vector itself. Copied
  // once: a growing vector is not zero-filled first.
  bool put_bytes(std::span<const std::uint8_t> b) {
    if (grow_ != nullptr) {
      grow_->insert(grow_->end(), b.begin(), b.end());
      written_ += b.size();
      return true;
    }
    std::uint8_t* p = nullptr;
    if (!claim(b.size(), p)) return false;
    std::copy(b.begin(), b.end(), p);
    return true;
  }

  // False once any write has failed (the fixed form only); it stays false.
  [[nodiscard]] bool ok() const { return !failed_; }
  // Bytes this writer has written (for the growing form, not counting what the vector held before).
  [[nodiscard]] std::size_t written() const { return written_; }

 private:
  template <class T, bool BigEndian>
  bool put_int(T v) {
    std::uint8_t* p = nullptr;
    if (!claim(sizeof(T), p)) return false;
    if (BigEndian) {
      detail::store_be(p, v);
    } else {
      detail::store_le(p, v);
    }
    return true;
  }

  // Room for n more bytes at `at`; false (and the writer failed) when the fixed buffer lacks it.
  // The room is compared with what is left, never added to a position, so no n overflows.
  bool claim(std::size_t n, std::uint8_t*& at) {
    if (failed_) return false;
    if (grow_ != nullptr) {
      const std::size_t old = grow_->size();
      grow_->resize(old + n);
      at = grow_->data() + old;
    } else if (n > fixed_.size() - written_) {
      failed_ = true;
      return false;
    } else {
      at = fixed_.data() + written_;
    }
    written_ += n;
    return true;
  }

  std::vector<std::uint8_t>* grow_ = nullptr;
  std::span<std::uint8_t> fixed_;
  std::size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace korvenna::bytes
