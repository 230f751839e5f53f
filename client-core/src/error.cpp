/*
 * Turns failed requests into typed errors and user-facing text. display() renders whichever
 * alternative the error's variant holds, and the helpers after it build protocol errors or unwrap
 * a profile answer, so a caller ends up with either the wanted value or a NetError.
 */
#include "korvenna/client_core/error.hpp"

#include <type_traits>

namespace korvenna::client_core {

std::string NetError::display() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Transport>) {
          return "отказ транспорта: " + v.error.display();
        } else if constexpr (std::is_same_v<V, Server>) {
          return "сервер отклонил запрос [" + v.code + "]: " + v.message;
        } else if constexpr (std::is_same_v<V, Protocol>) {
          return "нарушение протокола: " + v.text;
        } else if constexpr (std::is_same_v<V, Closed>) {
          return v.posted ? "соединение закрыто (ответ не придёт)" : "соединение закрыто (запрос не отправлен)";
        } else {
          // Whatever is left over gets the time-out text, so an alternative added to the variant
          // without its own branch would be shown as a time-out.
          return "истёк таймаут ожидания ответа сервера";
        }
      },
      value_);
}

NetError unexpected_response(std::string_view expected, const protocol::ResponseBody& received) {
  std::string text = "ожидался ответ ";
  text += expected;
  text += ", пришёл ";
  text += protocol::response_kind_name(received);
  return NetError::protocol(std::move(text));
}

NetError codec_error(std::string_view writer_error) {
  std::string text = "кодек нагрузки: ";
  text += writer_error;
  return NetError::protocol(std::move(text));
}

NetResult<protocol::ResponseBody::Profile> expect_profile(protocol::ResponseBody body) {
  // `body` is owned here, so its parts can be moved out. A server Error keeps its code and
  // message; another kind counts as a protocol breach.
  if (auto* p = std::get_if<protocol::ResponseBody::Profile>(&body)) return std::move(*p);
  if (auto* e = std::get_if<protocol::ResponseBody::Error>(&body)) {
    return std::unexpected(NetError::server(std::move(e->code), std::move(e->message)));
  }
  return std::unexpected(unexpected_response(protocol::ResponseBody::Profile::kind_name, body));
}

}  // namespace korvenna::client_core
