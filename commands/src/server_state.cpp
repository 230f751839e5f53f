#include "korvenna/commands/server_state.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/this_coro.hpp>
#include <utility>
#include <vector>

#include "console_line.hpp"
#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/build_config.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/transport/handshake.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

std::optional<crypto::PublicKey> server_key_from_hex(std::string_view hex) {
  if (hex.size() != 128) return std::nullopt;
  std::array<std::uint8_t, 64> bytes{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = digit(hex[2 * i]);
    const int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  auto key = crypto::decode_public_key(bytes);
  if (!key) return std::nullopt;
  return *key;
}

ServerSettings ServerSettings::from_build() {
  ServerSettings s;
  s.host = std::string(build::server_host);
  s.port = static_cast<std::uint16_t>(build::server_port);
  if (build::has_server_public_key) s.public_key_hex = std::string(build::server_public_key_hex);
  return s;
}

std::string ServerSettings::address() const {
  return host + ":" + std::to_string(port);
}

ServerState::ServerState(ServerSettings settings, asio::any_io_executor runtime)
    : settings_(std::move(settings)), runtime_(std::move(runtime)) {}

std::expected<protocol::LoginKind, std::string> parse_login_kind(std::string_view text) {
  if (text == "Phone" || text == "phone") return protocol::LoginKind::Phone;
  if (text == "Email" || text == "email") return protocol::LoginKind::Email;
  if (text == "Nickname" || text == "nickname") return protocol::LoginKind::Nickname;
  return std::unexpected("неизвестный вид входа: «" + std::string(text) + "» (ожидалось Phone/Email/Nickname)");
}

std::string net_error_to_ui(const client_core::NetError& error) {
  std::string text = error.display();
  const bool disconnect = error.is<client_core::NetError::Transport>() || error.is<client_core::NetError::Closed>();
  write_line(std::string("[net][ошибка") + (disconnect ? "/разрыв" : "") + "] " + console_safe(text));
  if (!disconnect) return text;
  return std::string(kDisconnectMarker) + " " + text;
}

asio::awaitable<std::expected<std::shared_ptr<client_core::NetClient>, std::string>> require_client(
    ServerState& state) {
  std::optional<std::shared_ptr<client_core::NetClient>> copy;
  {
    auto guard = co_await state.client_mutex.lock();
    copy = state.client;
  }
  if (!copy) co_return std::unexpected(std::string(kNotConnectedText));
  co_return std::move(*copy);
}

void tell_connection_lost(const EventSink& sink) {
  write_line("[net][разрыв] соединение с сервером потеряно");
  try {
    if (sink) sink(std::string(kConnectionLostEvent), "{}");
  } catch (...) {
  }
}

asio::awaitable<void> forward_pushes(EventSink sink, async::Receiver<protocol::ServerPush> pushes,
                                     std::shared_ptr<ConnectionWatch> watch) {
  for (;;) {
    auto next = co_await pushes.receive();
    if (!next) break;
    protocol::PageEvent event = protocol::serialize_push_event("push", *next);
    // The page may be gone or reloading; a lost event is not the session's failure.
    try {
      if (sink) sink(std::move(event.name), std::move(event.payload));
    } catch (...) {
    }
  }
  // The channel ends with the connection's reader. Told only here (or by a login answered just
  // before this end): a page on its main screen would otherwise learn of it at its next command.
  if (watch && watch->mark(ConnectionWatch::kEnded)) tell_connection_lost(sink);
}

asio::awaitable<void> logout(ServerState& state) {
  std::optional<std::shared_ptr<client_core::NetClient>> taken;
  {
    auto guard = co_await state.client_mutex.lock();
    taken.swap(state.client);
    state.logged_in.reset();
    if (state.watch) (void)state.watch->mark(ConnectionWatch::kLeft);
    state.watch.reset();
  }
  if (!taken || !*taken) co_return;
  // The Close frame makes the server end the connection: its reader task, and with it the push
  // forwarder, end, so nothing of this account reaches the page after the next login.
  auto closed = co_await (*taken)->close_connection();
  (void)closed;  // a connection that is already gone has nothing left to close
  taken.reset();
}

asio::awaitable<void> end_sessions(ServerState& state, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto left = [deadline] {
    return std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  };
  std::vector<std::shared_ptr<client_core::NetClient>> alive;
  {
    auto guard = co_await async::with_timeout(state.client_mutex.lock(), left());
    if (!guard || !guard->owns_lock()) co_return;
    state.client.reset();
    state.logged_in.reset();
    if (state.watch) (void)state.watch->mark(ConnectionWatch::kLeft);
    state.watch.reset();
    for (const auto& opened : state.opened) {
      if (auto session = opened.lock()) alive.push_back(std::move(session));
    }
    state.opened.clear();
  }
  for (const auto& session : alive) session->end();
  std::vector<std::weak_ptr<client_core::NetClient>> watched(alive.begin(), alive.end());
  for (auto& session : alive) {
    auto closed = co_await async::with_timeout(session->close_connection(), left());
    (void)closed;  // a connection that is already gone has nothing left to close
    session.reset();
  }
  alive.clear();
  // The commands answered by end() let go of their copies as they finish.
  auto held = [&watched] {
    return std::any_of(watched.begin(), watched.end(), [](const auto& w) { return !w.expired(); });
  };
  while (held() && left() > std::chrono::steady_clock::duration::zero()) {
    co_await async::sleep_for(std::chrono::milliseconds(5));
  }
}

asio::awaitable<std::expected<LoginResultDto, std::string>> connect_and_login(EventSink sink, ServerState& state,
                                                                              std::string login_kind, std::string login,
                                                                              std::string password,
                                                                              std::string contour) {
  auto kind = parse_login_kind(login_kind);
  if (!kind) co_return std::unexpected(std::move(kind.error()));

  std::shared_ptr<client_core::NetClient> client;
  std::shared_ptr<ConnectionWatch> watch;
  {
    auto guard = co_await state.client_mutex.lock();
    // A session whose reader has ended answers nothing any more: this login connects anew.
    if (state.client && !(*state.client)->ended()) {
      client = *state.client;
      watch = state.watch;
    } else {
      const ServerSettings& settings = state.settings();
      if (settings.public_key_hex.empty()) {
        write_line("[net][ошибка] " + std::string(kNoServerKeyText));
        co_return std::unexpected(std::string(kNoServerKeyText));
      }
      write_line("[net] подключение к " + settings.address() + "…");
      std::optional<crypto::PublicKey> key = server_key_from_hex(settings.public_key_hex);
      if (!key) {
        // The configure step checks the build's key; a test or caller could still pass a bad one.
        write_line("[net][ошибка] " + std::string(kNoServerKeyText));
        co_return std::unexpected(std::string(kNoServerKeyText));
      }
      transport::TransportConfig config;
      config.server_key = *key;
      config.max_frame_payload = 16'777'216;
      config.replay_capacity = 1024;
      config.keepalive_interval = settings.keepalive_interval;
      config.reserved_timeout_1 = std::chrono::seconds(10);
      config.reserved_timeout_2 = std::chrono::seconds(300);
      config.pong_timeout = std::chrono::seconds(31'536'000);
      config.connect_timeout = settings.connect_timeout;
      std::string address = settings.address();
      std::string host = settings.host;
      auto connected = co_await transport::transport_connect(std::move(address), std::move(host), std::move(config));
      if (!connected) {
        client_core::NetError error = client_core::NetError::transport(std::move(connected.error()));
        co_return std::unexpected(net_error_to_ui(error));
      }
      asio::any_io_executor ex = state.runtime();
      if (!ex) ex = co_await asio::this_coro::executor;
      client = client_core::start_net_client(ex, std::move(*connected), settings.session);
      write_line("[net] соединение установлено (ГОСТ-handshake ок), вход…");
      auto receiver = co_await client->take_pushes();
      watch = std::make_shared<ConnectionWatch>();
      if (receiver) async::spawn(ex, forward_pushes(sink, std::move(*receiver), watch));
      // The dead session this one replaces is left: its end is no news to a page logging in.
      if (state.watch) (void)state.watch->mark(ConnectionWatch::kLeft);
      state.client = client;
      state.logged_in.reset();
      state.watch = watch;
      std::erase_if(state.opened, [](const std::weak_ptr<client_core::NetClient>& s) { return s.expired(); });
      state.opened.push_back(client);
    }
  }

  auto answer = co_await client->login(*kind, std::move(login), std::move(password), std::move(contour));
  if (!answer) co_return std::unexpected(net_error_to_ui(answer.error()));
  // A connection that ended between the answer and here is lost like any later one.
  if (watch && watch->mark(ConnectionWatch::kLoggedIn)) tell_connection_lost(sink);
  write_line("[net] вход выполнен: " + console_safe(answer->display_name) +
             " (account=" + std::to_string(answer->account_id) + ")");
  LoginResultDto result;
  result.account_id = answer->account_id;
  result.tenant_id = answer->tenant_id;
  result.display_name = std::move(answer->display_name);
  result.contour = std::move(answer->contour);
  {
    // Only while this login's session is still the slot's: a logout or a new connection meanwhile
    // has its own say.
    auto guard = co_await state.client_mutex.lock();
    if (state.client && *state.client == client) state.logged_in = result;
  }
  co_return result;
}

asio::awaitable<std::optional<LoginResultDto>> live_session(ServerState& state) {
  auto guard = co_await state.client_mutex.lock();
  if (!state.client) co_return std::nullopt;
  co_return state.logged_in;
}

}  // namespace korvenna::commands
