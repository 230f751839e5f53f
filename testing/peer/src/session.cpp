/*
 * Serves one accepted connection from the TLS handshake to the close, as coroutines on the network
 * thread. run() picks by ALPN between a scripted HTTP reply and the frame protocol, where run_ktp
 * does the key exchange, then reads frames one after another and passes them to the handler. Sends
 * only queue; a separate writer coroutine drains the queue and shuts TLS down once closing_ is
 * set. The flags need no lock because the coroutines share that one thread. Before the writer
 * exists, error paths must call shutdown_tls themselves.
 */
#include "session.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <deque>
#include <optional>
#include <span>

#include "name_table.hpp"

namespace korvenna::peer {

namespace {

constexpr std::array<std::pair<SessionFault, std::string_view>, 6> kSessionFaultNames{{
    {SessionFault::None, "none"},
    {SessionFault::UnsealedResponse, "unsealed-response"},
    {SessionFault::Close, "close"},
    {SessionFault::Ping3, "ping3"},
    {SessionFault::StopReading, "stop-reading"},
    {SessionFault::AbruptClose, "abrupt-close"},
}};

}  // namespace

std::string_view session_fault_name(SessionFault fault) {
  return name_in(kSessionFaultNames, fault);
}

std::optional<SessionFault> session_fault_from_name(std::string_view name) {
  return value_in(kSessionFaultNames, name);
}

namespace detail {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The nonce comes from the seq alone, so a seq must not be used for two sealed frames of the same
// direction; the directions have separate keys and can share numbers.
Bytes nonce_for(std::uint64_t seq) {
  Bytes n;
  put_be64(n, seq);
  return n;
}

std::string hex_byte(std::uint8_t b) {
  return "0x" + to_hex(ByteView(&b, 1));
}

// The coroutines keep the session alive by holding shared pointers to it, while the live map and
// the registry hold weak ones. It is destroyed when the last coroutine or outside holder lets go.
class SessionImpl : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(Peer::State& state, tcp::socket socket, std::uint64_t id, Faults faults)
      : st_(state),
        stream_(std::move(socket), *state.tls),
        id_(id),
        faults_(faults),
        wake_(stream_.get_executor()),
        reader_done_(stream_.get_executor()) {}

  ~SessionImpl() override {
    st_.live.erase(id_);
    wipe(record_.session_secret);
    wipe(c2s_);
    wipe(s2c_);
    wipe(ephemeral_);
    // Reached without end() when stop() destroys coroutines that are still suspended. The report
    // still gets a reason, but on_ended is not called.
    if (!ended_) {
      st_.registry.remove(id_);
      st_.store.update(id_, [](SessionReport& r) {
        if (r.end.empty()) r.end = "peer stopped";
      });
    }
  }

  std::uint64_t id() const override { return id_; }
  const HandshakeRecord& handshake() const override { return record_; }
  SessionRegistry& registry() override { return st_.registry; }
  std::shared_ptr<void>& handler_state() override { return handler_state_; }

  void send(std::uint8_t type, Bytes payload) override {
    Frame f;
    f.type = type;
    f.seq = send_seq_++;
    const bool sealed = travels_sealed(type);
    if (sealed) f.flags = kSealedFlag;
    f.payload = std::move(payload);
    // The payload is copied once, into the wire bytes, and sealed there; `f` keeps the plain
    // payload for the report.
    Bytes wire = encode_frame(f);
    if (sealed) {
      if (!s2c_cipher_) {
        fail("sealing failed: no keys agreed yet");
        return;
      }
      // Only the part after the header is encrypted, so the client can read the seq it needs for
      // the nonce before it opens the payload.
      auto done = s2c_cipher_->apply(nonce_for(f.seq), std::span(wire).subspan(kHeaderSize));
      if (!done) {
        fail("sealing failed: " + done.error());
        return;
      }
    }
    enqueue(std::move(wire), f);
  }

  // Sends the frame exactly as given: no seq is taken and nothing is sealed, so the caller fills
  // in both the number and the flags.
  void send_raw(Frame frame) override {
    Bytes wire = encode_frame(frame);
    enqueue(std::move(wire), frame);
  }

  // Asks for an orderly end: the cancelled wait wakes the writer, which sends what is queued
  // before it shuts TLS down. Later sends are dropped in enqueue.
  void close() override {
    closing_ = true;
    wake_.cancel();
  }

  void abort() override {
    if (aborted_) return;
    aborted_ = true;
    closing_ = true;
    boost::system::error_code ec;
    // A linger time of zero makes the close send a TCP reset and discard unsent data, so the
    // client sees no close_notify.
    stream_.lowest_layer().set_option(asio::socket_base::linger(true, 0), ec);
    stream_.lowest_layer().close(ec);
    // Closing the socket does not end waits on timers, so both are cancelled to let the writer and
    // shutdown_tls notice aborted_.
    wake_.cancel();
    reader_done_.cancel();
    end("reset by the peer");
  }

  void fail(std::string why) override {
    peer_log_line("session " + std::to_string(id_) + ": " + why);
    st_.store.update(id_, [&](SessionReport& r) {
      if (r.failure.empty()) r.failure = why;
    });
    end(why);
    close();
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) {
      end("TLS handshake failed: " + ec.message());
      close_socket();
      co_return;
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &alpn, &alpn_len);
    std::string protocol = alpn == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(alpn), alpn_len);
    const std::string version = SSL_get_version(stream_.native_handle());
    st_.store.update(id_, [&](SessionReport& r) {
      r.alpn = protocol;
      r.tls_version = version;
    });
    if (protocol == "kor") {
      co_await run_ktp();
    } else if (protocol == "http/1.1") {
      co_await run_http();
    } else {
      fail("the client agreed no ALPN protocol");
      co_await shutdown_tls();
    }
  }

 private:
  // Queues `wire`; `plain` is the frame as the report shows it, copied only while the report
  // still keeps frames.
  void enqueue(Bytes wire, const Frame& plain) {
    if (closing_) return;
    outq_.push_back(std::move(wire));
    const std::size_t limit = st_.config.recorded_frames_limit;
    // frames_sent counts at queueing, not at writing, and keeps growing after the limit: with a
    // limit of 2 and 5 sends the report shows 5 but keeps 2 frames.
    st_.store.update(id_, [&](SessionReport& r) {
      ++r.frames_sent;
      if (r.sent.size() < limit) r.sent.push_back(RecordedFrame{plain.type, plain.flags, plain.seq, plain.payload});
    });
    wake_.cancel();
  }

  void end(const std::string& why) {
    // The first reason wins. Setting ended_ before on_ended also stops a handler that calls fail()
    // or abort() from coming back in here.
    if (ended_) return;
    ended_ = true;
    st_.registry.remove(id_);
    st_.store.update(id_, [&](SessionReport& r) {
      if (r.end.empty()) r.end = why;
    });
    if (established_ && st_.config.handler) st_.config.handler->on_ended(*this);
  }

  void close_socket() {
    boost::system::error_code ec;
    stream_.lowest_layer().close(ec);
  }

  [[nodiscard]] asio::awaitable<std::expected<Frame, FrameError>> read_frame() {
    std::array<std::uint8_t, 4> length_field{};
    auto [ec, n] = co_await asio::async_read(stream_, asio::buffer(length_field), use_tuple);
    if (ec) {
      // A stream that ends here, even without close_notify, counts as the client closing; once the
      // length field is read, the same end is a Truncated error.
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        co_return std::unexpected(FrameError{FrameErrorKind::Closed, "the client closed the connection"});
      }
      co_return std::unexpected(FrameError{FrameErrorKind::Io, "read failed: " + ec.message()});
    }
    auto length = parse_length(length_field, st_.config.max_frame_payload);
    if (!length) co_return std::unexpected(length.error());
    // The payload is read straight into the vector the frame keeps.
    std::array<std::uint8_t, 10> fixed{};
    // The length covers the ten fixed bytes as well as the payload: 13 means a payload of 3. This
    // relies on parse_length refusing anything below 10, or the subtraction would wrap around.
    Bytes payload(*length - fixed.size());
    std::array<asio::mutable_buffer, 2> body{asio::buffer(fixed), asio::buffer(payload)};
    auto [ec2, n2] = co_await asio::async_read(stream_, body, use_tuple);
    if (ec2) {
      if (ec2 == asio::error::eof || ec2 == asio::ssl::error::stream_truncated) {
        co_return std::unexpected(FrameError{FrameErrorKind::Truncated, "the stream ended inside a frame"});
      }
      co_return std::unexpected(FrameError{FrameErrorKind::Io, "read failed: " + ec2.message()});
    }
    co_return decode_body(fixed, std::move(payload));
  }

  // Handshake frames are read and written directly, outside handle() and the queue, so they are
  // not in the frame counts and use up no sequence numbers: each direction starts at seq 0 after
  // them.
  asio::awaitable<void> run_ktp() {
    auto hello = co_await read_frame();
    if (!hello) {
      if (hello.error().kind == FrameErrorKind::Closed) {
        end("the client closed before its ClientHello");
        close_socket();
      } else {
        fail("reading the ClientHello: " + hello.error().text);
        co_await shutdown_tls();
      }
      co_return;
    }
    if (hello->type != frame_type::ClientHello) {
      fail("expected a ClientHello, got a frame of type " + hex_byte(hello->type));
      co_await shutdown_tls();
      co_return;
    }
    if (hello->flags != 0 || hello->seq != 0) {
      fail("ClientHello with flags " + std::to_string(hello->flags) + " and seq " + std::to_string(hello->seq) +
           ", expected 0 and 0");
      co_await shutdown_tls();
      co_return;
    }
    auto fields = parse_client_hello(hello->payload);
    if (!fields) {
      fail(fields.error());
      co_await shutdown_tls();
      co_return;
    }
    const gost::RandomSource& random = st_.config.random;
    ServerHelloPlan plan = answer_client_hello(hello->payload, *fields, st_.key, faults_.hello, random);
    record_ = std::move(plan.record);
    ephemeral_ = std::move(plan.ephemeral_private);
    st_.store.update(id_, [&](SessionReport& r) { r.handshake = record_; });

    if (faults_.hello == HelloFault::CloseBeforeAnswer) {
      st_.store.update(id_, [](SessionReport& r) { r.fault_fired = true; });
      end("closed before answering (fault)");
      co_await shutdown_tls();
      co_return;
    }
    Bytes wire = encode_frame(record_.server_hello);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(wire), use_tuple);
    if (ec) {
      end("writing the ServerHello failed: " + ec.message());
      close_socket();
      co_return;
    }
    const bool faulty = faults_.hello != HelloFault::None;
    st_.store.update(id_, [&](SessionReport& r) {
      r.hello_answered = true;
      r.fault_fired = faulty;
    });

    auto finished = co_await read_frame();
    if (!finished) {
      if (finished.error().kind == FrameErrorKind::Closed) {
        end("the client closed after the ServerHello");
        close_socket();
      } else {
        fail("reading the ClientFinished: " + finished.error().text);
        co_await shutdown_tls();
      }
      co_return;
    }
    if (finished->type != frame_type::ClientFinished) {
      fail("expected a ClientFinished, got a frame of type " + hex_byte(finished->type));
      co_await shutdown_tls();
      co_return;
    }
    if (finished->flags != 0 || finished->seq != 0 || !finished->payload.empty()) {
      fail("ClientFinished with flags " + std::to_string(finished->flags) + ", seq " + std::to_string(finished->seq) +
           " and " + std::to_string(finished->payload.size()) + " payload bytes, expected 0, 0 and none");
      co_await shutdown_tls();
      co_return;
    }
    // Fills the keys into record_, from which they are copied below. The ephemeral key has no use
    // after this and is wiped whether or not the derivation worked.
    auto derived = derive_session(record_, ephemeral_);
    wipe(ephemeral_);
    if (!derived) {
      fail("deriving the session keys: " + derived.error());
      co_await shutdown_tls();
      co_return;
    }
    c2s_ = record_.c2s_key;
    s2c_ = record_.s2c_key;
    // Each direction's key is expanded once for the whole session, not for every frame.
    auto c2s_cipher = gost::CtrCipher::create(c2s_);
    auto s2c_cipher = gost::CtrCipher::create(s2c_);
    if (!c2s_cipher || !s2c_cipher) {
      fail("setting up the session ciphers: " + (c2s_cipher ? s2c_cipher.error() : c2s_cipher.error()));
      co_await shutdown_tls();
      co_return;
    }
    c2s_cipher_.emplace(std::move(*c2s_cipher));
    s2c_cipher_.emplace(std::move(*s2c_cipher));
    // The order matters: the ciphers, this flag and the registry entry must be in place before
    // on_established, because the handler may send at once, look the session up or fail it, and
    // on_ended is called only when established_ is set.
    established_ = true;
    st_.store.update(id_, [&](SessionReport& r) {
      r.handshake = record_;
      r.established = true;
    });
    st_.registry.add(id_, shared_from_this());
    asio::co_spawn(stream_.get_executor(), writer(), [](std::exception_ptr e) {
      if (e) peer_log_line("a session writer ended with an exception");
    });
    st_.config.handler->on_established(*this);
    if (faults_.after != SessionFault::None && faults_.after_frames == 0) fire_fault();

    while (reading_ && !closing_) {
      reader_active_ = true;
      auto frame = co_await read_frame();
      reader_active_ = false;
      // shutdown_tls cancels a pending read, so an error seen while closing is expected and must
      // not be reported as a failure; a frame that just arrived is dropped too.
      if (closing_) break;
      if (!frame) {
        if (frame.error().kind == FrameErrorKind::Closed) {
          end("closed by the client");
          close();
        } else {
          fail("reading a frame: " + frame.error().text);
        }
        break;
      }
      handle(std::move(*frame));
    }
    // Wakes shutdown_tls if it waits for the reader to leave. After StopReading this coroutine
    // ends here, while the writer keeps the session open and can still send.
    reader_done_.cancel();
  }

  void handle(Frame f) {
    // Sequence numbers must run without gaps from 0; a repeated, skipped or reordered frame ends
    // the session. fail() sets closing_, which also stops the read loop.
    if (f.seq != recv_seq_) {
      fail("client frame of type " + hex_byte(f.type) + " carries seq " + std::to_string(f.seq) + ", expected " +
           std::to_string(recv_seq_));
      return;
    }
    ++recv_seq_;
    // Only a missing flag is an error: a frame of a type that may travel open is still decrypted
    // below when its sealed flag is set.
    if (travels_sealed(f.type) && !f.sealed()) {
      fail("client frame of type " + hex_byte(f.type) + " (seq " + std::to_string(f.seq) +
           ") arrived without the sealed flag");
      return;
    }
    RecordedFrame rec{f.type, f.flags, f.seq, std::move(f.payload)};
    if (f.sealed()) {
      auto opened = c2s_cipher_->apply(nonce_for(f.seq), rec.payload);
      if (!opened) {
        fail("opening a frame: " + opened.error());
        return;
      }
    }
    const std::size_t limit = st_.config.recorded_frames_limit;
    st_.store.update(id_, [&](SessionReport& r) {
      ++r.frames_received;
      if (r.received.size() < limit) r.received.push_back(rec);
    });
    ++received_;
    st_.config.handler->on_frame(*this, rec);
    // Checked after on_frame, so an answer the handler sends there is queued ahead of the fault:
    // with after_frames at 2, the answer to the second frame comes first and then the fault acts.
    if (!fault_fired_ && faults_.after != SessionFault::None && received_ == faults_.after_frames) fire_fault();
  }

  void fire_fault() {
    fault_fired_ = true;
    st_.store.update(id_, [](SessionReport& r) { r.fault_fired = true; });
    switch (faults_.after) {
      case SessionFault::None:
        break;
      case SessionFault::UnsealedResponse: {
        Frame f;
        f.type = frame_type::Response;
        f.seq = send_seq_++;
        f.payload = {'{', '}'};
        send_raw(std::move(f));
        break;
      }
      case SessionFault::Close:
        send(frame_type::Close, {});
        break;
      case SessionFault::Ping3:
        send(frame_type::Ping, {'a', 'b', 'c'});
        break;
      case SessionFault::StopReading:
        reading_ = false;
        break;
      case SessionFault::AbruptClose:
        // What is already queued (the answer to the frame that triggered this) goes out first.
        abort_when_drained_ = true;
        wake_.cancel();
        break;
    }
  }

  asio::awaitable<void> writer() {
    auto self = shared_from_this();
    while (!aborted_) {
      if (outq_.empty()) {
        if (abort_when_drained_) {
          abort();
          co_return;
        }
        if (closing_) break;
        // The timer serves as a wake-up signal: it never expires by itself, and cancel() ends the
        // wait with an error that is ignored before the queue is looked at again. No wake-up is
        // lost between the empty test and the wait, since nothing else runs on the network thread
        // in between.
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(use_tuple);
        continue;
      }
      Bytes wire = std::move(outq_.front());
      outq_.pop_front();
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(wire), use_tuple);
      if (ec) {
        end("write failed: " + ec.message());
        closing_ = true;
        close_socket();
        co_return;
      }
    }
    if (!aborted_) co_await shutdown_tls();
  }

  // A read in progress would compete with the shutdown for the stream, so it is cancelled first;
  // a client that never answers the close_notify is cut off after two seconds.
  asio::awaitable<void> shutdown_tls() {
    auto self = shared_from_this();
    closing_ = true;
    boost::system::error_code ec;
    if (reader_active_) {
      stream_.lowest_layer().cancel(ec);
      // Cancelling takes effect in a later turn of the event loop, so the flag is tested again
      // after each wake-up; the timer is cancelled by the reader or by abort().
      while (reader_active_) {
        reader_done_.expires_at(asio::steady_timer::time_point::max());
        co_await reader_done_.async_wait(use_tuple);
      }
    }
    if (aborted_) co_return;
    asio::steady_timer guard(stream_.get_executor(), std::chrono::seconds(2));
    // The handler holds self so that the session outlives the timer. Closing the socket makes
    // async_shutdown return with an error, which is ignored; cancelling the guard passes an error
    // in e and leaves the socket alone.
    guard.async_wait([self](boost::system::error_code e) {
      if (!e) self->close_socket();
    });
    co_await stream_.async_shutdown(use_tuple);
    guard.cancel();
    close_socket();
    end("closed by the peer");
  }

  asio::awaitable<void> run_http() {
    auto self = shared_from_this();
    std::string head;
    auto [ec, n] =
        co_await asio::async_read_until(stream_, asio::dynamic_buffer(head, 64 * 1024), "\r\n\r\n", use_tuple);
    // Everything that arrived is kept: a client that sends more than its head shows up here.
    st_.store.update(id_, [&](SessionReport& r) { r.http_request = head; });
    if (ec) {
      end("no HTTP request head: " + ec.message());
      co_await shutdown_tls();
      co_return;
    }
    // n counts the bytes up to and including the blank line, so the responder gets just the head
    // even if more arrived. A head that does not fit in 64 KiB ends in the error branch above.
    HttpReply reply = st_.config.http->respond(std::string_view(head).substr(0, n), st_.key);
    if (reply.end == HttpReply::End::Silence) {
      // The connection stays open and quiet until the client gives up (or the peer stops).
      std::array<char, 1> one{};
      reader_active_ = true;
      auto [ec2, n2] = co_await asio::async_read(stream_, asio::buffer(one), use_tuple);
      reader_active_ = false;
      end("silent HTTP answer (fault); then " + (ec2 ? ec2.message() : std::string("a stray byte")));
      close_socket();
      co_return;
    }
    if (reply.drip.count() > 0) {
      // One byte at a time with a pause after each, the last one included: 20 bytes at 50 ms take
      // about a second. No writer runs on this path, so wake_ is free to time the pauses, and
      // abort() can cut one short.
      for (std::size_t i = 0; i < reply.bytes.size() && !aborted_; ++i) {
        auto [ec2, n2] = co_await asio::async_write(stream_, asio::buffer(&reply.bytes[i], 1), use_tuple);
        if (ec2) {
          end("writing the HTTP response failed: " + ec2.message());
          close_socket();
          co_return;
        }
        wake_.expires_after(reply.drip);
        co_await wake_.async_wait(use_tuple);
      }
      if (aborted_) co_return;
    } else {
      std::size_t at = 0;
      std::size_t next_piece = 0;
      do {
        const std::size_t rest = reply.bytes.size() - at;
        // Sizes are used in order and cut to what is left, and when they run out the rest goes in
        // one write: 10 bytes with pieces 3 and 4 go out as 3, 4 and 3. An empty reply still makes
        // one empty write.
        const std::size_t size = next_piece < reply.pieces.size() ? std::min(reply.pieces[next_piece++], rest) : rest;
        auto [ec2, n2] = co_await asio::async_write(stream_, asio::buffer(reply.bytes.data() + at, size), use_tuple);
        if (ec2) {
          end("writing the HTTP response failed: " + ec2.message());
          close_socket();
          co_return;
        }
        at += size;
      } while (at < reply.bytes.size());
    }
    if (reply.end == HttpReply::End::TcpClose) {
      end("closed without close_notify (fault)");
      close_socket();
      co_return;
    }
    co_await shutdown_tls();
  }

  Peer::State& st_;
  TlsStream stream_;
  std::uint64_t id_;
  Faults faults_;
  HandshakeRecord record_;
  Bytes ephemeral_;
  Bytes c2s_;
  Bytes s2c_;
  std::optional<gost::CtrCipher> c2s_cipher_;
  std::optional<gost::CtrCipher> s2c_cipher_;
  std::uint64_t send_seq_ = 0;
  std::uint64_t recv_seq_ = 0;
  std::uint64_t received_ = 0;
  std::deque<Bytes> outq_;
  // Declared after stream_, because members are built in declaration order and both timers take
  // its executor.
  asio::steady_timer wake_;
  asio::steady_timer reader_done_;
  bool established_ = false;
  bool closing_ = false;
  bool aborted_ = false;
  bool reading_ = true;
  bool reader_active_ = false;
  bool ended_ = false;
  bool fault_fired_ = false;
  bool abort_when_drained_ = false;
  std::shared_ptr<void> handler_state_;
};

}  // namespace

void serve_connection(Peer::State& st, tcp::socket socket, std::uint64_t id, Faults faults) {
  auto session = std::make_shared<SessionImpl>(st, std::move(socket), id, faults);
  // A weak pointer, so the map does not keep a finished session alive; stop() uses it to reach
  // connections that are not in the registry, such as those still in their handshake.
  st.live[id] = session;
  asio::co_spawn(st.io->get_executor(), session->run(), [id](std::exception_ptr e) {
    if (e) peer_log_line("session " + std::to_string(id) + " ended with an exception");
  });
}

}  // namespace detail
}  // namespace korvenna::peer
