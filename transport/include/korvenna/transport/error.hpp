// TransportError: the error of every transport operation, and HandshakeError, its handshake kind.
//
//   std::expected<Frame, TransportError> r = co_await read_frame(stream, max);
//   if (!r) {
//     if (r.error().is<TransportError::Closed>()) { /* the normal end of a connection */ }
//     std::string text = r.error().display();  // "соединение закрыто удалённой стороной"
//   }
//
// The seven variants keep their order (Io, Corrupt, FrameTooLarge, Handshake, Crypto, Resume,
// Closed); each has a fixed Russian display text, where "{}" in the table below is the carried
// value's own text:
//   Io             "ошибка ввода-вывода TCP: {}"                   an IoError (text of the OS/TLS)
//   Corrupt        "повреждённый кадр: {}"                         one of the corrupt_text constants
//   FrameTooLarge  "кадр слишком велик: объявлено {}, максимум {}"  declared, max in plain decimal
//   Handshake      "провал handshake: {}"                          a HandshakeError
//   Crypto         "крипто-отказ транспорта: {}"                   a crypto::CryptoError
//   Resume         "возобновление невозможно: {}"                  a fixed text (never produced here)
//   Closed         "соединение закрыто удалённой стороной"
//
// Values are built with the static factories (TransportError::closed(), ::io(...), ...):
// coroutine rule C1 (docs/conventions.md).
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "korvenna/crypto/error.hpp"

namespace korvenna::transport {

// An I/O failure of the TCP or TLS stream, or of the connect: the error code (for callers that
// tell kinds apart: boost::asio::error::timed_out, errc::invalid_argument, ...) and the text that
// is shown. The text is the platform's own message unless the failure is one of ours.
struct [[nodiscard]] IoError {
  boost::system::error_code code;
  std::string text;

  IoError() = default;
  IoError(boost::system::error_code c, std::string t) : code(c), text(std::move(t)) {}
  // The error's own message as text.
  static IoError from(const boost::system::error_code& ec);
  // A connect (TCP, TLS or the whole handshake) that did not finish within `limit`.
  static IoError connect_timed_out(std::chrono::steady_clock::duration limit);

  friend bool operator==(const IoError&, const IoError&) = default;
};

// Texts carried by TransportError::Corrupt.
namespace corrupt_text {
inline constexpr const char* kLengthBelowHeader = "длина кадра меньше заголовка";
inline constexpr const char* kTruncatedBody = "обрезанный кадр (EOF внутри тела)";
inline constexpr const char* kBodyBelowHeader = "тело кадра короче фиксированного заголовка";
inline constexpr const char* kUnknownType = "неизвестный тип кадра";
}  // namespace corrupt_text

enum class [[nodiscard]] HandshakeError : std::uint8_t {
  BadMagic = 0,
  BadVersion = 1,
  UnexpectedFrame = 2,
  EmptySignature = 3,
  BadSignature = 4,
  ServerKeyMismatch = 5,
  BadKeyMaterial = 6,
  BadNonce = 7,  // exists for the protocol; this client never produces it
};

[[nodiscard]] std::string display(HandshakeError kind);

class [[nodiscard]] TransportError {
 public:
  struct Io {
    IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Corrupt {
    std::string what;
    friend bool operator==(const Corrupt&, const Corrupt&) = default;
  };
  struct FrameTooLarge {
    std::uint64_t declared = 0;
    std::uint64_t max = 0;
    friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
  };
  struct Handshake {
    HandshakeError kind;
    friend bool operator==(const Handshake&, const Handshake&) = default;
  };
  struct Crypto {
    crypto::CryptoError error;
    friend bool operator==(const Crypto&, const Crypto&) = default;
  };
  struct Resume {
    std::string what;
    friend bool operator==(const Resume&, const Resume&) = default;
  };
  struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
  };

  using Value = std::variant<Io, Corrupt, FrameTooLarge, Handshake, Crypto, Resume, Closed>;

  static TransportError io(IoError e) { return TransportError(Io{std::move(e)}); }
  static TransportError corrupt(std::string what) { return TransportError(Corrupt{std::move(what)}); }
  static TransportError frame_too_large(std::uint64_t declared, std::uint64_t max) {
    return TransportError(FrameTooLarge{declared, max});
  }
  static TransportError handshake(HandshakeError kind) { return TransportError(Handshake{kind}); }
  static TransportError crypto(crypto::CryptoError e) { return TransportError(Crypto{e}); }
  static TransportError resume(std::string what) { return TransportError(Resume{std::move(what)}); }
  static TransportError closed() { return TransportError(Closed{}); }

  template <class V>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  [[nodiscard]] const V* get() const {
    return std::get_if<V>(&value_);
  }
  [[nodiscard]] const Value& value() const { return value_; }

  // The user-facing Russian text.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const TransportError&, const TransportError&) = default;

 private:
  explicit TransportError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace korvenna::transport
