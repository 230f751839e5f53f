// What the session benchmarks share: the demo login and the chat they measure in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "korvenna/client_core/net_client.hpp"

namespace korvenna::bench {

// Logs `client` in as the demo account `nickname` and answers the id of its chat titled `title`;
// nothing when the login, the chat list or the chat is missing.
[[nodiscard]] inline std::optional<std::int64_t> login_to_chat(Runtime& rt, client_core::NetClient& client,
                                                               std::string nickname, std::string password,
                                                               std::string title) {
  return rt.run([&]() -> asio::awaitable<std::optional<std::int64_t>> {
    auto who = co_await client.login(protocol::LoginKind::Nickname, nickname, password, "");
    if (!who) co_return std::nullopt;
    auto chats = co_await client.list_chats();
    if (!chats) co_return std::nullopt;
    for (const auto& c : *chats) {
      if (c.title == title) co_return c.container_tenant_id;
    }
    co_return std::nullopt;
  });
}

}  // namespace korvenna::bench
