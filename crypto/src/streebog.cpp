#include "korvenna/crypto/streebog.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "gost_avx512.hpp"
#include "gost_path.hpp"
#include "gost_tables.hpp"
#include "korvenna/crypto/wipe.hpp"

static_assert(std::endian::native == std::endian::little,
              "the hash keeps its 512-bit words in host order and expects a little-endian host");

namespace korvenna::crypto {
namespace {

// S, P and L folded into eight tables: entry [j][b] is L of the word whose byte j is π[b] and
// whose other bytes are zero. L is linear, so LPS of a block is the exclusive-or of one entry per
// input byte, with P deciding which input byte lands in which output word. The tables and the
// round constants are derived once, on first use, from π, A and the constants' texts.
struct Tables {
  std::uint64_t lps[8][256];
  std::uint64_t c[12][8];
};

[[nodiscard]] int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

Tables build_tables() {
  Tables t{};
  for (int j = 0; j < 8; ++j) {
    for (int b = 0; b < 256; ++b) {
      const std::uint64_t word = static_cast<std::uint64_t>(detail::kPi[b]) << (8 * j);
      std::uint64_t out = 0;
      for (int row = 0; row < 64; ++row) {
        if ((word >> (63 - row)) & 1U) out ^= detail::kA[row];
      }
      t.lps[j][b] = out;
    }
  }
  for (int i = 0; i < 12; ++i) {
    std::uint8_t bytes[64];
    const std::string_view text = detail::kRoundConstantHex[i];
    // The text's first digit pair is the most significant byte, byte 63.
    for (int k = 0; k < 64; ++k) {
      bytes[63 - k] = static_cast<std::uint8_t>(hex_digit(text[2 * k]) * 16 + hex_digit(text[2 * k + 1]));
    }
    std::memcpy(t.c[i], bytes, 64);
  }
  return t;
}

const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

inline void lps(const Tables& t, const std::uint64_t* in, std::uint64_t* out) {
  // Byte j of output word i comes from input byte τ[8i + j]. The bytes are read from memory,
  // which leaves the integer units to the exclusive-ors.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
#pragma GCC unroll 8
  for (unsigned i = 0; i < 8; ++i) {
    std::uint64_t r = 0;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) r ^= t.lps[j][bytes[detail::kTau[8 * i + j]]];
    out[i] = r;
  }
}

// Working values of the compression, derived from the chaining value; wiped once per update or
// finalize call rather than once per block.
struct Scratch {
  std::uint64_t k[8], s[8], tmp[8];
  ~Scratch() { secure_wipe(this, sizeof *this); }
};

// h = g(N, h, m).
inline void compress(const Tables& t, Scratch& w, std::uint64_t* h, const std::uint64_t* n, const std::uint64_t* m) {
  for (int i = 0; i < 8; ++i) w.tmp[i] = h[i] ^ n[i];
  lps(t, w.tmp, w.k);
  for (int i = 0; i < 8; ++i) w.s[i] = m[i];
  for (int r = 0; r < 12; ++r) {
    for (int i = 0; i < 8; ++i) w.tmp[i] = w.s[i] ^ w.k[i];
    lps(t, w.tmp, w.s);
    for (int i = 0; i < 8; ++i) w.tmp[i] = w.k[i] ^ t.c[r][i];
    lps(t, w.tmp, w.k);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= w.s[i] ^ w.k[i] ^ m[i];
}

// The path is read once per update or finalize, so a hash never mixes paths within a call.
class Compressor {
 public:
  Compressor() : vector_(detail::gost_path() == detail::GostPath::Vector) {}
  ~Compressor() {
    if (vector_) detail::clear_kernel_traces();
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  [[nodiscard]] bool vector() const { return vector_; }

  void operator()(std::uint64_t* h, const std::uint64_t* n, const std::uint64_t* m) {
    if (vector_) {
      detail::streebog_compress_avx512(h, n, m);
    } else {
      compress(t_, w_, h, n, m);
    }
  }

 private:
  bool vector_;
  const Tables& t_ = tables();
  Scratch w_;
};

inline void add512_small(std::uint64_t* a, std::uint64_t v) {
  const std::uint64_t b[8] = {v, 0, 0, 0, 0, 0, 0, 0};
  detail::add512(a, b);
}

}  // namespace

void Streebog::start(StreebogVariant variant) {
  const std::uint64_t fill = variant == StreebogVariant::Bits256 ? 0x0101010101010101ULL : 0ULL;
  h_.fill(fill);
  n_.fill(0);
  sigma_.fill(0);
  buffer_.fill(0);
  buffered_ = 0;
}

void Streebog::update(std::span<const std::uint8_t> bytes) {
  Compressor compress;
  std::size_t pos = 0;
  if (buffered_ > 0) {
    const std::size_t take = std::min(64 - buffered_, bytes.size());
    std::copy_n(bytes.begin(), take, buffer_.begin() + static_cast<long>(buffered_));
    buffered_ += take;
    pos = take;
    if (buffered_ < 64) return;
    std::uint64_t m[8];
    std::memcpy(m, buffer_.data(), 64);
    compress(h_.data(), n_.data(), m);
    add512_small(n_.data(), 512);
    detail::add512(sigma_.data(), m);
    secure_wipe(m, sizeof m);
    buffered_ = 0;
  }
  // Whole blocks straight from the input; the result is the same as going through the buffer.
  if (compress.vector()) {
    const std::size_t blocks = (bytes.size() - pos) / 64;
    detail::streebog_blocks_avx512(h_.data(), n_.data(), sigma_.data(), bytes.data() + pos, blocks);
    pos += 64 * blocks;
  }
  std::uint64_t m[8];
  while (bytes.size() - pos >= 64) {
    std::memcpy(m, bytes.data() + pos, 64);
    compress(h_.data(), n_.data(), m);
    add512_small(n_.data(), 512);
    detail::add512(sigma_.data(), m);
    pos += 64;
  }
  secure_wipe(m, sizeof m);
  const std::size_t rest = bytes.size() - pos;
  if (rest > 0) {
    std::memcpy(buffer_.data(), bytes.data() + pos, rest);
    buffered_ = rest;
  }
}

std::array<std::uint8_t, 64> Streebog::finalize() {
  Compressor compress;
  std::uint8_t padded[64] = {};
  std::memcpy(padded, buffer_.data(), buffered_);
  padded[buffered_] = 0x01;
  std::uint64_t m[8];
  std::memcpy(m, padded, 64);
  compress(h_.data(), n_.data(), m);
  add512_small(n_.data(), 8 * buffered_);
  detail::add512(sigma_.data(), m);
  const std::uint64_t zero[8] = {};
  compress(h_.data(), zero, n_.data());
  compress(h_.data(), zero, sigma_.data());
  std::array<std::uint8_t, 64> out;
  std::memcpy(out.data(), h_.data(), 64);
  secure_wipe(padded, sizeof padded);
  secure_wipe(m, sizeof m);
  wipe();
  return out;
}

void Streebog::wipe() noexcept {
  secure_wipe(h_.data(), sizeof h_);
  secure_wipe(n_.data(), sizeof n_);
  secure_wipe(sigma_.data(), sizeof sigma_);
  secure_wipe(buffer_.data(), sizeof buffer_);
  buffered_ = 0;
}

Digest256 streebog256(std::span<const std::uint8_t> bytes) {
  Streebog h(StreebogVariant::Bits256);
  h.update(bytes);
  std::array<std::uint8_t, 64> full = h.finalize();
  Digest256 d;
  std::memcpy(d.data(), full.data() + 32, 32);
  secure_wipe(full.data(), full.size());
  return d;
}

Digest256 hmac_gostr3411_2012_256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> key_block{};
  std::array<std::uint8_t, 64> pad{};
  Digest256 inner{};
  ScopedWipe wipe_key(key_block);
  ScopedWipe wipe_pad(pad);
  ScopedWipe wipe_inner(inner);
  if (key.size() <= 64) {
    std::copy(key.begin(), key.end(), key_block.begin());
  } else {
    Digest256 d = streebog256(key);
    ScopedWipe wipe_d(d);
    std::memcpy(key_block.data(), d.data(), d.size());
  }

  Streebog h(StreebogVariant::Bits256);
  for (int i = 0; i < 64; ++i) pad[i] = key_block[i] ^ 0x36;
  h.update(pad);
  h.update(message);
  std::array<std::uint8_t, 64> full = h.finalize();
  ScopedWipe wipe_full(full);
  std::memcpy(inner.data(), full.data() + 32, 32);

  h.start(StreebogVariant::Bits256);
  for (int i = 0; i < 64; ++i) pad[i] = key_block[i] ^ 0x5C;
  h.update(pad);
  h.update(inner);
  full = h.finalize();
  Digest256 out;
  std::memcpy(out.data(), full.data() + 32, 32);
  return out;
}

Digest256 kdf_gostr3411_2012_256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label,
                                 std::span<const std::uint8_t> seed) {
  std::vector<std::uint8_t> data;
  data.reserve(label.size() + seed.size() + 4);
  data.push_back(0x01);
  data.insert(data.end(), label.begin(), label.end());
  data.push_back(0x00);
  data.insert(data.end(), seed.begin(), seed.end());
  data.push_back(0x01);
  data.push_back(0x00);
  ScopedWipe wipe_data(data);
  return hmac_gostr3411_2012_256(key, data);
}

namespace detail {

void streebog_lps(const std::uint64_t in[8], std::uint64_t out[8]) {
  lps(tables(), in, out);
}

const std::uint64_t* streebog_round_constant(int i) {
  return tables().c[i - 1];
}

}  // namespace detail
}  // namespace korvenna::crypto
