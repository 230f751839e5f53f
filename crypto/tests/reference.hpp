// Independent implementations the differential tests compare against: libgcrypt (Streebog,
// HMAC, curve arithmetic) and the OpenSSL GOST provider (Kuznyechik in counter mode). Nothing
// here uses the project's own crypto.
#pragma once

#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvenna::crypto::reference {

inline void init_gcrypt() {
  static const bool done = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

inline std::array<std::uint8_t, 32> stribog256(std::span<const std::uint8_t> data) {
  init_gcrypt();
  std::array<std::uint8_t, 32> out{};
  gcry_md_hash_buffer(GCRY_MD_STRIBOG256, out.data(), data.data(), data.size());
  return out;
}

inline std::array<std::uint8_t, 32> hmac_stribog256(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> data) {
  init_gcrypt();
  gcry_mac_hd_t h;
  if (gcry_mac_open(&h, GCRY_MAC_HMAC_STRIBOG256, 0, nullptr) != 0) throw std::runtime_error("mac_open");
  if (gcry_mac_setkey(h, key.data(), key.size()) != 0) throw std::runtime_error("mac_setkey");
  gcry_mac_write(h, data.data(), data.size());
  std::array<std::uint8_t, 32> out{};
  std::size_t len = out.size();
  gcry_mac_read(h, out.data(), &len);
  gcry_mac_close(h);
  return out;
}

// An owned libgcrypt MPI.
class Mpi {
 public:
  Mpi() : m_(gcry_mpi_new(0)) {}
  explicit Mpi(gcry_mpi_t m) : m_(m) {}
  static Mpi from_be(std::span<const std::uint8_t> bytes) {
    init_gcrypt();
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) {
      throw std::runtime_error("mpi_scan");
    }
    return Mpi(m);
  }
  static Mpi from_hex(const char* hex) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, hex, 0, nullptr) != 0) throw std::runtime_error("hex");
    return Mpi(m);
  }
  ~Mpi() { gcry_mpi_release(m_); }
  Mpi(Mpi&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
  Mpi& operator=(Mpi&& o) noexcept {
    std::swap(m_, o.m_);
    return *this;
  }
  Mpi(const Mpi&) = delete;
  gcry_mpi_t get() const { return m_; }
  std::array<std::uint8_t, 32> be32() const {
    std::array<std::uint8_t, 32> out{};
    std::uint8_t buf[64];
    std::size_t n = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m_);
    if (n > 32) throw std::runtime_error("wider than 256 bits");
    std::copy(buf, buf + n, out.begin() + (32 - n));
    if (gcry_mpi_cmp_ui(m_, 0) == 0) out.fill(0);
    return out;
  }

 private:
  gcry_mpi_t m_;
};

// The curve id-GostR3410-2001-CryptoPro-A-ParamSet (the same curve as paramSetB) in libgcrypt.
class Curve {
 public:
  Curve() {
    init_gcrypt();
    if (gcry_mpi_ec_new(&ctx_, nullptr, "GOST2001-CryptoPro-A") != 0) throw std::runtime_error("ec_new");
    g_ = gcry_mpi_ec_get_point("g", ctx_, 1);
    q_ = Mpi(gcry_mpi_ec_get_mpi("n", ctx_, 1));
  }
  ~Curve() {
    gcry_mpi_point_release(g_);
    gcry_ctx_release(ctx_);
  }
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;

  const Mpi& q() const { return q_; }

  // k·P, affine, each coordinate 32 bytes big-endian; P = G when px is empty.
  std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>> mul(
      const Mpi& k, std::span<const std::uint8_t> px = {}, std::span<const std::uint8_t> py = {}) const {
    gcry_mpi_point_t p = g_;
    gcry_mpi_point_t given = nullptr;
    if (!px.empty()) {
      Mpi x = Mpi::from_be(px), y = Mpi::from_be(py);
      Mpi one = Mpi::from_hex("01");
      given = gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get());
      p = given;
    }
    gcry_mpi_point_t r = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(r, k.get(), p, ctx_);
    Mpi x, y;
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), r, ctx_) != 0) throw std::runtime_error("point at infinity");
    gcry_mpi_point_release(r);
    if (given != nullptr) gcry_mpi_point_release(given);
    return {x.be32(), y.be32()};
  }

  // GOST R 34.10-2012 signing with a given e and nonce k: r = (k·G).x mod q, s = (r·d + k·e) mod q.
  std::array<std::uint8_t, 64> sign(const Mpi& d, const Mpi& e_in, const Mpi& k) const {
    Mpi e;
    gcry_mpi_mod(e.get(), e_in.get(), q_.get());
    if (gcry_mpi_cmp_ui(e.get(), 0) == 0) gcry_mpi_set_ui(e.get(), 1);
    const auto [cx, cy] = mul(k);
    Mpi r = Mpi::from_be(cx);
    gcry_mpi_mod(r.get(), r.get(), q_.get());
    Mpi rd, ke, s;
    gcry_mpi_mulm(rd.get(), r.get(), d.get(), q_.get());
    gcry_mpi_mulm(ke.get(), k.get(), e.get(), q_.get());
    gcry_mpi_addm(s.get(), rd.get(), ke.get(), q_.get());
    std::array<std::uint8_t, 64> out{};
    const auto rb = r.be32(), sb = s.be32();
    std::copy(rb.begin(), rb.end(), out.begin());
    std::copy(sb.begin(), sb.end(), out.begin() + 32);
    return out;
  }

 private:
  gcry_ctx_t ctx_ = nullptr;
  gcry_mpi_point_t g_ = nullptr;
  Mpi q_;
};

// kuznyechik-ctr of the OpenSSL GOST provider, loaded into its own library context.
class ProviderCtr {
 public:
  ProviderCtr() {
    lib_ = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_set_default_search_path(lib_, KORVENNA_GOSTPROV_DIR);
    provider_ = OSSL_PROVIDER_load(lib_, "gostprov");
    if (provider_ == nullptr) throw std::runtime_error("gostprov not loadable");
    cipher_ = EVP_CIPHER_fetch(lib_, "kuznyechik-ctr", nullptr);
    if (cipher_ == nullptr) throw std::runtime_error("kuznyechik-ctr not found");
    ctx_ = EVP_CIPHER_CTX_new();
  }
  ~ProviderCtr() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
    OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(lib_);
  }
  ProviderCtr(const ProviderCtr&) = delete;
  ProviderCtr& operator=(const ProviderCtr&) = delete;

  int iv_length() const { return EVP_CIPHER_get_iv_length(cipher_); }

  // The counter block is nonce ‖ 0^64; the provider takes the 8-byte half-block IV.
  void xor_into(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 8> nonce,
                std::span<const std::uint8_t> in, std::uint8_t* out) {
    std::uint8_t iv[16] = {};
    std::copy(nonce.begin(), nonce.end(), iv);
    if (EVP_EncryptInit_ex2(ctx_, cipher_, key.data(), iv, nullptr) != 1) throw std::runtime_error("init");
    int len = 0;
    std::size_t done = 0;
    // EVP lengths are int: feed at most 1 GiB at a time.
    while (done < in.size()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(in.size() - done, 1U << 30));
      if (EVP_EncryptUpdate(ctx_, out + done, &len, in.data() + done, chunk) != 1) {
        throw std::runtime_error("update");
      }
      done += static_cast<std::size_t>(len);
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx_, out + done, &tail) != 1) throw std::runtime_error("final");
  }

  std::vector<std::uint8_t> xor_bytes(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 8> nonce,
                                      std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out(in.size() + 16);
    xor_into(key, nonce, in, out.data());
    return std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(in.size()));
  }

 private:
  OSSL_LIB_CTX* lib_ = nullptr;
  OSSL_PROVIDER* provider_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace korvenna::crypto::reference
