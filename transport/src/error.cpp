/*
 * Turns the transport's failures into text that can be shown or logged. IoError pairs a system
 * error code with a message, taken from the code itself or written here for a connect that ran out
 * of time. TransportError::display visits the variant it holds and picks one overload of Display,
 * which adds a prefix and passes handshake and crypto errors on to their own display functions.
 */
#include "korvenna/transport/error.hpp"

namespace korvenna::transport {

IoError IoError::from(const boost::system::error_code& ec) {
  return IoError(ec, ec.message());
}

IoError IoError::connect_timed_out(std::chrono::steady_clock::duration limit) {
  using namespace std::chrono;
  // The cast drops any fraction of a millisecond. Whole seconds are then shown in seconds and the
  // rest in milliseconds: 5000 gives "5 с", 1500 gives "1500 мс", and a limit below one
  // millisecond becomes 0 and reads "0 с".
  const auto ms = duration_cast<milliseconds>(limit).count();
  auto text = ms % 1000 == 0 ? "истекло время ожидания соединения (" + std::to_string(ms / 1000) + " с)"
                             : "истекло время ожидания соединения (" + std::to_string(ms) + " мс)";
  return IoError(boost::system::errc::make_error_code(boost::system::errc::timed_out), std::move(text));
}

std::string display(HandshakeError kind) {
  switch (kind) {
    case HandshakeError::BadMagic:
      return "неверная магия протокола (downgrade на открытый канал отвергнут)";
    case HandshakeError::BadVersion:
      return "несовместимая версия handshake";
    case HandshakeError::UnexpectedFrame:
      return "неожиданный кадр в ходе handshake";
    case HandshakeError::EmptySignature:
      return "пустая подпись server_hello (sig_len=0) — отвергнуто";
    case HandshakeError::BadSignature:
      return "подпись server_hello не прошла проверку — отвергнуто";
    case HandshakeError::ServerKeyMismatch:
      return "открытый ключ сервера не совпал с известным";
    case HandshakeError::BadKeyMaterial:
      return "невалидный ключевой материал VKO";
    case HandshakeError::BadNonce:
      return "недопустимый nonce/таймстемп handshake";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so
  // compilers that check enum switches can point out a newly added kind.
  return "неизвестная ошибка handshake";
}

namespace {

// std::visit needs a matching overload for each alternative of the variant, so a new error kind
// without one does not compile.
struct Display {
  std::string operator()(const TransportError::Io& v) const { return "ошибка ввода-вывода TCP: " + v.error.text; }
  std::string operator()(const TransportError::Corrupt& v) const { return "повреждённый кадр: " + v.what; }
  std::string operator()(const TransportError::FrameTooLarge& v) const {
    return "кадр слишком велик: объявлено " + std::to_string(v.declared) + ", максимум " + std::to_string(v.max);
  }
  std::string operator()(const TransportError::Handshake& v) const {
    return "провал handshake: " + korvenna::transport::display(v.kind);
  }
  std::string operator()(const TransportError::Crypto& v) const {
    return "крипто-отказ транспорта: " + v.error.display();
  }
  std::string operator()(const TransportError::Resume& v) const { return "возобновление невозможно: " + v.what; }
  std::string operator()(const TransportError::Closed&) const { return "соединение закрыто удалённой стороной"; }
};

}  // namespace

std::string TransportError::display() const {
  return std::visit(Display{}, value_);
}

}  // namespace korvenna::transport
