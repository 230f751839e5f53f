#include "korvenna/crypto/curve.hpp"

#include <gmp.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "fatal.hpp"
#include "korvenna/crypto/wipe.hpp"

namespace korvenna::crypto {
namespace {

static_assert(std::is_same_v<mp_limb_t, std::uint64_t> && GMP_NUMB_BITS == 64, "U256 hands its limbs to GMP directly");
constexpr mp_size_t kN = 4;

// The published parameters of id-tc26-gost-3410-2012-256-paramSetB.
constexpr std::string_view kP = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97";
constexpr std::string_view kA = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94";
constexpr std::string_view kB = "A6";
constexpr std::string_view kQ = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893";
constexpr std::string_view kGx = "01";
constexpr std::string_view kGy = "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14";

[[nodiscard]] int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool is_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

mp_limb_t* L(U256& x) {
  return x.limbs.data();
}
const mp_limb_t* L(const U256& x) {
  return x.limbs.data();
}

// A number wiped when its scope ends. What the ladder computes are multiples of the secret
// scalar, so the arithmetic below keeps every step, and every buffer GMP writes a result into, in
// one of these and hands out copies: nothing is left behind in an unnamed temporary or in a slot
// of its own once a function is inlined. The reductions also wipe GMP's quotient (and mul_mod its
// product): the quotient alone tells much about the number (in VKO, whose UKM u is public, the
// quotient of u·d by q leaves about 2^59 candidates for the secret d).
struct Wiped {
  U256 v;
  ScopedWipe guard{&v, sizeof v};
};

// x mod m for a non-zero m.
U256 mod(const U256& x, const U256& m) {
  const mp_size_t mn = static_cast<mp_size_t>((m.bit_length() + 63) / 64);
  Wiped r{};
  mp_limb_t quotient[kN + 1];
  ScopedWipe wipe_quotient(quotient);
  mpn_tdiv_qr(quotient, L(r.v), 0, L(x), kN, L(m), mn);
  return r.v;
}

U256 mul_mod(const U256& x, const U256& y, const U256& m) {
  mp_limb_t product[2 * kN];
  ScopedWipe wipe_product(product);
  mpn_mul_n(product, L(x), L(y), kN);
  const mp_size_t mn = static_cast<mp_size_t>((m.bit_length() + 63) / 64);
  Wiped r{};
  mp_limb_t quotient[2 * kN + 1];
  ScopedWipe wipe_quotient(quotient);
  mpn_tdiv_qr(quotient, L(r.v), 0, product, 2 * kN, L(m), mn);
  return r.v;
}

U256 add_mod(const U256& x, const U256& y, const U256& m) {
  Wiped r{};
  const mp_limb_t carry = mpn_add_n(L(r.v), L(x), L(y), kN);
  if (carry != 0 || mpn_cmp(L(r.v), L(m), kN) >= 0) mpn_sub_n(L(r.v), L(r.v), L(m), kN);
  return r.v;
}

// How an inverse is computed. Fast is GMP's extended gcd, whose running time depends on the
// value; the ladder, which works on secret multiples, uses GMP's constant-time inversion instead
// (about twenty times slower).
enum class Inversion { Fast, ConstantTime };

// The inverse of a reduced, non-zero x modulo the odd m; nullopt when there is none.
[[nodiscard]] std::optional<U256> inv_mod(const U256& x, const U256& m, Inversion how) {
  U256 r;
  if (how == Inversion::ConstantTime) {
    // The inverse is copied into the result, so this r is wiped too.
    ScopedWipe wipe_r(&r, sizeof r);
    U256 a = x;
    ScopedWipe wipe_a(&a, sizeof a);
    std::vector<mp_limb_t> scratch(static_cast<std::size_t>(mpn_sec_invert_itch(kN)));
    ScopedWipe wipe_scratch(scratch);
    const int ok = mpn_sec_invert(L(r), L(a), L(m), kN, 2 * 256, scratch.data());
    if (ok == 0) return std::nullopt;
    return r;
  }
  // x·S + m·T = gcd(x, m); S is the inverse when the gcd is 1. Both inputs are destroyed and
  // need one spare limb each.
  mp_limb_t u[kN + 1] = {}, v[kN + 1] = {}, g[kN + 1] = {}, s[kN + 2] = {};
  std::copy(x.limbs.begin(), x.limbs.end(), u);
  std::copy(m.limbs.begin(), m.limbs.end(), v);
  mp_size_t sn = 0;
  const mp_size_t gn = mpn_gcdext(g, s, &sn, u, kN, v, kN);
  if (gn != 1 || g[0] != 1 || sn == 0) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(sn < 0 ? -sn : sn);
  U256 magnitude;
  std::copy(s, s + n, magnitude.limbs.begin());
  if (sn > 0) return magnitude;
  mpn_sub_n(L(r), L(m), L(magnitude), kN);
  return r;
}

// Exchanges a and b when mask is all ones, leaves them when it is zero, with no branch.
void masked_swap(std::uint64_t mask, CurvePoint& a, CurvePoint& b) {
  for (std::size_t i = 0; i < U256::kLimbs; ++i) {
    const std::uint64_t tx = (a.x.limbs[i] ^ b.x.limbs[i]) & mask;
    a.x.limbs[i] ^= tx;
    b.x.limbs[i] ^= tx;
    const std::uint64_t ty = (a.y.limbs[i] ^ b.y.limbs[i]) & mask;
    a.y.limbs[i] ^= ty;
    b.y.limbs[i] ^= ty;
  }
  const std::uint64_t ai = a.infinity, bi = b.infinity;
  const std::uint64_t ti = (ai ^ bi) & mask;
  a.infinity = (ai ^ ti) != 0;
  b.infinity = (bi ^ ti) != 0;
}

}  // namespace

U256 parse_hex_constant(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char ch : text) {
    if (!is_space(ch)) digits.push_back(ch);
  }
  if (digits.size() % 2 != 0) detail::fatal("hex-константа кривой должна иметь чётное число цифр");
  std::vector<std::uint8_t> bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) detail::fatal("hex-константа кривой содержит недопустимый символ");
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  const std::optional<U256> value = U256::from_be_bytes(bytes);
  if (!value) detail::fatal("hex-константа кривой не помещается в заданную разрядность");
  return *value;
}

CurveParams curve_params() {
  CurveParams c;
  c.p = parse_hex_constant(kP);
  c.a = parse_hex_constant(kA);
  c.b = parse_hex_constant(kB);
  c.q = parse_hex_constant(kQ);
  c.cofactor = U256::from_u64(1);
  c.g = CurvePoint{parse_hex_constant(kGx), parse_hex_constant(kGy), false};
  c.bits = 256;
  if (c.p.is_zero()) detail::fatal("p кривой не равно нулю");
  if (c.q.is_zero()) detail::fatal("q кривой не равно нулю");
  return c;
}

U256 fp_add(const CurveParams& c, const U256& x, const U256& y) {
  return add_mod(x, y, c.p);
}

U256 fp_sub(const CurveParams& c, const U256& x, const U256& y) {
  const Wiped xr{mod(x, c.p)};
  const Wiped yr{mod(y, c.p)};
  Wiped r{};
  const mp_limb_t borrow = mpn_sub_n(L(r.v), L(xr.v), L(yr.v), kN);
  if (borrow != 0) mpn_add_n(L(r.v), L(r.v), L(c.p), kN);
  return r.v;
}

U256 fp_mul(const CurveParams& c, const U256& x, const U256& y) {
  return mul_mod(x, y, c.p);
}

namespace {

U256 fp_inv_with(const CurveParams& c, const U256& x, Inversion how) {
  constexpr const char* none = "инверсия по модулю p не существует (нулевой знаменатель)";
  const Wiped xr{mod(x, c.p)};
  if (xr.v.is_zero()) detail::fatal(none);
  std::optional<U256> r = inv_mod(xr.v, c.p, how);
  ScopedWipe wipe_r(&r, sizeof r);
  if (!r) detail::fatal(none);
  return *r;
}

CurvePoint double_with(const CurveParams& c, const CurvePoint& p, Inversion how) {
  if (p.infinity || p.y.is_zero()) return CurvePoint::at_infinity();
  const Wiped x2{fp_mul(c, p.x, p.x)};
  const Wiped two_x2{fp_add(c, x2.v, x2.v)};
  const Wiped three_x2{fp_add(c, two_x2.v, x2.v)};
  const Wiped numerator{fp_add(c, three_x2.v, c.a)};
  const Wiped denominator{fp_add(c, p.y, p.y)};
  const Wiped inverse{fp_inv_with(c, denominator.v, how)};
  const Wiped lambda{fp_mul(c, numerator.v, inverse.v)};
  const Wiped lambda2{fp_mul(c, lambda.v, lambda.v)};
  const Wiped two_x{fp_add(c, p.x, p.x)};
  const Wiped x3{fp_sub(c, lambda2.v, two_x.v)};
  const Wiped dx{fp_sub(c, p.x, x3.v)};
  const Wiped rise{fp_mul(c, lambda.v, dx.v)};
  const Wiped y3{fp_sub(c, rise.v, p.y)};
  return CurvePoint{x3.v, y3.v, false};
}

CurvePoint add_with(const CurveParams& c, const CurvePoint& p, const CurvePoint& q, Inversion how) {
  if (p.infinity) return q;
  if (q.infinity) return p;
  if (ct_eq_limbs(p.x.limbs, q.x.limbs)) {
    if (ct_eq_limbs(p.y.limbs, q.y.limbs)) return double_with(c, p, how);
    return CurvePoint::at_infinity();
  }
  const Wiped dy{fp_sub(c, q.y, p.y)};
  const Wiped dx{fp_sub(c, q.x, p.x)};
  const Wiped inverse{fp_inv_with(c, dx.v, how)};
  const Wiped lambda{fp_mul(c, dy.v, inverse.v)};
  const Wiped lambda2{fp_mul(c, lambda.v, lambda.v)};
  const Wiped less_px{fp_sub(c, lambda2.v, p.x)};
  const Wiped x3{fp_sub(c, less_px.v, q.x)};
  const Wiped dx3{fp_sub(c, p.x, x3.v)};
  const Wiped rise{fp_mul(c, lambda.v, dx3.v)};
  const Wiped y3{fp_sub(c, rise.v, p.y)};
  return CurvePoint{x3.v, y3.v, false};
}

}  // namespace

U256 fp_inv(const CurveParams& c, const U256& x) {
  return fp_inv_with(c, x, Inversion::Fast);
}

U256 fq_reduce(const CurveParams& c, const U256& x) {
  return mod(x, c.q);
}

U256 fq_add(const CurveParams& c, const U256& x, const U256& y) {
  return add_mod(mod(x, c.q), mod(y, c.q), c.q);
}

U256 fq_mul(const CurveParams& c, const U256& x, const U256& y) {
  return mul_mod(x, y, c.q);
}

std::optional<U256> fq_inv(const CurveParams& c, const U256& x) {
  const U256 xr = mod(x, c.q);
  if (xr.is_zero()) return std::nullopt;
  return inv_mod(xr, c.q, Inversion::Fast);
}

U256 fq_neg(const CurveParams& c, const U256& x) {
  const U256 xr = mod(x, c.q);
  if (xr.is_zero()) return xr;
  U256 r;
  mpn_sub_n(L(r), L(c.q), L(xr), kN);
  return r;
}

CurvePoint point_double(const CurveParams& c, const CurvePoint& p) {
  return double_with(c, p, Inversion::Fast);
}

CurvePoint point_add(const CurveParams& c, const CurvePoint& p, const CurvePoint& q) {
  return add_with(c, p, q, Inversion::Fast);
}

CurvePoint ladder_mul(const CurveParams& c, const U256& k, const CurvePoint& p) {
  if (p.infinity) return CurvePoint::at_infinity();
  CurvePoint r0 = CurvePoint::at_infinity();
  CurvePoint r1 = p;
  ScopedWipe wipe_r1(&r1, sizeof r1);
  for (int i = static_cast<int>(c.q.bit_length()) - 1; i >= 0; --i) {
    const std::uint64_t bit = (k.limbs[static_cast<unsigned>(i) / 64] >> (i % 64)) & 1U;
    const std::uint64_t mask = 0 - bit;
    masked_swap(mask, r0, r1);
    // Made in named points, not in temporaries assigned from.
    CurvePoint sum = add_with(c, r0, r1, Inversion::ConstantTime);
    ScopedWipe wipe_sum(&sum, sizeof sum);
    CurvePoint twice = double_with(c, r0, Inversion::ConstantTime);
    ScopedWipe wipe_twice(&twice, sizeof twice);
    r1 = sum;
    r0 = twice;
    masked_swap(mask, r0, r1);
  }
  return r0;
}

CurvePoint double_and_add_mul(const CurveParams& c, const U256& k, const CurvePoint& p) {
  if (p.infinity) return CurvePoint::at_infinity();
  CurvePoint r = CurvePoint::at_infinity();
  for (int i = static_cast<int>(k.bit_length()) - 1; i >= 0; --i) {
    r = point_double(c, r);
    if (k.bit(static_cast<unsigned>(i))) r = point_add(c, r, p);
  }
  return r;
}

bool is_valid_point(const CurveParams& c, const CurvePoint& p) {
  if (p.infinity) return false;
  if (p.x >= c.p || p.y >= c.p) return false;
  const U256 lhs = fp_mul(c, p.y, p.y);
  const U256 x3 = fp_mul(c, fp_mul(c, p.x, p.x), p.x);
  const U256 rhs = fp_add(c, fp_add(c, x3, fp_mul(c, c.a, p.x)), c.b);
  if (!ct_eq_limbs(lhs.limbs, rhs.limbs)) return false;
  return double_and_add_mul(c, c.q, p).infinity;
}

bool ct_eq_limbs(std::span<const std::uint64_t> x, std::span<const std::uint64_t> y) {
  const std::size_t n = x.size() > y.size() ? x.size() : y.size();
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = i < x.size() ? x[i] : 0;
    const std::uint64_t b = i < y.size() ? y[i] : 0;
    diff |= a ^ b;
  }
  return diff == 0;
}

}  // namespace korvenna::crypto
