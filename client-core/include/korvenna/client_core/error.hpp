// NetError: the error of every session operation.
//
//   auto chats = co_await client->list_chats();
//   if (!chats) {
//     std::string text = chats.error().display();   // "истёк таймаут ожидания ответа сервера"
//     bool lost = chats.error().is<NetError::Transport>() || chats.error().is<NetError::Closed>();
//   }
//
// Five variants in this order, each with its fixed display text ("{}" is the carried text):
//   Transport  "отказ транспорта: {}"                     a transport::TransportError
//   Server     "сервер отклонил запрос [{}]: {}"          code, then message of an Error answer
//   Protocol   "нарушение протокола: {}"                  a text
//   Closed     "соединение закрыто (запрос не отправлен)"   the request was never posted
//              "соединение закрыто (ответ не придёт)"      it was posted; its answer is lost
//   Timeout    "истёк таймаут ожидания ответа сервера"
//
// A Closed request that was posted (queued for the connection's writer) may have reached the server
// and been carried out, as one that timed out may; one never posted certainly was not.
//
// Values are built with the static factories: coroutine rule C1 (docs/conventions.md).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "korvenna/protocol/response.hpp"
#include "korvenna/transport/error.hpp"

namespace korvenna::client_core {

class [[nodiscard]] NetError {
 public:
  struct Transport {
    transport::TransportError error;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  struct Server {
    std::string code;
    std::string message;
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct Protocol {
    std::string text;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct Closed {
    bool posted = false;
    friend bool operator==(const Closed&, const Closed&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };

  using Value = std::variant<Transport, Server, Protocol, Closed, Timeout>;

  static NetError transport(transport::TransportError e) { return NetError(Transport{std::move(e)}); }
  static NetError server(std::string code, std::string message) {
    return NetError(Server{std::move(code), std::move(message)});
  }
  static NetError protocol(std::string text) { return NetError(Protocol{std::move(text)}); }
  // Closed before the request was posted: it never left.
  static NetError closed() { return NetError(Closed{false}); }
  // Closed after the request was posted: it may have been carried out.
  static NetError closed_after_post() { return NetError(Closed{true}); }
  static NetError timeout() { return NetError(Timeout{}); }

  template <class V>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  [[nodiscard]] const V* get() const {
    return std::get_if<V>(&value_);
  }
  [[nodiscard]] const Value& value() const { return value_; }

  [[nodiscard]] std::string display() const;

  friend bool operator==(const NetError&, const NetError&) = default;

 private:
  explicit NetError(Value v) : value_(std::move(v)) {}
  Value value_;
};

template <class T>
using NetResult = std::expected<T, NetError>;

// Protocol "ожидался ответ {expected}, пришёл {name of the received kind}".
[[nodiscard]] NetError unexpected_response(std::string_view expected, const protocol::ResponseBody& received);

// Protocol "кодек нагрузки: {writer_error}".
[[nodiscard]] NetError codec_error(std::string_view writer_error);

// The Profile answer's fields; Server for an Error answer; unexpected_response naming "Profile"
// for any other kind.
[[nodiscard]] NetResult<protocol::ResponseBody::Profile> expect_profile(protocol::ResponseBody body);

}  // namespace korvenna::client_core
