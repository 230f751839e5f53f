// Throughput of our GOST primitives beside independent implementations, measured in one run:
// Kuznyechik-CTR against the OpenSSL GOST provider's kuznyechik-ctr, Streebog-256 against
// libgcrypt's, and signature verifications against libgcrypt's GOST verify. Each pair runs
// alternately on the same inputs; the median of the rounds is printed with the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "korvenna/crypto/keys.hpp"
#include "korvenna/crypto/kuznyechik.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/crypto/streebog.hpp"
#include "korvenna/crypto/suite.hpp"
#include "reference.hpp"

namespace {

using namespace korvenna::crypto;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs both sides `rounds` times, alternating, and returns the median seconds of each.
std::pair<double, double> race(int rounds, const std::function<void()>& ours, const std::function<void()>& theirs) {
  ours();  // warm tables and caches
  theirs();
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(seconds_of(ours));
    b.push_back(seconds_of(theirs));
  }
  return {median(a), median(b)};
}

void print_throughput(const char* what, const char* reference, std::size_t bytes, std::pair<double, double> t,
                      double target) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double ours = mib / t.first, theirs = mib / t.second;
  std::printf("%-22s ours %8.1f MiB/s   %-26s %8.1f MiB/s   ratio %.2fx (target %.1fx: %s)\n", what, ours, reference,
              theirs, ours / theirs, target, ours / theirs >= target ? "met" : "missed");
}

volatile std::uint8_t g_sink;

}  // namespace

int main() {
  constexpr std::size_t kSize = 16 * 1024 * 1024;
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> data(kSize);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> key(32), nonce(8);
  for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  for (auto& b : nonce) b = static_cast<std::uint8_t>(rng());
  const std::span<const std::uint8_t, 8> nonce8(nonce.data(), 8);

  std::printf("crypto_bench: 16 MiB buffers, median of alternating rounds\n");

  // Kuznyechik-CTR.
  {
    korvenna::crypto::reference::ProviderCtr provider;
    std::vector<std::uint8_t> out(kSize + 16);
    std::vector<std::uint8_t> ours_out;
    const auto t = race(
        9,
        [&] {
          auto r = gost_suite_ctr(GostSuite{}, key, nonce8, data);
          ours_out = std::move(*r);
        },
        [&] { provider.xor_into(key, nonce8, data, out.data()); });
    if (!std::equal(ours_out.begin(), ours_out.end(), out.begin())) {
      std::printf("kuznyechik-ctr: outputs differ\n");
      return 1;
    }
    print_throughput("Kuznyechik-CTR", "gostprov kuznyechik-ctr", kSize, t, 3.0);
  }

  // Streebog-256.
  {
    Digest256 ours{}, theirs{};
    const auto t = race(
        9, [&] { ours = streebog256(data); }, [&] { theirs = korvenna::crypto::reference::stribog256(data); });
    if (ours != theirs) {
      std::printf("streebog-256: digests differ\n");
      return 1;
    }
    print_throughput("Streebog-256", "libgcrypt STRIBOG256", kSize, t, 1.2);
  }

  // Signature verification: one libgcrypt-made signature over a short message, verified by both.
  {
    const korvenna::crypto::reference::Curve ref;
    const CurveParams c = curve_params();
    const U256 d{{rng(), rng(), rng(), rng() >> 1}};
    const U256 k{{rng(), rng(), rng(), rng() >> 1}};
    const PublicKey pub = public_key_from_scalar(PrivateKey(d));
    const std::vector<std::uint8_t> message(data.begin(), data.begin() + 256);
    using korvenna::crypto::reference::Mpi;
    const Mpi e = Mpi::from_be(korvenna::crypto::reference::stribog256(message));
    const auto sig_bytes = ref.sign(Mpi::from_be(d.to_be_bytes()), e, Mpi::from_be(k.to_be_bytes()));
    const Signature sig = *signature_from_bytes(sig_bytes);

    const auto wire = encode_public_key(pub);
    std::vector<std::uint8_t> q(1, 0x04);
    q.insert(q.end(), wire.begin(), wire.end());
    gcry_sexp_t key_sexp = nullptr, sig_sexp = nullptr, data_sexp = nullptr;
    const Mpi r_mpi = Mpi::from_be(sig.r), s_mpi = Mpi::from_be(sig.s);
    gcry_sexp_build(&key_sexp, nullptr, "(public-key (ecc (curve \"GOST2001-CryptoPro-A\") (q %b)))",
                    static_cast<int>(q.size()), q.data());
    gcry_sexp_build(&sig_sexp, nullptr, "(sig-val (gost (r %m) (s %m)))", r_mpi.get(), s_mpi.get());
    // libgcrypt's verify takes e itself; ours hashes the 256-byte message first.
    gcry_sexp_build(&data_sexp, nullptr, "(data (flags raw) (value %m))", e.get());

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
    g_sink = static_cast<std::uint8_t>(ours_ok + theirs_ok);
    gcry_sexp_release(key_sexp);
    gcry_sexp_release(sig_sexp);
    gcry_sexp_release(data_sexp);
    (void)c;
  }
  return 0;
}
