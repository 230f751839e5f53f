/*
 * Runs a test server on a network thread of its own. start() checks the settings and opens the
 * listening socket on the caller's thread, then starts the network thread, where accept_loop gives
 * each connection an id, a report and a copy of the current faults and hands it to a session.
 * Other threads reach a running peer through the mutex-guarded faults and report store, or by
 * posting work to the network thread. stop() must come from another thread, because it waits for
 * the network thread and joins it.
 */
#include "korvenna/peer/peer.hpp"

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "peer_state.hpp"
#include "session.hpp"
#include "tls.hpp"

namespace korvenna::peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace detail {

void peer_log_line(const std::string& text) {
  std::string line = "peer: ";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char digits[] = "0123456789abcdef";
      line += "\\x";
      line += digits[(c >> 4) & 0xF];
      line += digits[c & 0xF];
    } else {
      line += c;
    }
  }
  line += '\n';
  (void)!::write(2, line.data(), line.size());
}

}  // namespace detail

namespace {

using detail::peer_log_line;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> accept_loop(Peer::State& st) {
  for (;;) {
    auto [ec, socket] = co_await st.acceptor->async_accept(use_tuple);
    if (ec) {
      // Closing the acceptor in stop() is what ends the loop; another error costs one connection
      // attempt and accepting goes on.
      if (!st.acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
      peer_log_line("accept failed: " + ec.message());
      continue;
    }
    // Answers go out at once rather than wait for the client's acknowledgements (Nagle).
    boost::system::error_code nec;
    socket.set_option(asio::ip::tcp::no_delay(true), nec);
    Faults faults;
    {
      // The connection gets its own copy, so a later set_faults() affects only connections
      // accepted after it.
      std::lock_guard lock(st.faults_mutex);
      faults = st.faults;
    }
    std::uint64_t id = st.next_id++;
    // The empty change creates the report before the session does anything, so a test can already
    // find the id.
    st.store.update(id, [](SessionReport&) {});
    detail::serve_connection(st, std::move(socket), id, faults);
  }
}

}  // namespace

void PingHandler::on_frame(Session& session, const RecordedFrame& frame) {
  if (frame.type == frame_type::Ping) session.send(frame_type::Pong, frame.payload);
}

HttpReply NotFoundHttpHandler::respond(std::string_view, const StaticKey&) {
  HttpReply reply;
  reply.bytes = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return reply;
}

Peer::Peer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Peer::~Peer() {
  stop();
}

std::expected<std::unique_ptr<Peer>, std::string> Peer::start(PeerConfig config) {
  if (auto ok = gost::init(); !ok) return std::unexpected(ok.error());
  auto st = std::make_unique<State>();
  if (!config.random) config.random = gost::system_random();
  if (!config.handler) config.handler = std::make_shared<PingHandler>();
  if (!config.http) config.http = std::make_shared<NotFoundHttpHandler>();
  if (config.static_key) {
    auto checked = static_key_from_private(config.static_key->d);
    if (!checked) return std::unexpected("static key: " + checked.error());
    st->key = std::move(*checked);
  } else {
    st->key = generate_static_key(config.random);
  }
  st->faults = config.faults;
  // After this move config must not be read; everything below uses st->config.
  st->config = std::move(config);

  st->io = std::make_unique<asio::io_context>(1);
  st->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  if (auto ok = configure_tls_server(*st->tls, st->config.tls12_only); !ok) return std::unexpected(ok.error());

  boost::system::error_code ec;
  auto address = asio::ip::make_address(st->config.address, ec);
  if (ec) return std::unexpected("bad listen address '" + st->config.address + "': " + ec.message());
  st->acceptor = std::make_unique<tcp::acceptor>(*st->io);
  tcp::endpoint endpoint(address, st->config.port);
  st->acceptor->open(endpoint.protocol(), ec);
  if (!ec) st->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) st->acceptor->bind(endpoint, ec);
  if (!ec) st->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected("cannot listen on " + st->config.address + ":" + std::to_string(st->config.port) + ": " +
                           ec.message());
  }
  // Asks the socket, since a configured port of 0 lets the system choose one.
  st->port = st->acceptor->local_endpoint().port();

  // The State stays at the same heap address when its unique_ptr moves into the Peer, so the
  // network thread can keep this pointer.
  State* raw = st.get();
  // Spawned before run() starts, because an io_context without work returns from run() at once.
  asio::co_spawn(*st->io, accept_loop(*raw), [](std::exception_ptr e) {
    if (e) peer_log_line("the accept loop ended with an exception");
  });
  st->thread = std::thread([raw] {
    raw->io->run();
    std::lock_guard lock(raw->done_mutex);
    raw->thread_done = true;
    raw->done_cv.notify_all();
  });
  return std::unique_ptr<Peer>(new Peer(std::move(st)));
}

std::uint16_t Peer::port() const {
  return state_->port;
}
const StaticKey& Peer::static_key() const {
  return state_->key;
}
std::string Peer::public_key_hex() const {
  return to_hex(state_->key.pub);
}

void Peer::set_faults(const Faults& faults) {
  std::lock_guard lock(state_->faults_mutex);
  state_->faults = faults;
}

std::vector<SessionReport> Peer::reports() const {
  return state_->store.all();
}
std::optional<SessionReport> Peer::report(std::uint64_t id) const {
  return state_->store.one(id);
}

bool Peer::wait_until(const std::function<bool(const std::vector<SessionReport>&)>& done,
                      std::chrono::milliseconds bound) const {
  return state_->store.wait_until(done, bound);
}

void Peer::post(std::function<void(SessionRegistry&)> fn) {
  State* st = state_.get();
  // After stop() the io_context is gone, so late work is dropped without running.
  if (st->stopped) return;
  asio::post(*st->io, [st, fn = std::move(fn)] { fn(st->registry); });
}

void Peer::stop() {
  State* st = state_.get();
  if (st == nullptr || st->stopped) return;
  st->stopped = true;
  // Let every connection end on its own first; whatever is still running after that is dropped.
  asio::post(*st->io, [st] {
    boost::system::error_code ec;
    st->acceptor->close(ec);
    // Iterates over a copy: releasing the last reference to a session runs its destructor, which
    // erases its entry from st->live.
    auto live = st->live;
    for (auto& [id, weak] : live) {
      if (auto s = weak.lock()) s->abort();
    }
  });
  {
    std::unique_lock lock(st->done_mutex);
    // run() returns by itself once no work is left. If that takes longer than three seconds, the
    // stop() on the io_context below ends it with work still pending.
    st->done_cv.wait_for(lock, std::chrono::seconds(3), [st] { return st->thread_done; });
  }
  st->io->stop();
  if (st->thread.joinable()) st->thread.join();
  st->acceptor.reset();
  // Destroying the io_context destroys the coroutines still suspended in it and the sessions they
  // hold, whose destructors write to the store and the maps in State. The reports stay readable
  // afterwards.
  st->io.reset();
  st->tls.reset();
}

}  // namespace korvenna::peer
