// The elliptic curve under the GOST R 34.10-2012 keys: id-tc26-gost-3410-2012-256-paramSetB.
//
// This is the arithmetic that signature verification and VKO (keys.hpp, sign.hpp, vko.hpp) are
// built from: the curve's parameters, affine points with an explicit point at infinity, the group
// law, two scalar multiplications and point validation, plus arithmetic modulo the field prime p
// (fp_*) and modulo the group order q (fq_*). Numbers are U256; every result is fully reduced.
//
//   const CurveParams c = curve_params();            // rebuilt from its texts on every call
//   CurvePoint pub = ladder_mul(c, secret, c.g);     // secret scalars: fixed sequence of steps
//   CurvePoint t = double_and_add_mul(c, e, pub);    // public scalars only: time depends on e
//   if (!is_valid_point(c, peer)) ...                // on the curve, reduced, of order q
//
// Nothing here fails on input from outside: points are validated before use. The remaining
// failures are internal invariants (a malformed constant text, a zero modulus, inverting zero
// modulo p); they stop the process with a fixed one-line message on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "korvenna/crypto/u256.hpp"

namespace korvenna::crypto {

struct CurvePoint {
  U256 x;
  U256 y;
  bool infinity = false;

  static CurvePoint at_infinity() { return CurvePoint{U256{}, U256{}, true}; }
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

struct CurveParams {
  U256 p;         // field prime, 2^256 − 617
  U256 a;         // p − 3
  U256 b;         // 0xA6
  U256 q;         // order of the base point
  U256 cofactor;  // 1
  CurvePoint g;   // base point, x = 1
  unsigned bits;  // 256
};

// The curve's parameters, parsed afresh from their hexadecimal texts.
CurveParams curve_params();

// Strips white space, then reads an even number of hexadecimal digits as a big-endian number
// of at most 256 bits. Only for the fixed curve texts: any violation stops the process.
U256 parse_hex_constant(std::string_view text);

// Modulo p. fp_add expects reduced inputs; fp_sub reduces its inputs first; fp_inv of zero stops
// the process (no computation of the curve can reach it).
U256 fp_add(const CurveParams& c, const U256& x, const U256& y);
U256 fp_sub(const CurveParams& c, const U256& x, const U256& y);
U256 fp_mul(const CurveParams& c, const U256& x, const U256& y);
U256 fp_inv(const CurveParams& c, const U256& x);

// Modulo q.
U256 fq_reduce(const CurveParams& c, const U256& x);
U256 fq_add(const CurveParams& c, const U256& x, const U256& y);
U256 fq_mul(const CurveParams& c, const U256& x, const U256& y);
// std::nullopt when x ≡ 0 (mod q): no inverse exists.
[[nodiscard]] std::optional<U256> fq_inv(const CurveParams& c, const U256& x);
// q − (x mod q), or 0 when x ≡ 0.
U256 fq_neg(const CurveParams& c, const U256& x);

CurvePoint point_double(const CurveParams& c, const CurvePoint& p);
CurvePoint point_add(const CurveParams& c, const CurvePoint& p, const CurvePoint& q);

// k·P for secret k: always 256 steps, with masked swaps instead of branches on k's bits.
CurvePoint ladder_mul(const CurveParams& c, const U256& k, const CurvePoint& p);
// k·P for public k (signature checks, the order check): its time depends on k.
CurvePoint double_and_add_mul(const CurveParams& c, const U256& k, const CurvePoint& p);

// False for O, for coordinates not below p, for points off the curve and for points whose
// order is not q.
[[nodiscard]] bool is_valid_point(const CurveParams& c, const CurvePoint& p);

// Equality of two limb sequences of any lengths (the longer one's extra limbs must be zero),
// looking at every limb whatever the values.
[[nodiscard]] bool ct_eq_limbs(std::span<const std::uint64_t> x, std::span<const std::uint64_t> y);

}  // namespace korvenna::crypto
