// Throughput of our GOST primitives beside independent implementations, measured in one run:
// Kuznyechik-CTR against the OpenSSL GOST provider's kuznyechik-ctr, Streebog-256 against
// libgcrypt's, and signature verifications against libgcrypt's GOST verify. The sides run
// alternately on the same inputs; the median of the rounds is printed with the ratio. Where the
// processor takes the vector path, the table path runs in the same rounds and is printed below it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "gost_path.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/streebog.hpp"
#include "korvenna/crypto/suite.hpp"
#include "reference.hpp"

namespace {

using namespace korvenna::crypto;
using Clock = std::chrono::steady_clock;

// Steady clock, so a change of the system time during f cannot distort the figure. Whatever f does
// counts, its allocations included.
double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. v must not be empty. Nine values give the fifth
// smallest, v[4]; an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs every side `rounds` times, alternating, and returns the median seconds of each.
std::vector<double> race(int rounds, const std::vector<std::function<void()>>& sides) {
  for (const auto& f : sides) f();  // warm tables and caches
  std::vector<std::vector<double>> times(sides.size());
  for (int i = 0; i < rounds; ++i) {
    // Each round visits all the sides before the next begins, so a slow spell of the machine falls
    // on neighbouring samples of every side rather than on one side's whole series.
    for (std::size_t s = 0; s < sides.size(); ++s) times[s].push_back(seconds_of(sides[s]));
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(median(std::move(t)));
  return medians;
}

std::pair<double, double> race(int rounds, const std::function<void()>& ours, const std::function<void()>& theirs) {
  const auto t = race(rounds, {ours, theirs});
  return {t[0], t[1]};
}

// A ratio above 1 means ours is faster; a target of 0 leaves the verdict out. For 16 MiB, 0.01 s
// against 0.08 s gives 1600 and 200 MiB/s, ratio 8.00x, which meets 6.0. The verdict takes the
// unrounded ratio, so 5.996 prints as 6.00x and is still missed.
void print_throughput(const char* what, const char* reference, std::size_t bytes, double ours_s, double theirs_s,
                      double target) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double ours = mib / ours_s, theirs = mib / theirs_s;
  std::printf("%-22s ours %8.1f MiB/s   %-26s %8.1f MiB/s   ratio %.2fx", what, ours, reference, theirs, ours / theirs);
  if (target > 0) std::printf(" (target %.1fx: %s)", target, ours / theirs >= target ? "met" : "missed");
  std::printf("\n");
}

// Runs f with the given implementation forced, and the default restored after it.
std::function<void()> on_path(korvenna::crypto::detail::GostPath path, std::function<void()> f) {
  // The switch is made when the returned callable runs, not when it is built, so the other sides
  // of the same round keep the default path. Both switches fall inside the timed span.
  return [path, f = std::move(f)] {
    (void)korvenna::crypto::detail::force_gost_path(path);
    f();
    (void)korvenna::crypto::detail::force_gost_path(korvenna::crypto::detail::vector_path_supported()
                                                        ? korvenna::crypto::detail::GostPath::Vector
                                                        : korvenna::crypto::detail::GostPath::Scalar);
  };
}

// Volatile, so the write of the verification counts must take place and the counted results cannot
// be dropped as unused.
volatile std::uint8_t g_sink;

}  // namespace

int main() {
  constexpr std::size_t kSize = 16 * 1024 * 1024;
  // The fixed seed gives the same data, keys and scalars in every run; reordering the draws below
  // changes them all.
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> data(kSize);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> key(32), nonce(8);
  for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  for (auto& b : nonce) b = static_cast<std::uint8_t>(rng());
  const std::span<const std::uint8_t, 8> nonce8(nonce.data(), 8);

  using korvenna::crypto::detail::GostPath;
  // Decides whether a third side joins the races; t[2] exists only then, so each use of it is
  // guarded by this flag.
  const bool vector = korvenna::crypto::detail::vector_path_supported();
  std::printf("crypto_bench: 16 MiB buffers, median of alternating rounds; %s path%s\n",
              vector ? "AVX-512 (VBMI, GFNI)" : "table", vector ? ", table path measured beside it" : "");

  // Kuznyechik-CTR.
  {
    korvenna::crypto::reference::ProviderCtr provider;
    // The check after the race covers ours_out's length only, so the 16 spare bytes at the end are
    // not compared.
    std::vector<std::uint8_t> out(kSize + 16);
    std::vector<std::uint8_t> ours_out, table_out;
    // The order here fixes the indices of the medians: 0 ours on the default path, 1 the
    // reference, 2 the table path when present.
    std::vector<std::function<void()>> sides = {
        [&] {
          auto r = gost_suite_ctr(GostSuite{}, key, nonce8, data);
          ours_out = std::move(*r);
        },
        [&] { provider.xor_into(key, nonce8, data, out.data()); },
    };
    if (vector) {
      sides.push_back(on_path(GostPath::Scalar, [&] {
        auto r = gost_suite_ctr(GostSuite{}, key, nonce8, data);
        table_out = std::move(*r);
      }));
    }
    const auto t = race(9, sides);
    // Compares what the last round left behind. A mismatch ends the program before any figure is
    // printed, since the speed of a wrong result means nothing.
    if (!std::equal(ours_out.begin(), ours_out.end(), out.begin()) || (vector && table_out != ours_out)) {
      std::printf("kuznyechik-ctr: outputs differ\n");
      return 1;
    }
    print_throughput("Kuznyechik-CTR", "gostprov kuznyechik-ctr", kSize, t[0], t[1], 6.0);
    // Set against the same reference time t[1] as the line above it, with target 0 so that no
    // verdict is printed.
    if (vector) print_throughput("  the table path", "gostprov kuznyechik-ctr", kSize, t[2], t[1], 0);
  }

  // Streebog-256.
  {
    Digest256 ours{}, theirs{}, table{};
    std::vector<std::function<void()>> sides = {
        [&] { ours = streebog256(data); },
        [&] { theirs = korvenna::crypto::reference::stribog256(data); },
    };
    if (vector) sides.push_back(on_path(GostPath::Scalar, [&] { table = streebog256(data); }));
    const auto t = race(9, sides);
    if (ours != theirs || (vector && table != ours)) {
      std::printf("streebog-256: digests differ\n");
      return 1;
    }
    print_throughput("Streebog-256", "libgcrypt STRIBOG256", kSize, t[0], t[1], 2.0);
    if (vector) print_throughput("  the table path", "libgcrypt STRIBOG256", kSize, t[2], t[1], 0);
  }

  // Signature verification: one libgcrypt-made signature over a short message, verified by both.
  {
    const korvenna::crypto::reference::Curve ref;
    const CurveParams c = curve_params();
    // The shift clears the top bit of the last word. Braced initialisers run left to right, so
    // each draw lands in the same word every time.
    const U256 d{{rng(), rng(), rng(), rng() >> 1}};
    const U256 k{{rng(), rng(), rng(), rng() >> 1}};
    const PublicKey pub = public_key_from_scalar(PrivateKey(d));
    const std::vector<std::uint8_t> message(data.begin(), data.begin() + 256);
    using korvenna::crypto::reference::Mpi;
    const Mpi e = Mpi::from_be(korvenna::crypto::reference::stribog256(message));
    const auto sig_bytes = ref.sign(Mpi::from_be(d.to_be_bytes()), e, Mpi::from_be(k.to_be_bytes()));
    const Signature sig = *signature_from_bytes(sig_bytes);

    const auto wire = encode_public_key(pub);
    // 0x04 marks an uncompressed point, the form in which libgcrypt takes q; the encoded key
    // follows it.
    std::vector<std::uint8_t> q(1, 0x04);
    q.insert(q.end(), wire.begin(), wire.end());
    gcry_sexp_t key_sexp = nullptr, sig_sexp = nullptr, data_sexp = nullptr;
    const Mpi r_mpi = Mpi::from_be(sig.r), s_mpi = Mpi::from_be(sig.s);
    // %b reads an int length and then a pointer from the variable arguments, hence the cast from
    // size_t.
    gcry_sexp_build(&key_sexp, nullptr, "(public-key (ecc (curve \"GOST2001-CryptoPro-A\") (q %b)))",
                    static_cast<int>(q.size()), q.data());
    gcry_sexp_build(&sig_sexp, nullptr, "(sig-val (gost (r %m) (s %m)))", r_mpi.get(), s_mpi.get());
    // libgcrypt's verify takes e itself; ours hashes the 256-byte message first.
    gcry_sexp_build(&data_sexp, nullptr, "(data (flags raw) (value %m))", e.get());

    // Both sides must accept the signature before the race, so the loops time full, successful
    // verifications. gcry_pk_verify returns 0 for a good signature.
    if (!verify_signature(pub, message, sig) || gcry_pk_verify(sig_sexp, data_sexp, key_sexp) != 0) {
      std::printf("verify: a side refused the signature\n");
      return 1;
    }
    constexpr int kCount = 100;
    int ours_ok = 0, theirs_ok = 0;
    const auto t = race(
        3,
        [&] {
          for (int i = 0; i < kCount; ++i) ours_ok += verify_signature(pub, message, sig) ? 1 : 0;
        },
        [&] {
          for (int i = 0; i < kCount; ++i) {
            theirs_ok += gcry_pk_verify(sig_sexp, data_sexp, key_sexp) == 0 ? 1 : 0;
          }
        });
    const double ours = kCount / t.first, theirs = kCount / t.second;
    std::printf("%-22s ours %8.0f /s      %-26s %8.0f /s      ratio %.2fx\n", "GOST verify", ours,
                "libgcrypt gcry_pk_verify", theirs, ours / theirs);
    // The warm-up counts too: four runs of 100 per side make 800 in all, stored as 32 after the
    // cut to 8 bits. Only the write matters, not the value.
    g_sink = static_cast<std::uint8_t>(ours_ok + theirs_ok);
    gcry_sexp_release(key_sexp);
    gcry_sexp_release(sig_sexp);
    gcry_sexp_release(data_sexp);
    (void)c;
  }
  return 0;
}
