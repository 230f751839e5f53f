/*
 * Asks an update server over TLS for a short version manifest, decides whether it names a newer
 * version than the current one, and can fetch the new binary. The downloads share update_http_get,
 * a single GET read until the server closes, within a size limit its caller sets.
 * check_update_status turns the manifest or the failure into one status value.
 * download_verified_update fetches the binary and then its signature, and gives the binary out
 * only if the signature matches the pinned key. Errors travel as finished text, not codes.
 */
#include "korvenna/client_core/update.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <limits>
#include <utility>

#include "korvenna/async/timer.hpp"
#include "korvenna/crypto/sign.hpp"
#include "korvenna/protocol/json_writer.hpp"
#include "korvenna/transport/tls.hpp"

namespace korvenna::client_core {

namespace asio = boost::asio;
using transport::TlsStream;

namespace {

// Caps only the memory reserved up front; a longer response still grows the buffer.
constexpr std::size_t kInitialBuffer = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// Whole seconds are shown as seconds and the rest as milliseconds: 2000 ms gives "2 с", 1500 ms
// gives "1500 мс". Fractions of a millisecond are cut off.
std::string duration_text(std::chrono::steady_clock::duration d) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " с";
  return std::to_string(ms) + " мс";
}

// What one read or write gives: the bytes moved, or the stream's error (end of stream included).
using IoResult = std::expected<std::size_t, boost::system::error_code>;

// as_tuple returns the error as a value instead of throwing. async_write completes only when the
// whole buffer is written or an error occurs, and the memory behind `bytes` must live until then.
[[nodiscard]] asio::awaitable<IoResult> write_all(TlsStream& stream, asio::const_buffer bytes) {
  auto [ec, n] = co_await asio::async_write(stream, bytes, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec);
  co_return n;
}

// May deliver fewer bytes than `into` holds, so the caller has to use the returned count.
[[nodiscard]] asio::awaitable<IoResult> read_some(TlsStream& stream, asio::mutable_buffer into) {
  auto [ec, n] = co_await stream.async_read_some(into, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec);
  co_return n;
}

// The bytes before the first LF, decoded; empty when there is no LF.
std::string status_line_of(std::span<const std::uint8_t> response) {
  const auto lf = std::find(response.begin(), response.end(), std::uint8_t{0x0A});
  if (lf == response.end()) return {};
  // A CR before the LF is still in the line; status_refusal trims it before showing the text.
  return utf8_lossy(response.subspan(0, static_cast<std::size_t>(lf - response.begin())));
}

// The status check; the error text when the status line does not say 200.
std::optional<std::string> status_refusal(std::span<const std::uint8_t> response) {
  const std::string line = status_line_of(response);
  // The spaces on both sides keep 200 from matching inside a longer number. A response without any
  // LF gives an empty line and is refused as well.
  if (line.find(" 200 ") != std::string::npos) return std::nullopt;
  return "HTTP не 200: " + std::string(trim_unicode_space(line));
}

// Decodes one code point of valid UTF-8 at `i` (advancing it); for trimming only.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the view is read as a single byte, so the loop below stays
  // within bounds.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // Each continuation byte adds six bits: E2 80 83 starts with 2, becomes 0x80 and then 0x2003,
  // which is a space by the list below.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

// The code points Unicode gives the White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Reads a piece as a signed 64-bit decimal: optional sign, one or more digits, nothing else.
std::int64_t part_value(std::string_view piece) {
  // An unreadable piece counts as 0 and is not an error: "7" gives 7, "+7" gives 7, "-7" gives -7,
  // while "" and "7b" give 0. The plus must be stripped because from_chars does not accept it.
  std::string_view digits = piece;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  // Digits only from here: from_chars fails only on overflow, which counts as 0 like any other
  // unreadable part.
  std::string text(digits);
  // The minus goes back before the conversion, so the smallest 64-bit value still parses; its
  // digits alone would overflow.
  if (negative) text.insert(text.begin(), '-');
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Drops a suffix such as "-rc2", so "1.4.0-rc2" compares equal to "1.4.0".
std::string_view cut_at_dash(std::string_view v) {
  const auto dash = v.find('-');
  return dash == std::string_view::npos ? v : v.substr(0, dash);
}

}  // namespace

std::string UpdateSettings::address() const {
  std::string out = host;
  out += ':';
  out += std::to_string(port);
  return out;
}

// Returns the index just past the blank line, which is where the body starts: "A" followed by CR
// LF CR LF gives 5. Fewer than four bytes give nothing.
std::optional<std::size_t> find_header_end(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 3; i < bytes.size(); ++i) {
    if (bytes[i - 3] == 0x0D && bytes[i - 2] == 0x0A && bytes[i - 1] == 0x0D && bytes[i] == 0x0A) return i + 1;
  }
  return std::nullopt;
}

// HTTP/1.0 with Connection: close lets the body end with the connection, so the reader needs
// neither Content-Length nor chunked decoding.
std::string update_request(std::string_view path, std::string_view host) {
  std::string r;
  r.append("GET ").append(path).append(" HTTP/1.0\r\n");
  r.append("Host: ").append(host).append("\r\n");
  r.append("User-Agent: korvenna-updater\r\n");
  r.append("Connection: close\r\n");
  r.append("\r\n");
  return r;
}

// Connects, sends the request, reads to the end of the stream and only then judges the response.
// idle_timeout bounds the write and each single read, not the whole transfer, so a long download
// may go on as long as data keeps arriving.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> update_http_get(UpdateSettings settings,
                                                                                       std::string path,
                                                                                       std::size_t body_limit) {
  const std::string address = settings.address();
  std::vector<std::string> alpn = {"http/1.1"};  // coroutine rule C1
  auto connected = co_await transport::tls_connect(address, settings.host, std::move(alpn), settings.connect_timeout);
  if (!connected) co_return std::unexpected("TLS-коннект к " + address + ": " + connected.error().text);
  TlsStream stream = std::move(*connected);

  // The buffer only points at this string, so it must stay alive until the write has finished.
  const std::string request = update_request(path, settings.host);
  const asio::const_buffer request_bytes = asio::buffer(request);
  auto written = co_await async::with_timeout(write_all(stream, request_bytes), settings.idle_timeout);
  if (!written)
    co_return std::unexpected("write: истекло время ожидания записи (" + duration_text(settings.idle_timeout) + ")");
  if (!*written) co_return std::unexpected("write: " + written->error().message());

  // Each read is bounded by what may still come: until the head has ended, the rest of the head's
  // limit (a head end beyond it is never searched for); after it, the body's limit and one byte
  // more, which is how an oversized body shows. Either bound is at least one byte whenever the loop
  // reads (a read of 0 bytes would complete at once, forever), so every read ends with more bytes,
  // the end of the stream, an error or the idle time-out.
  std::vector<std::uint8_t> response;
  response.reserve(std::min(kInitialBuffer, kHeadLimit + body_limit + 1));
  std::optional<std::size_t> head_end;
  std::optional<std::string> too_big;
  while (true) {
    const std::size_t before = response.size();
    // With the head ending at 300 and a body limit of 1000 the bound is 1301. At 1300 bytes one
    // more is asked for: the end of the stream means the body fits, a byte means it is too long.
    const std::size_t bound = head_end ? *head_end + body_limit + 1 : kHeadLimit;
    const std::size_t want = std::min(kReadChunk, bound - before);
    response.resize(before + want);
    const asio::mutable_buffer into(response.data() + before, want);
    auto got = co_await async::with_timeout(read_some(stream, into), settings.idle_timeout);
    if (!got) {
      co_return std::unexpected("read: сервер обновлений не присылал данных " + duration_text(settings.idle_timeout));
    }
    if (!*got) {
      // Removes the room made for this read; otherwise its zero bytes would count as part of the
      // body.
      response.resize(before);
      if (got->error() == asio::error::eof) break;  // the server's close_notify
      // Only a proper end of stream leaves the loop with a usable response. Another error discards
      // what has arrived, so a partial file is not passed on.
      co_return std::unexpected("read: " + got->error().message());
    }
    response.resize(before + **got);
    if (!head_end) {
      // Only the new bytes and the three before them can complete the first CR LF CR LF.
      const std::size_t from = before < 3 ? 0 : before - 3;
      const std::span<const std::uint8_t> tail(response.data() + from, response.size() - from);
      // The search result is relative to `tail`: with 100 bytes before this read, `from` is 97,
      // and a hit at 5 means the body starts at 102.
      if (auto end = find_header_end(tail)) head_end = from + *end;
    }
    if (!head_end && response.size() >= kHeadLimit) {
      too_big = "HTTP: заголовок ответа длиннее " + std::to_string(kHeadLimit) + " байт";
      break;
    }
    if (head_end && response.size() - *head_end > body_limit) {
      too_big = "HTTP: тело ответа длиннее " + std::to_string(body_limit) + " байт";
      break;
    }
  }

  // The status is checked before the size, so a long error page is reported by its status line and
  // not by its length.
  if (auto refused = status_refusal(response)) co_return std::unexpected(std::move(*refused));
  if (too_big) co_return std::unexpected(std::move(*too_big));
  // The stream ended before the blank line, so there is no telling where a body would start.
  if (!head_end) co_return std::unexpected(std::string("HTTP: нет границы заголовков/тела"));
  std::vector<std::uint8_t> body(response.begin() + static_cast<std::ptrdiff_t>(*head_end), response.end());
  co_return body;
}

// Copies valid sequences and puts U+FFFD in place of broken ones: 41 FF 42 becomes "A", the mark,
// "B". The output is valid UTF-8, which the trimming relies on when it decodes code points.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b0 = bytes[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    // Number of continuation bytes the lead byte calls for.
    int need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // The second byte's range is narrowed where the general one would admit bad values: after E0
      // and F0 overlong forms, after ED the surrogates, after F4 values above U+10FFFF.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence, so each is
      // replaced on its own.
      out.append(kReplacement);
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced as one.
    std::size_t j = i + 1;
    int have = 0;
    while (have < need && j < n) {
      const std::uint8_t b = bytes[j];
      const bool ok = have == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++have;
      ++j;
    }
    if (have == need) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
    } else {
      out.append(kReplacement);
    }
    // The byte that broke the sequence is read again as a new start: E2 82 41 gives one mark and
    // then "A". `j` is at least i + 1, so the loop advances each time.
    i = j;
  }
  return out;
}

// Trims whole code points from both ends. The result is a view into `text` and is valid only as
// long as the text behind it; input made up of spaces gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_space(decode_at(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Back to the lead byte of the last code point.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t next = lead;
    if (!is_unicode_space(decode_at(text, next))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

asio::awaitable<std::expected<std::string, std::string>> fetch_update_text(UpdateSettings settings, std::string path) {
  auto body = co_await update_http_get(std::move(settings), std::move(path), kManifestLimit);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return utf8_lossy(*body);
}

// Each dot ends a part, so the list has at least one element: "1.2.3" gives 1, 2, 3, "1..2" gives
// 1, 0, 2 and an empty text gives a single 0.
std::vector<std::int64_t> parse_version_parts(std::string_view text) {
  std::vector<std::int64_t> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(part_value(trim_unicode_space(text.substr(0, dot))));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parse_version_parts(cut_at_dash(a));
  const auto pb = parse_version_parts(cut_at_dash(b));
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // Missing parts count as 0, so "1.4" equals "1.4.0". Parts compare as numbers, which puts
    // "1.10" above "1.9".
    const std::int64_t x = i < pa.size() ? pa[i] : 0;
    const std::int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

// The fields are written in a fixed order and are present in each status, the error included when
// it is empty. Free text goes through append_json_string, so quotes in a server's reply cannot
// break the JSON.
std::string update_status_json(const UpdateStatus& status) {
  std::string out = "{\"available\":";
  out += status.available ? "true" : "false";
  out += ",\"current\":";
  protocol::append_json_string(out, status.current);
  out += ",\"server_version\":";
  protocol::append_json_string(out, status.server_version);
  out += ",\"server_date\":";
  protocol::append_json_string(out, status.server_date);
  out += ",\"error\":";
  protocol::append_json_string(out, status.error);
  out += '}';
  return out;
}

// The first line is the version and the second the date; further lines are ignored, and a missing
// second line leaves the date empty.
UpdateStatus status_from_manifest(std::string_view manifest, std::string_view current) {
  // Lines end at LF; a CR before it would go with the trimming anyway.
  std::string_view lines[2];
  std::string_view rest = manifest;
  for (auto& line : lines) {
    if (rest.empty()) break;
    const auto lf = rest.find('\n');
    line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  UpdateStatus status;
  status.current = std::string(current);
  const std::string_view version = trim_unicode_space(lines[0]);
  status.server_date = std::string(trim_unicode_space(lines[1]));
  if (version.empty()) {
    status.error = std::string(kEmptyManifestText);
    return status;
  }
  status.server_version = std::string(version);
  // Strictly greater: the same version or an older one on the server is not offered.
  status.available = compare_versions(version, current) == std::strong_ordering::greater;
  return status;
}

asio::awaitable<UpdateStatus> check_update_status(UpdateSettings settings) {
  // Both strings are copied out first because `settings` is moved into the fetch, and `current` is
  // still needed for either outcome.
  std::string current = settings.current_version;
  std::string path = settings.manifest_path;
  auto text = co_await fetch_update_text(std::move(settings), std::move(path));
  if (!text) {
    // A failed fetch is not passed on as an error result: it becomes a status with the error text
    // and the current version filled in.
    UpdateStatus failed;
    failed.current = std::move(current);
    failed.error = std::move(text.error());
    co_return failed;
  }
  co_return status_from_manifest(*text, current);
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> download_verified_update(
    UpdateSettings settings, crypto::PublicKey pinned) {
  std::string binary_path = settings.binary_path;
  std::string signature_path = settings.signature_path;
  // The settings serve two downloads: the first gets a copy, the second takes the original.
  UpdateSettings for_binary = settings;  // C1: named first
  auto binary = co_await update_http_get(std::move(for_binary), std::move(binary_path), kBinaryLimit);
  if (!binary) co_return std::unexpected(std::move(binary.error()));
  // A body that is too small is refused before the signature is requested.
  if (binary->size() < kMinBinarySize) {
    co_return std::unexpected("подозрительно малый бинарь: " + std::to_string(binary->size()) +
                              " байт — отказ установки");
  }
  auto signature_bytes = co_await update_http_get(std::move(settings), std::move(signature_path), kSignatureLimit);
  if (!signature_bytes) co_return std::unexpected(std::move(signature_bytes.error()));
  auto signature = crypto::signature_from_bytes(*signature_bytes);
  // Bytes that do not form a signature get their own text, apart from a well-formed signature that
  // does not match.
  if (!signature) co_return std::unexpected("битая подпись обновления: " + signature.error().debug());
  // The check covers exactly the bytes returned below; anything that changes the binary must not
  // come between the two.
  if (!crypto::verify_signature(pinned, *binary, *signature)) {
    co_return std::unexpected(std::string("ГОСТ-подпись обновления НЕ прошла проверку — установка отклонена"));
  }
  co_return std::move(*binary);
}

}  // namespace korvenna::client_core
