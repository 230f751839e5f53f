/*
 * Tests the TLS client against loopback servers: which certificates, versions, names and addresses
 * it takes or refuses, what its ClientHello offers, and how errors and timeouts read. After that,
 * frames over the two halves of a split stream, including a timed-out read and an aborted reader.
 * The connect tests use connect(), which blocks until the result is in, and can then ask the
 * server what it saw. The frame tests put their whole body into run_task, because a stream can
 * only do I/O while its io_context is being run.
 */
#include "korvenna/transport/tls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "korvenna/async/task.hpp"
#include "korvenna/async/timer.hpp"
#include "korvenna/transport/frame.hpp"
#include "support.hpp"
#include "tls_server.hpp"

namespace korvenna::transport {
namespace {

using namespace std::chrono_literals;
using testing::ServerOptions;
using testing::TlsTestServer;
using Bytes = std::vector<std::uint8_t>;

// Runs `body` as a task (on its own strand) on an io_context served by four threads.
template <class F>
void run_task(F body) {
  asio::io_context io;
  // Spawned before the threads start; they would otherwise find no work and leave run() at once.
  async::spawn(io.get_executor(), std::move(body));
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
  // run() returns only when no work is left, so what `body` captured by reference has to live just
  // until run_task returns.
  for (auto& t : pool) t.join();
}

// A connect's result together with the io_context its stream lives on (declared first, so the
// stream goes before it).
class Connected {
 public:
  // Must be asked first: error() is valid only when this is false, and -> only when it is true.
  explicit operator bool() const { return result_->has_value(); }
  const IoError& error() const { return result_->error(); }
  TlsStream* operator->() { return &result_->value(); }

 private:
  friend Connected connect(std::string, std::string, std::vector<std::string>, std::chrono::steady_clock::duration);
  // On the heap so that its address stays the same when a Connected is moved; the stream's
  // executor refers to it.
  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
  std::optional<std::expected<TlsStream, IoError>> result_;
};

Connected connect(std::string address, std::string host, std::vector<std::string> alpn,
                  std::chrono::steady_clock::duration timeout = 20s) {
  Connected c;
  // Capturing by reference works because the threads are joined before this function's locals go
  // away.
  async::spawn(c.io_->get_executor(), [&]() -> asio::awaitable<void> {
    c.result_.emplace(co_await tls_connect(address, host, alpn, timeout));
  });
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { c.io_->run(); });
  for (auto& t : pool) t.join();
  return c;
}

std::string local(const TlsTestServer& s) {
  return "127.0.0.1:" + std::to_string(s.port());
}

TEST(TlsConnect, AcceptsAnyCertificateOnTls13And12) {
  struct Case {
    const char* name;
    ServerOptions server;
    int version;
  };
  // Starts from the default options, so each case spells out only what differs.
  const auto with = [](auto change) {
    ServerOptions o;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"self-signed", ServerOptions{}, TLS1_3_VERSION},
      {"expired", with([](ServerOptions& o) {
         o.not_before_days = -30;
         o.not_after_days = -1;
       }),
       TLS1_3_VERSION},
      {"not yet valid", with([](ServerOptions& o) {
         o.not_before_days = 10;
         o.not_after_days = 20;
       }),
       TLS1_3_VERSION},
      {"foreign name", with([](ServerOptions& o) { o.common_name = "elsewhere.example"; }), TLS1_3_VERSION},
      {"TLS 1.2 only", with([](ServerOptions& o) { o.max_version = TLS1_2_VERSION; }), TLS1_2_VERSION},
      {"TLS 1.2 only, foreign name", with([](ServerOptions& o) {
         o.max_version = TLS1_2_VERSION;
         o.common_name = "x.example";
       }),
       TLS1_2_VERSION},
  };
  // The host asked for is the same in each case, so the foreign-name cases really do present a
  // certificate for another name. With the default options both sides settle on TLS 1.3; the last
  // two cases cap the server at 1.2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsTestServer server(c.server);
    auto tls = connect(local(server), "peer.test", {"kor"});
    ASSERT_TRUE(tls) << tls.error().text;
    // Only reads state kept in the SSL object, so it works although the io_context has finished
    // running.
    EXPECT_EQ(SSL_version(tls->native_handle()), c.version);
    auto seen = server.seen(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->sni, "peer.test");
    EXPECT_EQ(seen->alpn, std::string("\x03kor"));
  }
}

TEST(TlsConnect, OffersExactlyTheGivenAlpnListAndTheHostAsSni) {
  struct Case {
    std::vector<std::string> alpn;
    std::optional<std::string> offered;
  };
  // Each id is preceded by its length, 3 for "kor" and 8 for "http/1.1". 'k' and 'h' are no hex
  // digits, so the \x escapes end where they should. An empty list must leave the extension out
  // altogether, not send an empty one.
  const Case cases[] = {
      {{"kor"}, std::string("\x03kor")},
      {{"http/1.1"}, std::string("\x08http/1.1")},
      {{"kor", "http/1.1"}, std::string("\x03kor\x08http/1.1")},
      {{}, std::nullopt},
  };
  TlsTestServer server({});
  // Index of the next connection on the one shared server. connect() blocks, so clients are
  // accepted in call order, and each connect needs exactly one seen(n++) to keep the two in step.
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto tls = connect(local(server), "update.peer.test", c.alpn);
    ASSERT_TRUE(tls) << tls.error().text;
    auto seen = server.seen(n++);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->alpn, c.offered);
    EXPECT_EQ(seen->sni, "update.peer.test");
  }
  // A literal address is not a host name: no SNI is sent for it.
  auto by_address = connect(local(server), "127.0.0.1", {"kor"});
  ASSERT_TRUE(by_address) << by_address.error().text;
  auto seen = server.seen(n++);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->sni, std::nullopt);
  // The address text's name is resolved; the host text still gives the SNI.
  auto by_name = connect("localhost:" + std::to_string(server.port()), "localhost", {"kor"});
  ASSERT_TRUE(by_name) << by_name.error().text;
  seen = server.seen(n++);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->sni, "localhost");
}

// A relay between client and server that flips the last byte of the TLS 1.2 ServerKeyExchange,
// which is the end of the server's signature over the key exchange.
class SignatureTamperingRelay {
 public:
  explicit SignatureTamperingRelay(unsigned short server_port)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // Serves a single client with blocking calls, so io_ is never run. The destructor joins this
    // thread, so a client has to connect before the relay is destroyed.
    thread_ = std::thread([this, server_port] {
      boost::system::error_code ec;
      asio::ip::tcp::socket client(io_), server(io_);
      acceptor_.accept(client, ec);
      if (ec) return;
      server.connect({asio::ip::make_address("127.0.0.1"), server_port}, ec);
      if (ec) return;
      // The two directions need a thread each, as either side may be the next to send. This one
      // passes the client's bytes on unchanged and needs no record boundaries.
      std::thread upstream([&] {
        std::array<std::uint8_t, 4096> buf;
        boost::system::error_code e;
        for (;;) {
          std::size_t n = client.read_some(asio::buffer(buf), e);
          if (e || asio::write(server, asio::buffer(buf.data(), n), e) != n || e) break;
        }
        // The client is gone: end the other direction too (wakes the read below).
        server.shutdown(asio::ip::tcp::socket::shutdown_both, e);
      });
      for (;;) {
        // A TLS record header: type (1), version (2), length (2). 16 03 03 00 5A announces a
        // handshake record with a 90-byte body. Reading whole records lets tamper see complete
        // messages.
        std::array<std::uint8_t, 5> head;
        if (asio::read(server, asio::buffer(head), ec) != 5 || ec) break;
        Bytes body((std::size_t{head[3]} << 8) | head[4]);
        if (asio::read(server, asio::buffer(body), ec) != body.size() || ec) break;
        // 22 is the handshake record type; other records, such as alerts, pass through untouched.
        if (head[0] == 22) tamper(body);
        // The header goes out as it was read: tamper flips a bit but never changes the length.
        asio::write(client, asio::buffer(head), ec);
        asio::write(client, asio::buffer(body), ec);
        if (ec) break;
      }
      // Wakes the upstream thread if it is still blocked reading from the client; without this the
      // join could wait forever.
      client.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      upstream.join();
    });
  }
  ~SignatureTamperingRelay() { thread_.join(); }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  bool tampered() const { return tampered_; }

 private:
  // Walks the handshake messages of one record (type, 24-bit length, body).
  void tamper(Bytes& record) {
    std::size_t at = 0;
    // One record can hold several handshake messages, so the loop steps from one to the next by
    // their lengths.
    while (at + 4 <= record.size()) {
      const std::size_t len = (std::size_t{record[at + 1]} << 16) | (std::size_t{record[at + 2]} << 8) | record[at + 3];
      // A message that continues in a later record is left alone, since its last byte is not here.
      if (at + 4 + len > record.size()) return;
      // 12 is ServerKeyExchange. With the header 0C 00 01 28 the body has 296 bytes, so the byte
      // flipped is at `at + 299`.
      if (record[at] == 12 && len > 0) {
        record[at + 4 + len - 1] ^= 0x01;
        tampered_ = true;
      }
      at += 4 + len;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  // Atomic because the test reads it while the relay's thread may still be running.
  std::atomic<bool> tampered_{false};
  std::thread thread_;
};

TEST(TlsConnect, HandshakeSignatureIsStillChecked) {
  ServerOptions o;
  o.max_version = TLS1_2_VERSION;  // in TLS 1.3 the signature travels encrypted
  TlsTestServer server(o);
  // Declared after the server, so it is destroyed first: its thread has ended before the server it
  // talks to goes away.
  SignatureTamperingRelay relay(server.port());
  auto tls = connect("127.0.0.1:" + std::to_string(relay.port()), "peer.test", {"kor"});
  ASSERT_FALSE(tls);
  // Shows that the relay really found a signature to alter; a refusal alone could have another
  // cause.
  EXPECT_TRUE(relay.tampered());
  // The refusal comes from the signature check itself, not from a later transcript mismatch.
  EXPECT_NE(tls.error().text.find("bad signature"), std::string::npos) << tls.error().text;
}

TEST(TlsConnect, RefusesAServerThatOnlySpeaksTls11) {
  ServerOptions o;
  // Minimum and maximum are both lowered, which leaves the client no newer version to agree on.
  o.min_version = TLS1_1_VERSION;
  o.max_version = TLS1_1_VERSION;
  o.legacy_ciphers = true;
  TlsTestServer server(o);
  auto tls = connect(local(server), "peer.test", {"kor"});
  ASSERT_FALSE(tls);
  EXPECT_FALSE(tls.error().text.empty());
  // The SSL category places the failure in the TLS layer; a socket error would carry a different
  // one.
  EXPECT_EQ(tls.error().code.category(), asio::error::get_ssl_category()) << tls.error().text;
  EXPECT_EQ(server.accepted(), 1) << "the refusal came from the handshake, not from the connect";
}

TEST(TlsConnect, BadServerNameFailsBeforeAnyConnection) {
  TlsTestServer server({});
  for (const char* host : {"", "bad host", "-peer.test", "peer-.test", "a..b", ".peer.test", "peer.test..", "1.2.3.4.5",
                           "300.1.1.1", "peer.test/x", "ü.test", "::1::2"}) {
    SCOPED_TRACE(host);
    auto tls = connect(local(server), host, {"kor"});
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().text, "битый SNI для TLS");
    EXPECT_EQ(tls.error().code, boost::system::errc::invalid_argument);
    // display() puts the TCP prefix in front of the error's own text.
    EXPECT_EQ(TransportError::io(tls.error()).display(), "ошибка ввода-вывода TCP: битый SNI для TLS");
  }
  // Connections are accepted in order, so once this one is seen, an earlier one would have been.
  ASSERT_TRUE(connect(local(server), "peer.test", {"kor"}));
  ASSERT_TRUE(server.seen(0));
  EXPECT_EQ(server.accepted(), 1);
}

TEST(ServerName, DnsNamesAndAddressesAreToldApart) {
  using K = ServerNameKind;
  struct Case {
    std::string host;
    std::optional<K> kind;
  };
  // The long entries test two limits. A label may have 63 characters but not 64. Four labels of 61
  // with three dots make 4 * 61 + 3 = 247 bytes and pass, while four of 63 make 255 and fail,
  // though each label is allowed by itself. The last entry gives its length explicitly because the
  // literal would otherwise end at the NUL and leave "pe", a valid name.
  const Case cases[] = {
      {"localhost", K::DnsName},
      {"peer.test", K::DnsName},
      {"xn--80ak6aa92e.xn--p1ai", K::DnsName},
      {"a-b.c_d.example", K::DnsName},
      {"peer.test.", K::DnsName},
      {"1a.2b", K::DnsName},
      {std::string(63, 'a') + ".test", K::DnsName},
      {std::string(64, 'a') + ".test", std::nullopt},
      {std::string(61, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." + std::string(61, 'd'),
       K::DnsName},  // 247 bytes
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'),
       std::nullopt},  // 255 bytes
      {"127.0.0.1", K::IpAddress},
      {"::1", K::IpAddress},
      {"2001:db8::7", K::IpAddress},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"peer test", std::nullopt},
      {"peer.-test", std::nullopt},
      {"[::1]", std::nullopt},
      {std::string("pe\0er", 5), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_server_name(c.host), c.kind) << c.host;
}

TEST(TlsConnect, PortWithoutListenerIsIo) {
  unsigned short port;
  {
    asio::io_context io;
    // Port 0 lets the system choose a port that is free at this moment, which a fixed number could
    // not promise.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }  // closed again: nothing listens there now
  auto tls = connect("127.0.0.1:" + std::to_string(port), "peer.test", {"kor"});
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().code, asio::error::connection_refused);
  // The expected text is built from message() because the system's wording differs between
  // platforms.
  EXPECT_EQ(TransportError::io(tls.error()).display(),
            "ошибка ввода-вывода TCP: " + boost::system::error_code(asio::error::connection_refused).message());
}

TEST(TlsConnect, ServerThatNeverAnswersTheHandshakeTimesOut) {
  ServerOptions o;
  o.silent = true;
  TlsTestServer server(o);
  struct Case {
    std::chrono::milliseconds limit;
    std::string text;
  };
  // The limit is part of the text: 300 ms is shown in milliseconds, 1000 ms as one second.
  const Case cases[] = {{300ms, "истекло время ожидания соединения (300 мс)"},
                        {1000ms, "истекло время ожидания соединения (1 с)"}};
  for (const auto& [limit, text] : cases) {
    auto tls = connect(local(server), "peer.test", {"kor"}, limit);
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().code, boost::system::errc::timed_out);
    EXPECT_EQ(TransportError::io(tls.error()).display(), std::string("ошибка ввода-вывода TCP: ") + text);
  }
  // Both clients got as far as being accepted, so the time ran out in the handshake and not in the
  // TCP connect.
  EXPECT_EQ(server.accepted(), 2);
}

TEST(TlsConnect, MalformedAddressTextIsRefused) {
  // In order: no port, empty port, empty host, a port above 65535, a letter in the port, a bracket
  // that is not closed.
  for (const char* address : {"127.0.0.1", "127.0.0.1:", ":443", "127.0.0.1:99999", "127.0.0.1:4x3", "[::1:443"}) {
    auto tls = connect(address, "peer.test", {"kor"});
    ASSERT_FALSE(tls) << address;
    EXPECT_EQ(tls.error().code, boost::system::errc::invalid_argument) << address;
  }
}

// The client writes frames on the write half from one task while another task reads the echoes
// on the read half; both run at once on a four-thread io_context.
TEST(TlsFrames, ClientFramesArriveByteExactAndEchoesComeBackOnTheOtherHalf) {
  TlsTestServer server({});
  std::vector<Frame> frames;
  frames.emplace_back(FrameType::ClientHello, 0, 0, testing::pattern(86));
  frames.emplace_back(FrameType::ClientFinished, 0, 0, Bytes{});
  // Payload sizes go 0, 997, 1994 and so on to 39 * 997 = 38883 bytes, so some fit one TLS record
  // and others need several. The salt varies with `i`, so payloads differ in content as well as in
  // size.
  for (std::uint64_t i = 0; i < 40; ++i) frames.emplace_back(FrameType::Request, 1, i, testing::pattern(i * 997, i));
  // Exactly the limit passed to read_frame and write_frame, so the largest permitted payload makes
  // the round trip too.
  frames.emplace_back(FrameType::Request, 1, 40, testing::pattern(kMaxFramePayload, 77));
  frames.emplace_back(FrameType::Ping, 1, 41, Bytes{'k', 'a'});

  std::vector<Frame> echoed;
  std::optional<TransportError> reader_end;
  run_task([&]() -> asio::awaitable<void> {
    std::string host = "peer.test";
    std::vector<std::string> alpn = {"kor"};
    auto tls = co_await tls_connect(local(server), host, alpn, 20s);
    // EXPECT with co_return, because ASSERT_TRUE contains a plain return, which a coroutine does
    // not allow.
    EXPECT_TRUE(tls);
    if (!tls) co_return;
    auto halves = split(std::move(*tls));
    auto ex = co_await asio::this_coro::executor;
    // Has to run alongside the writer. The server sends each echo before it reads the next frame,
    // so with nobody reading here the socket buffers could fill up and both sides would stall. The
    // half is moved into the task and belongs to it.
    auto reader = async::spawn(ex, [&, rd = std::move(halves.first)]() mutable -> asio::awaitable<void> {
      while (echoed.size() < frames.size()) {
        auto f = co_await read_frame(rd, kMaxFramePayload);
        if (!f) {
          reader_end = f.error();
          co_return;
        }
        echoed.push_back(std::move(*f));
      }
    });
    auto writer = async::spawn(ex, [&, wr = std::move(halves.second)]() mutable -> asio::awaitable<void> {
      for (const auto& f : frames) {
        auto w = co_await write_frame(wr, f, kMaxFramePayload);
        EXPECT_TRUE(w);
      }
    });
    // Both joins are needed before the body ends: the tasks use its locals by reference, and
    // `echoed` is compared once the reader is done with it.
    co_await writer.join();
    co_await reader.join();
  });
  // The streamed part is evaluated only when the check fails, and then reader_end holds a value.
  EXPECT_EQ(reader_end, std::nullopt) << reader_end->display();
  ASSERT_EQ(echoed.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(echoed[i] == frames[i]) << i;
  auto seen = server.wait_finished(0);  // the halves are gone: the server reads the end
  ASSERT_EQ(seen.frames.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(seen.frames[i] == frames[i]) << i;
  ASSERT_TRUE(seen.end.has_value());
  // The server must see the end as a plain close, not as an I/O error.
  EXPECT_EQ(*seen.end, TransportError::closed());
}

TEST(TlsFrames, ATimedOutReadOnTheReadHalfLeavesTheStreamUsable) {
  TlsTestServer server({});
  std::vector<std::string> log;
  run_task([&]() -> asio::awaitable<void> {
    std::string host = "peer.test";
    std::vector<std::string> alpn = {"kor"};
    auto tls = co_await tls_connect(local(server), host, alpn, 20s);
    EXPECT_TRUE(tls);
    if (!tls) co_return;
    auto [rd, wr] = split(std::move(*tls));
    // Nothing has been sent yet, so there is no echo to read and the 50 ms must run out. The same
    // half is read again below, which works only if the cancelled read left the stream intact.
    auto quiet = co_await async::with_timeout(read_frame(rd, kMaxFramePayload), 50ms);
    log.push_back(quiet ? std::string("frame?") : std::string("timed out"));
    const Bytes ka = {'k', 'a'};
    const Frame ping(FrameType::Ping, 1, 0, ka);
    // Gives the server something to echo, so the second read has a frame to wait for.
    auto w = co_await write_frame(wr, ping, kMaxFramePayload);
    log.push_back(w ? std::string("written") : w.error().display());
    auto echo = co_await read_frame(rd, kMaxFramePayload);
    log.push_back(echo && echo->payload == ka ? std::string("echo") : std::string("no echo"));
  });
  // Outcomes are collected in the coroutine and compared here, so one check covers both the
  // results and their order.
  EXPECT_EQ(log, (std::vector<std::string>{"timed out", "written", "echo"}));
}

// The keepalive's way of ending a connection's reader: abort the task parked in read_frame. The
// write half goes on working afterwards, and the server sees the end once both halves are gone.
TEST(TlsFrames, AbortingAReaderParkedOnTheReadHalfEndsItAndTheWriterGoesOn) {
  TlsTestServer server({});
  std::vector<std::string> log;
  run_task([&]() -> asio::awaitable<void> {
    std::string host = "peer.test";
    std::vector<std::string> alpn = {"kor"};
    auto tls = co_await tls_connect(local(server), host, alpn, 20s);
    EXPECT_TRUE(tls);
    if (!tls) co_return;
    auto [rd, wr] = split(std::move(*tls));
    auto ex = co_await asio::this_coro::executor;
    // Atomic because the reader sets it from its own task, possibly on another thread.
    std::atomic<bool> reading{false};
    auto reader = async::spawn(ex, [&, rd = std::move(rd)]() mutable -> asio::awaitable<void> {
      reading = true;
      auto f = co_await read_frame(rd, kMaxFramePayload);
      // The aborted read still returns here with an error, which is logged; the reader then stops
      // at the next co_await.
      log.push_back(f ? std::string("frame") : f.error().display());
      co_await async::sleep_for(1ms);  // not reached once aborted
      log.push_back("reader went on");
    });
    // abort() runs on the reader's strand, so once `reading` is seen it comes after the handler
    // that parked the reader in its read.
    for (int i = 0; i < 3000 && !reading; ++i) co_await async::sleep_for(10ms);
    // The loop above gives up after 3000 * 10 ms = 30 seconds, so a reader that never starts fails
    // the test instead of hanging it.
    EXPECT_TRUE(reading) << "the reader never started";
    reader.abort();
    // Only after this join may the body write to `log` again; until then the reader may be
    // appending to it. It also fixes the order of the entries.
    co_await reader.join();
    log.push_back("reader ended");
    const Frame ping(FrameType::Ping, 1, 0, Bytes{'k', 'a'});
    for (int i = 0; i < 3; ++i) {
      auto w = co_await write_frame(wr, ping, kMaxFramePayload);
      log.push_back(w ? std::string("written") : w.error().display());
    }
    // Keep the stream until the server has read all three: a close with unread echoes resets.
    EXPECT_EQ(server.wait_frames(0, 3).frames.size(), 3u);
  });
  // One entry from the reader, "reader ended" and three writes. ASSERT, because log[0] is accessed
  // next.
  ASSERT_EQ(log.size(), 5u);
  // rfind with position 0 tests for a prefix; the rest is the wording of the cancellation error,
  // which is left open.
  EXPECT_EQ(log[0].rfind("ошибка ввода-вывода TCP: ", 0), 0u) << log[0];  // the cancelled read
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()),
            (std::vector<std::string>{"reader ended", "written", "written", "written"}));
}

}  // namespace
}  // namespace korvenna::transport
