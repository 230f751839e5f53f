/* Configure-time check that a 128-hex-digit key is an affine point of the 256-bit paramSetB curve.
 * The curve has cofactor 1, so every affine point on it has the prime order q. */
#include <gmp.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2 || strlen(argv[1]) != 128) {
    printf("expected 128 hex digits");
    return 1;
  }
  char xs[65], ys[65];
  memcpy(xs, argv[1], 64);
  xs[64] = 0;
  memcpy(ys, argv[1] + 64, 64);
  ys[64] = 0;
  mpz_t p, a, b, x, y, lhs, rhs, t;
  mpz_inits(p, a, b, x, y, lhs, rhs, t, NULL);
  mpz_ui_pow_ui(p, 2, 256);
  mpz_sub_ui(p, p, 617);
  mpz_sub_ui(a, p, 3);
  mpz_set_ui(b, 0xA6);
  if (mpz_set_str(x, xs, 16) != 0 || mpz_set_str(y, ys, 16) != 0) {
    printf("not hexadecimal");
    return 1;
  }
  if (mpz_cmp(x, p) >= 0 || mpz_cmp(y, p) >= 0) {
    printf("a coordinate is not below p");
    return 1;
  }
  mpz_mul(lhs, y, y);
  mpz_mod(lhs, lhs, p);
  mpz_powm_ui(rhs, x, 3, p);
  mpz_mul(t, a, x);
  mpz_add(rhs, rhs, t);
  mpz_add(rhs, rhs, b);
  mpz_mod(rhs, rhs, p);
  if (mpz_cmp(lhs, rhs) != 0) {
    printf("the point is not on the curve");
    return 1;
  }
  return 0;
}
