// The program's one messenger session and everything that fills, reads and empties its slot.
//
//   auto state = std::make_shared<ServerState>();            // the build's server, empty slot
//   auto who = co_await connect_and_login(sink, *state, "Nickname", "anna", "anna-pass", "");
//   auto client = co_await require_client(*state);          // or the not-connected text
//   auto chats = co_await (*client)->list_chats();
//   if (!chats) reply.fail(net_error_to_ui(chats.error()));  // the page's text, marked when lost
//   co_await logout(*state);
//
// The slot is an asynchronous mutex over an optional shared NetClient. connect_and_login holds
// the lock across the whole connect, so a command invoked meanwhile waits and then sees the new
// session (or none); every other user holds it only to copy or take the reference. A session
// whose connection has died (its reader has ended) stays in the slot, so every command on it
// fails at once with the disconnect marker, until logout or the next login, which connects anew
// and puts the new session in its place (a connect that fails leaves the dead one there).
//
// The program's end (end_sessions, before the runtime stops) ends every session a login opened
// that is still alive, so each command and media request waiting on one is answered, and nothing
// of a session outlives the runtime that runs its tasks.
//
// logout closes the connection of the session it takes out (a Close frame; the server then ends
// the connection, its tasks stop and its push forwarder ends), so no push of that account reaches
// the page after the next login. Commands still holding their own copy finish with Closed.
//
// The session in the slot outlives the page: after the page's web process has ended, the page loaded
// anew asks live_session for the session's login record and comes back on it, logged in, without a
// new login (no password is kept for that). A login's record is kept from its answer until logout,
// the program's end or a new connection in the slot.
//
// A logged-in session's connection that ends by anything else (the server gone, the network
// down) is told to the page at once with the event "connection-lost" and one console line, so
// the page raises its banner without waiting for the user's next command.
//
// Console lines ("[net] ...") go to standard error, one write each; peer-supplied text in them is
// escaped below U+0020. The password never appears in any of them.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/async/channel.hpp"
#include "korvenna/async/mutex.hpp"
#include "korvenna/client_core/net_client.hpp"
#include "korvenna/commands/page_records.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/protocol/push.hpp"
#include "korvenna/protocol/request.hpp"

namespace korvenna::commands {

// Where the page's application events go: the desktop application's emit in the program, a
// recorder in tests. Called from the runtime's threads; must be safe there.
using EventSink = std::function<void(std::string name, std::string json_payload)>;

// The server the session connects to. The defaults are the build settings.
struct ServerSettings {
  std::string host;
  std::uint16_t port = 0;
  // 128 hex digits (x then y), or empty when the build has no key: then no login is possible.
  std::string public_key_hex;
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
  client_core::NetSettings session;
  // The connection's keepalive; tests shorten it so the peer notices closed connections sooner.
  std::chrono::steady_clock::duration keepalive_interval = std::chrono::seconds(20);

  [[nodiscard]] static ServerSettings from_build();
  // "host:port", the address text of the console lines and of the connect.
  [[nodiscard]] std::string address() const;
};

// The page event that tells a lost connection (its payload is {}).
inline constexpr std::string_view kConnectionLostEvent = "connection-lost";

// What tells one connection's loss from its leaving. Three marks, each set once and in any order
// from any thread: the login succeeded, the connection ended (its push channel closed), the
// session was left (logout, the program's end, a new login in its place). The connection counts
// as lost once it is logged in and ended without having been left; exactly one mark makes it so.
class ConnectionWatch {
 public:
  enum Mark : unsigned { kLoggedIn = 1, kEnded = 2, kLeft = 4 };
  // Sets `mark`; true when this call is the one that makes the connection lost.
  [[nodiscard]] bool mark(Mark mark) {
    const unsigned before = bits_.fetch_or(mark);
    return !lost(before) && lost(before | mark);
  }

 private:
  static bool lost(unsigned bits) { return (bits & (kLoggedIn | kEnded)) == (kLoggedIn | kEnded) && !(bits & kLeft); }
  std::atomic<unsigned> bits_{0};
};

class ServerState {
 public:
  explicit ServerState(ServerSettings settings = ServerSettings::from_build(),
                       boost::asio::any_io_executor runtime = {});

  [[nodiscard]] const ServerSettings& settings() const { return settings_; }

  // Where connection and session tasks are started; empty means the awaiting task's executor.
  [[nodiscard]] const boost::asio::any_io_executor& runtime() const { return runtime_; }

  // The slot: lock `client_mutex` before touching `client` or `opened`.
  async::AsyncMutex client_mutex;
  std::optional<std::shared_ptr<client_core::NetClient>> client;
  // The watch of the session in `client` (none without one).
  std::shared_ptr<ConnectionWatch> watch;
  // Every session a login has opened, also after logout, for the program's end.
  std::vector<std::weak_ptr<client_core::NetClient>> opened;
  // The login record of the session in `client`, once its login has been answered (none before,
  // none after a failed login).
  std::optional<LoginResultDto> logged_in;

 private:
  ServerSettings settings_;
  boost::asio::any_io_executor runtime_;
};

inline constexpr std::string_view kNotConnectedText = "нет соединения с сервером: сначала выполните вход";
inline constexpr std::string_view kDisconnectMarker = "KNET_DISCONNECTED:";
// The build has no server key, so the server cannot be authenticated and no login is tried.
inline constexpr std::string_view kNoServerKeyText =
    "в сборке не задан открытый ключ сервера (KORVENNA_SERVER_PUBLIC_KEY): вход невозможен";
// The same for an update, whose signature is checked with that key.
inline constexpr std::string_view kNoUpdateKeyText =
    "в сборке не задан открытый ключ сервера (KORVENNA_SERVER_PUBLIC_KEY): обновление невозможно";

// The pinned key from its 128 hex digits (either case); none when they are not a key on the curve.
[[nodiscard]] std::optional<crypto::PublicKey> server_key_from_hex(std::string_view hex);

// "Phone"/"phone", "Email"/"email", "Nickname"/"nickname"; anything else is the error text with
// the received text between the guillemets.
[[nodiscard]] std::expected<protocol::LoginKind, std::string> parse_login_kind(std::string_view text);

// The page's text for a session failure: the display text, behind the disconnect marker and one
// space for Transport and Closed. Writes the "[net][ошибка...]" line.
[[nodiscard]] std::string net_error_to_ui(const client_core::NetError& error);

// Opens the connection and the session when the slot is empty or holds a session that has ended
// (under the slot's lock), starts its push forwarder, then sends the login on the slot's session.
// The texts are the page's.
[[nodiscard]] boost::asio::awaitable<std::expected<LoginResultDto, std::string>> connect_and_login(
    EventSink sink, ServerState& state, std::string login_kind, std::string login, std::string password,
    std::string contour);

// Empties the slot and closes the taken session's connection. Never fails.
boost::asio::awaitable<void> logout(ServerState& state);

// The login record of the session in the slot, when it has logged in (its connection may have
// ended since: the page's next command says so); none without one.
[[nodiscard]] boost::asio::awaitable<std::optional<LoginResultDto>> live_session(ServerState& state);

// A copy of the slot's session, or the not-connected text.
[[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<client_core::NetClient>, std::string>>
require_client(ServerState& state);

// The program's end, before its runtime stops: empties the slot, ends every session in `opened`
// that is still alive (NetClient::end: each command and media request waiting on it is answered
// with Closed at once), posts each one's Close, and then waits until the commands have let go of
// them, all within `bound`. A connect in progress holds the slot's lock; after `bound` this gives
// up on it (nothing of that connect waits on a session).
boost::asio::awaitable<void> end_sessions(ServerState& state, std::chrono::steady_clock::duration bound);

// One connection's forwarder: every push becomes the page event "push" with the push's JSON,
// until the channel ends; then, when `watch` says the connection is lost by that, the event
// "connection-lost" with {} and the line "[net][разрыв] соединение с сервером потеряно". Emitting
// failures are dropped.
boost::asio::awaitable<void> forward_pushes(EventSink sink, async::Receiver<protocol::ServerPush> pushes,
                                            std::shared_ptr<ConnectionWatch> watch = nullptr);

// Tells the page and the console that the connection is lost (what forward_pushes emits).
void tell_connection_lost(const EventSink& sink);

}  // namespace korvenna::commands
