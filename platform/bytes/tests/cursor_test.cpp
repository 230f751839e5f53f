/*
 * Checks the cursor, the writer and the load functions against fixed byte strings, on success and
 * on reads and writes that do not fit. One table of integer cases drives the cursor and writer
 * integer tests and the round trip, so a new width or order needs one entry there. The failure
 * tests fill outputs and buffers with marker values beforehand, because an unchanged output can be
 * told from a written one only when its old value is known. The buffers given to a fixed writer
 * are parts of larger vectors, so that a byte written past the end shows up in a comparison.
 */
#include "korvenna/bytes/cursor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace korvenna::bytes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a view into a vector, because std::span has no operator== and the tests compare contents.
Bytes vec(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// One integer read and written through the cursor's and the writer's functions of one width and
// byte order, held as 64-bit values so that every width fits one table.
struct IntCase {
  const char* name;
  // The encoded bytes in wire order; their count also serves as the width of the integer.
  Bytes wire;
  // The number those bytes stand for, zero-extended to 64 bits.
  std::uint64_t value;
  // Returns what the cursor's read returned, and stores the output variable even after a failure
  // so that a test can inspect it.
  std::function<bool(ByteCursor&, std::uint64_t&)> get;
  std::function<bool(ByteWriter&, std::uint64_t)> put;
};

// Wraps one pair of member functions of type T behind the 64-bit signatures of IntCase. Passing
// member pointers lets the compiler reject a getter and a putter of different widths.
template <class T>
IntCase int_case(const char* name, Bytes wire, std::uint64_t value, bool (ByteCursor::*get)(T&),
                 bool (ByteWriter::*put)(T)) {
  return {name, std::move(wire), value,
          [get](ByteCursor& c, std::uint64_t& out) {
            T v = static_cast<T>(0x5A5A5A5A5A5A5A5AULL);  // kept when the read fails
            const bool ok = (c.*get)(v);
            // Copied on failure too: this carries the kept pattern out to the caller, where
            // untouched() gives the value to expect.
            out = v;
            return ok;
          },
          [put](ByteWriter& w, std::uint64_t v) { return (w.*put)(static_cast<T>(v)); }};
}

// What a failed read of `width` bytes leaves in the get function's output.
std::uint64_t untouched(std::size_t width) {
  // The pattern cut to the width: for 2 bytes the mask is (1 << 16) - 1 = 0xFFFF, which leaves
  // 0x5A5A. Width 8 is handled apart because shifting a 64-bit value by 64 is undefined.
  return width == 8 ? 0x5A5A5A5A5A5A5A5AULL : 0x5A5A5A5A5A5A5A5AULL & ((1ULL << (8 * width)) - 1);
}

// High bits set in every other byte: a sign extension or a swapped order changes the value.
const std::vector<IntCase>& int_cases() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // across tests.
  static const std::vector<IntCase> cases = {
      int_case<std::uint8_t>("u8", {0xF1}, 0xF1, &ByteCursor::get_u8, &ByteWriter::put_u8),
      int_case<std::uint16_t>("u16be", {0xF1, 0x02}, 0xF102, &ByteCursor::get_u16be, &ByteWriter::put_u16be),
      int_case<std::uint16_t>("u16le", {0xF1, 0x02}, 0x02F1, &ByteCursor::get_u16le, &ByteWriter::put_u16le),
      int_case<std::uint32_t>("u32be", {0xF1, 0x02, 0x83, 0x04}, 0xF1028304, &ByteCursor::get_u32be,
                              &ByteWriter::put_u32be),
      int_case<std::uint32_t>("u32le", {0xF1, 0x02, 0x83, 0x04}, 0x048302F1, &ByteCursor::get_u32le,
                              &ByteWriter::put_u32le),
      int_case<std::uint64_t>("u64be", {0xF1, 0x02, 0x83, 0x04, 0xA5, 0x06, 0xC7, 0x08}, 0xF1028304A506C708ULL,
                              &ByteCursor::get_u64be, &ByteWriter::put_u64be),
      int_case<std::uint64_t>("u64le", {0xF1, 0x02, 0x83, 0x04, 0xA5, 0x06, 0xC7, 0x08}, 0x08C706A5048302F1ULL,
                              &ByteCursor::get_u64le, &ByteWriter::put_u64le),
  };
  return cases;
}

TEST(ByteCursorIntegers, EachWidthAndOrderReadsItsValueAndStopsBehindIt) {
  for (const auto& c : int_cases()) {
    SCOPED_TRACE(c.name);
    Bytes input = c.wire;
    // One byte more than the integer needs: a read that takes too much or too little leaves
    // something other than 0x99 alone.
    input.push_back(0x99);
    ByteCursor cursor(input);
    std::uint64_t got = 0;
    ASSERT_TRUE(c.get(cursor, got));
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(vec(cursor.rest()), Bytes{0x99});
  }
}

TEST(ByteCursorIntegers, AShortReadFailsAndChangesNothing) {
  for (const auto& c : int_cases()) {
    SCOPED_TRACE(c.name);
    // Every cut of the value, down to nothing.
    for (std::size_t have = 0; have < c.wire.size(); ++have) {
      // For a u32 the cuts hold 0, 1, 2 and 3 bytes; for a u8 there is just the empty input.
      const Bytes input(c.wire.begin(), c.wire.begin() + static_cast<std::ptrdiff_t>(have));
      ByteCursor cursor(input);
      std::uint64_t got = 0;
      EXPECT_FALSE(c.get(cursor, got)) << have << " bytes";
      EXPECT_EQ(got, untouched(c.wire.size())) << "the output was written by a failed read";
      EXPECT_EQ(cursor.remaining(), have);
      // The size alone would miss a view that moved but kept its length, so the start is compared
      // as well.
      EXPECT_EQ(cursor.rest().data(), input.data());
    }
  }
}

TEST(ByteCursor, AChainOfReadsStopsAtTheFirstThatFallsShortAndExactEndIsEmpty) {
  const Bytes input = {0x10, 0x00, 0x2A, 0x01, 0x02, 0x03, 0x04};
  ByteCursor c(input);
  std::uint8_t type = 0;
  std::uint16_t n = 0;
  std::uint64_t seq = 0;
  // The u8 takes 0x10 and the u16 takes 00 2A, which is 42. Four bytes are left, so the u64 fails
  // while the two earlier outputs keep their values.
  EXPECT_FALSE(c.get_u8(type) && c.get_u16be(n) && c.get_u64be(seq));
  EXPECT_EQ(type, 0x10);
  EXPECT_EQ(n, 0x2A);
  EXPECT_EQ(seq, 0u);
  EXPECT_EQ(vec(c.rest()), (Bytes{0x01, 0x02, 0x03, 0x04}));  // the failed u64 took nothing

  std::uint32_t last = 0;
  ASSERT_TRUE(c.get_u32be(last));  // exactly the rest
  EXPECT_EQ(last, 0x01020304u);
  EXPECT_TRUE(c.empty());
  std::uint8_t more = 0;
  EXPECT_FALSE(c.get_u8(more));
  std::span<const std::uint8_t> none;
  EXPECT_TRUE(c.get_bytes(none, 0));  // zero bytes fit at the end
  EXPECT_TRUE(none.empty());

  ByteCursor nothing;
  EXPECT_TRUE(nothing.empty());
  EXPECT_FALSE(nothing.get_u8(more));
}

TEST(ByteCursorBytes, ViewsAndCopiesAreBoundedForAnyLength) {
  const Bytes input = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    std::size_t skip;  // read first, so that a failing length is tried away from the start
    std::size_t n;
    bool ok;
  };
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // In the last two cases skip + n wraps to 0 in size_t, for example 2 + (SIZE_MAX - 1). A check
  // that added the length to a position would accept them; one that compares it with the bytes
  // left refuses.
  const Case cases[] = {
      {"none", 0, 0, true},
      {"part", 1, 2, true},
      {"exactly the rest", 1, 4, true},
      {"one beyond the rest", 1, 5, false},
      {"largest length from the start", 0, kMax, false},
      {"largest length after a read", 1, kMax, false},
      {"a length that wraps a position", 2, kMax - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCursor view(input);
    std::span<const std::uint8_t> skipped;
    ASSERT_TRUE(view.get_bytes(skipped, c.skip));
    // Taken before the view is read, so that copy_bytes starts from the same position as
    // get_bytes.
    ByteCursor copy = view;
    const std::size_t before = view.remaining();
    // Points at the last input byte, where no successful case begins, so a changed output cannot
    // be mistaken for an untouched one.
    const std::span<const std::uint8_t> sentinel(input.data() + 4, 1);
    std::span<const std::uint8_t> got = sentinel;
    EXPECT_EQ(view.get_bytes(got, c.n), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.data(), input.data() + c.skip);  // a view, not a copy
      EXPECT_EQ(got.size(), c.n);
      EXPECT_EQ(view.remaining(), before - c.n);
    } else {
      EXPECT_EQ(got.data(), sentinel.data());
      EXPECT_EQ(got.size(), sentinel.size());
      EXPECT_EQ(view.remaining(), before);
    }
    // Skips only the huge lengths. The case of 5 bytes with 4 left passes this line, so copy_bytes
    // is tried on a failing length too.
    if (c.n > input.size()) continue;  // no buffer that large to copy into
    Bytes out(c.n, 0xEE);
    EXPECT_EQ(copy.copy_bytes(out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, Bytes(input.begin() + static_cast<std::ptrdiff_t>(c.skip),
                           input.begin() + static_cast<std::ptrdiff_t>(c.skip + c.n)));
    } else {
      EXPECT_EQ(out, Bytes(c.n, 0xEE));
      EXPECT_EQ(copy.remaining(), before);
    }
  }
}

TEST(ByteCursorBytes, ALengthPrefixBeyondTheInputTakesNothing) {
  // Two prefix bytes and 255 bytes behind them, one fewer than the prefix will ask for.
  Bytes byte_255(2 + 255, 0x77);
  byte_255[0] = 0x01;  // 256 big-endian, 1 little-endian: only the right order refuses
  byte_255[1] = 0x00;
  struct Case {
    const char* name;
    Bytes input;
    bool ok;
    Bytes contents;
    // On failure this is the whole input, prefix included: 00 04 with three bytes behind it leaves
    // all 5.
    std::size_t left;  // bytes remaining after the read
  };
  const Case cases[] = {
      {"nothing", {}, false, {}, 0},
      {"prefix cut", {0x00}, false, {}, 1},
      {"zero length", {0x00, 0x00, 0x09}, true, {}, 1},
      {"exactly the rest", {0x00, 0x03, 1, 2, 3}, true, {1, 2, 3}, 0},
      {"shorter than the rest", {0x00, 0x02, 1, 2, 3}, true, {1, 2}, 1},
      {"one beyond the rest", {0x00, 0x04, 1, 2, 3}, false, {}, 5},
      {"largest prefix over three bytes", {0xFF, 0xFF, 1, 2, 3}, false, {}, 5},
      {"256 over 255 bytes", byte_255, false, {}, byte_255.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCursor cursor(c.input);
    // A byte outside the input, so the pointer comparison below shows whether a failed read
    // replaced the view.
    const Bytes marker = {0xEE};
    std::span<const std::uint8_t> got(marker);
    EXPECT_EQ(cursor.get_u16be_prefixed(got), c.ok);
    EXPECT_EQ(cursor.remaining(), c.left);
    if (c.ok) {
      EXPECT_EQ(vec(got), c.contents);
    } else {
      EXPECT_EQ(got.data(), marker.data());
      EXPECT_EQ(cursor.rest().data(), c.input.data());
    }
  }
}

TEST(ByteLoads, EachWidthAndOrder) {
  // Read as 2, 4 and 8 bytes from the front. first<N>() gives a span whose length is part of its
  // type, as the load functions require; the whole array converts to a span of 8 by itself.
  const std::array<std::uint8_t, 8> b = {0xF1, 0x02, 0x83, 0x04, 0xA5, 0x06, 0xC7, 0x08};
  EXPECT_EQ(load_u16be(std::span(b).first<2>()), 0xF102);
  EXPECT_EQ(load_u16le(std::span(b).first<2>()), 0x02F1);
  EXPECT_EQ(load_u32be(std::span(b).first<4>()), 0xF1028304u);
  EXPECT_EQ(load_u32le(std::span(b).first<4>()), 0x048302F1u);
  EXPECT_EQ(load_u64be(b), 0xF1028304A506C708ULL);
  EXPECT_EQ(load_u64le(b), 0x08C706A5048302F1ULL);
}

TEST(ByteWriterIntegers, EachWidthAndOrderInBothForms) {
  for (const auto& c : int_cases()) {
    SCOPED_TRACE(c.name);
    Bytes grown = {0xEE};  // appended after what is there
    ByteWriter g(grown);
    EXPECT_TRUE(c.put(g, c.value));
    Bytes want = {0xEE};
    want.insert(want.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(grown, want);
    // The 0xEE already in the vector is not counted.
    EXPECT_EQ(g.written(), c.wire.size());

    Bytes exact(c.wire.size() + 1, 0xAA);  // the last byte lies outside the buffer given
    ByteWriter f{std::span(exact).first(c.wire.size())};
    EXPECT_TRUE(c.put(f, c.value));
    EXPECT_TRUE(f.ok());
    EXPECT_EQ(Bytes(exact.begin(), exact.end() - 1), c.wire);
    EXPECT_EQ(exact.back(), 0xAA);

    // The vector keeps the full width while the writer gets one byte less, so both a partial write
    // and one past the end would alter it. For a u8 the writer's buffer is empty.
    Bytes tight(c.wire.size(), 0xAA);  // one byte too few
    ByteWriter t{std::span(tight).first(c.wire.size() - 1)};
    EXPECT_FALSE(c.put(t, c.value));
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.written(), 0u);
    EXPECT_EQ(tight, Bytes(c.wire.size(), 0xAA)) << "a write that did not fit wrote some of itself";
  }
}

TEST(ByteWriterFixed, NeverWritesPastTheEndAndStaysFailed) {
  using Step = std::function<bool(ByteWriter&)>;
  // The steps take 1, 2, 4 and 0 bytes, and their values run from 1 to 7 so that the contents show
  // which write put each byte where.
  const Step u8 = [](ByteWriter& w) { return w.put_u8(0x01); };
  const Step u16 = [](ByteWriter& w) { return w.put_u16be(0x0203); };
  const Step run4 = [](ByteWriter& w) { return w.put_bytes(Bytes{4, 5, 6, 7}); };
  const Step run0 = [](ByteWriter& w) { return w.put_bytes({}); };
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
    // One entry for each step, in the same order.
    std::vector<bool> results;
    Bytes contents;  // the whole backing store, the bytes past the capacity included
  };
  // In the second case 1 + 2 bytes leave 3 of 6, too few for the run of 4. In the third, 1 + 4
  // leave one byte; the second run fails, and the last u8 fails although that byte is still free.
  // A run of zero bytes succeeds in an empty buffer, but not once a write has failed.
  const Case cases[] = {
      {"exact fill", 7, {u8, u16, run4}, {true, true, true}, {1, 2, 3, 4, 5, 6, 7, 0xAA}},
      {"a run one byte too long writes none of itself",
       6,
       {u8, u16, run4},
       {true, true, false},
       {1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"a write that would fit fails after a failed one",
       6,
       {u8, run4, run4, u8},
       {true, true, false, false},
       {1, 4, 5, 6, 7, 0xAA, 0xAA, 0xAA}},
      {"zero bytes into nothing",
       0,
       {run0, u8, run0},
       {true, false, false},
       {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"zero bytes at the exact end", 3, {u8, u16, run0}, {true, true, true}, {1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte longer than the largest capacity, 7, so at least one byte always lies past the
    // writer's end.
    Bytes store(8, 0xAA);
    ByteWriter w{std::span(store).first(c.capacity)};
    std::size_t expected_written = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::size_t before = w.written();
      EXPECT_EQ(c.steps[i](w), c.results[i]) << "step " << i;
      if (!c.results[i]) {
        EXPECT_EQ(w.written(), before) << "step " << i;
      }
      expected_written = w.written();
    }
    // A failure is permanent, so the last step succeeds exactly when no step failed.
    EXPECT_EQ(w.ok(), c.results.back());
    EXPECT_EQ(store, c.contents);
    EXPECT_LE(expected_written, c.capacity);
  }

  // A default span has size 0: a run of 0 bytes is not more than the 0 left, while 1 byte is.
  ByteWriter none{std::span<std::uint8_t>()};  // no storage at all
  EXPECT_TRUE(none.put_bytes({}));
  EXPECT_FALSE(none.put_u8(1));
  EXPECT_EQ(none.written(), 0u);
}

TEST(ByteWriterGrowing, AppendsRunsAndIntegersInOrder) {
  Bytes out = {0xEE};
  ByteWriter w(out);
  EXPECT_TRUE(w.put_bytes({}));
  EXPECT_TRUE(w.put_u32le(0x04030201));
  EXPECT_TRUE(w.put_bytes(Bytes{9, 8}));
  EXPECT_TRUE(w.put_u16be(0x0506));
  EXPECT_TRUE(w.ok());
  // The two orders are mixed on purpose: 0x04030201 goes out low byte first as 1, 2, 3, 4, and
  // 0x0506 high byte first as 5, 6. The writer adds 4 + 2 + 2 = 8 bytes behind the one already
  // there.
  EXPECT_EQ(out, (Bytes{0xEE, 1, 2, 3, 4, 9, 8, 5, 6}));
  EXPECT_EQ(w.written(), 8u);
}

TEST(ByteWriterAndCursor, WhatTheWriterWritesTheCursorReadsBack) {
  Bytes out;
  ByteWriter w(out);
  // Values of different widths follow each other without padding, so the reads must come in the
  // same order as the writes.
  for (const auto& c : int_cases()) EXPECT_TRUE(c.put(w, c.value)) << c.name;
  ByteCursor r(out);
  for (const auto& c : int_cases()) {
    std::uint64_t got = 0;
    ASSERT_TRUE(c.get(r, got)) << c.name;
    EXPECT_EQ(got, c.value) << c.name;
  }
  // Nothing left over means that the reads took as many bytes in total as the writes produced.
  EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace korvenna::bytes
