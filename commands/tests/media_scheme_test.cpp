// Reading media URIs and building the scheme's answers.
#include "korvenna/commands/media_scheme.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvenna::commands {
namespace {

// Covers both ends of a media request: reading the container id and the reference from the URI's
// query, and building the status, headers and body that go back. Unusable input raises no error
// while reading; a bad id is simply absent, and bad UTF-8 in a reference turns into replacement
// characters. The tests are tables run in a loop, with a trace naming the row that failed. No test
// depends on another or on their order.
constexpr std::optional<std::int64_t> kNoId = std::nullopt;
// An absent reference differs from an empty one: "c=5&r" has no '=' and gives this value, "c=5&r="
// gives "".
const std::optional<std::string> kNoRef = std::nullopt;
// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

// The view carries its length, so NUL bytes inside a std::string survive. A bare literal is
// measured up to its first NUL, which is why bodies containing one are built as std::string with a
// length.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(MediaRequestParamsTest, QueryKeysAndContainerIds) {
  struct Case {
    const char* uri;
    std::optional<std::int64_t> container;
    std::optional<std::string> reference;
  };
  // Both ends of the signed 64-bit range are accepted and the next number beyond each is not:
  // 9223372036854775807 reads, 9223372036854775808 gives no id. Leading zeros do not count towards
  // overflow, so a limit on the number of digits would be wrong.
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      // Order of the pairs does not matter; the path is never looked at.
      {"media://localhost/m?c=5&r=abc", 5, "abc"},
      {"media://localhost/m?r=abc&c=5", 5, "abc"},
      {"media://localhost/anything/else?c=5&r=abc", 5, "abc"},
      {"?c=5&r=abc", 5, "abc"},
      // No query at all, or only one of the keys.
      {"media://localhost/m", kNoId, kNoRef},
      {"media://localhost/m?", kNoId, kNoRef},
      {"media://localhost/m?r=abc", kNoId, "abc"},
      {"media://localhost/m?c=5", 5, kNoRef},
      // The query starts after the first '?'; later ones belong to the values.
      {"media://localhost/m?c=5&r=a?b", 5, "a?b"},
      {"media://localhost/m??c=5&r=x", kNoId, "x"},
      // Container ids: decimal, signed 64-bit, one optional sign, nothing else.
      {"m?c=&r=x", kNoId, "x"},
      {"m?c=-&r=x", kNoId, "x"},
      {"m?c=%2B&r=x", kNoId, "x"},
      {"m?c=12a&r=x", kNoId, "x"},
      {"m?c=%205&r=x", kNoId, "x"},
      {"m?c=5%20&r=x", kNoId, "x"},
      {"m?c=--5&r=x", kNoId, "x"},
      {"m?c=%2B-5&r=x", kNoId, "x"},
      {"m?c=0x10&r=x", kNoId, "x"},
      {"m?c=%EF%BC%95&r=x", kNoId, "x"},  // a full-width digit five
      {"m?c=9223372036854775807&r=x", max, "x"},
      {"m?c=9223372036854775808&r=x", kNoId, "x"},
      {"m?c=-9223372036854775808&r=x", min, "x"},
      {"m?c=-9223372036854775809&r=x", kNoId, "x"},
      {"m?c=18446744073709551616&r=x", kNoId, "x"},
      {"m?c=99999999999999999999999&r=x", kNoId, "x"},
      {"m?c=007&r=x", 7, "x"},
      {"m?c=-0&r=x", 0, "x"},
      {"m?c=0000000000000000000000009223372036854775807&r=x", max, "x"},
      // A plain '+' is a blank by the time the number is read; written as %2B it is a sign.
      {"m?c=+5&r=x", kNoId, "x"},
      {"m?c=%2B5&r=x", 5, "x"},
      {"m?c=%2b5&r=x", 5, "x"},
      {"m?c=%2D5&r=x", -5, "x"},
      // The first pair with the key wins, even when its value is unusable.
      {"m?c=5&c=6&r=x", 5, "x"},
      {"m?c=x&c=6&r=x", kNoId, "x"},
      {"m?c=5&r=first&r=second", 5, "first"},
      // Keys: one byte, case-sensitive, never decoded; pieces without '=' never match.
      {"m?C=5&r=x", kNoId, "x"},
      {"m?cc=5&r=x", kNoId, "x"},
      {"m?%63=5&r=x", kNoId, "x"},
      {"m?c&c=5&r=x", 5, "x"},
      {"m?=5&r=x", kNoId, "x"},
      {"m?&&c=5&r=x", 5, "x"},
      {"m?c=5&r", 5, kNoRef},
      {"m?c=5&r=", 5, ""},
      {"m?c=5&r=&", 5, ""},
      // Reference decoding: '+' is a blank, %XX a byte in any case mix, any other '%' literal.
      {"m?c=5&r=a%2Fb%20c+d", 5, "a/b c d"},
      {"m?c=5&r=a=b", 5, "a=b"},
      {"m?c=5&r=%zz", 5, "%zz"},
      {"m?c=5&r=50%", 5, "50%"},
      {"m?c=5&r=5%2", 5, "5%2"},
      {"m?c=5&r=%%41", 5, "%A"},
      {"m?c=5&r=%4g", 5, "%4g"},
      {"m?c=5&r=%2B%2b+", 5, "++ "},
      {"m?c=5&r=%25%32%42", 5, "%2B"},  // decoded once only
      {"m?c=5&r=%D0%BA%D0%BE%D1%82", 5, "кот"},
      {"m?c=5&r=кот", 5, "кот"},
      {"m?c=5&r=a%00b", 5, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // Adds the URI to the message of a failing check, since the values alone would not tell which
    // row it was.
    SCOPED_TRACE(c.uri);
    const MediaRequestParams params = media_request_params(c.uri);
    EXPECT_EQ(params.container, c.container);
    EXPECT_EQ(params.reference, c.reference);
  }
}

TEST(MediaRequestParamsTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    const char* encoded;
    std::string text;
  };
  const std::string f = kFffd;
  // One replacement stands for the longest start of a valid sequence, not for each byte: E2 82
  // could still become a character, so the two bytes give one. E0 80 AF gives three, because 80
  // may not follow E0, which leaves E0, 80 and AF each on its own. The same holds for ED A0 80, as
  // only 80 to 9F may follow ED.
  const Case cases[] = {
      {"cut-off three-byte sequence", "%E2%82", f},
      {"cut-off sequence before a letter", "%E2%82z", f + "z"},
      {"cut-off four-byte sequence", "%F0%9F%98", f},
      {"two cut-off sequences in a row", "%E2%82%E2%82", f + f},
      {"whole sequence kept", "%E2%82%AC", "€"},
      {"lone continuation bytes", "%80%BF", f + f},
      {"bytes that start nothing", "%C0%C1%F5%FF", f + f + f + f},
      {"overlong two-byte form", "%C0%AF", f + f},
      {"overlong three-byte form", "%E0%80%AF", f + f + f},
      {"smallest three-byte form", "%E0%A0%80", "\xE0\xA0\x80"},
      {"UTF-16 surrogate", "%ED%A0%80", f + f + f},
      {"last code point before the surrogates", "%ED%9F%BF", "\xED\x9F\xBF"},
      {"overlong four-byte form", "%F0%80%80%80", f + f + f + f},
      {"largest code point", "%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF"},
      {"above U+10FFFF", "%F4%90%80%80", f + f + f + f},
      {"lead byte followed by ASCII", "%C3A", f + "A"},
      {"lead byte at the end", "ok%C3", "ok" + f},
      {"Latin-1 text", "caf%E9", "caf" + f},
      {"four-byte start cut by a new lead", "%F1%80%80%E2%82%AC", f + "€"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through query_param directly; the pair with the key c in front has to be passed over to
    // find r.
    EXPECT_EQ(query_param(std::string("c=5&r=") + c.encoded, 'r'), c.text);
  }
}

TEST(MediaContentTypeTest, SniffsTheFourKnownSignatures) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view type;
  };
  // WebP needs twelve bytes, "RIFF", four bytes of size and "WEBP", so eleven fall back to the
  // general type. The size itself is not checked: 0 passes, and so does 16 with only eight bytes
  // behind it. The other three signatures are four bytes at the very start. JPEG is not among the
  // known ones and gets the general type too.
  const Case cases[] = {
      {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"WebP header alone", std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {"WAVE sound", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "application/octet-stream"},
      {"RIFF of eleven bytes", std::string("RIFF\0\0\0\0WEB", 11), "application/octet-stream"},
      {"RIFF alone", "RIFF", "application/octet-stream"},
      {"Ogg signature alone", "OggS", "audio/ogg"},
      {"Ogg page", std::string("OggS\0\x02", 6), "audio/ogg"},
      {"PNG", "\x89PNG\r\n\x1A\n", "image/png"},
      {"PNG signature alone", "\x89PNG", "image/png"},
      {"WebM", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9), "video/webm"},
      {"JPEG", "\xFF\xD8\xFF\xE0", "application/octet-stream"},
      {"empty body", "", "application/octet-stream"},
      {"three bytes of a signature", "Ogg", "application/octet-stream"},
      {"signature not at the start", " OggS", "application/octet-stream"},
      {"case matters", "oggs", "application/octet-stream"},
      {"WEBP at the start", "WEBPRIFFWEBP", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = bytes_of(c.body);
    EXPECT_EQ(media_content_type(body), c.type);
  }
}

TEST(MediaAnswerTest, SuccessCarriesTheBytesTheTypeAndCachingHeaders) {
  const auto png = bytes_of("\x89PNG\r\n\x1A\n rest of the picture");
  const MediaAnswer answer = media_ok_response(png);
  EXPECT_EQ(answer.status, 200);
  // Compared as a list, so the order of the headers counts as well as their text. A success may be
  // cached for 31536000 seconds, which is 365 days, and "immutable" tells the browser not to ask
  // again meanwhile; a reference must therefore keep naming the same bytes.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "image/png"},
      {"Cache-Control", "public, max-age=31536000, immutable"},
      {"Access-Control-Allow-Origin", "*"},
  };
  EXPECT_EQ(answer.headers, headers);
  EXPECT_EQ(answer.body, png);

  // An empty body is still a success with status 200; with no signature to find, it takes the
  // general type.
  const MediaAnswer empty = media_ok_response({});
  EXPECT_EQ(empty.status, 200);
  // Stops the test here when there are no headers, because the next line reads element 0.
  ASSERT_FALSE(empty.headers.empty());
  EXPECT_EQ(empty.headers[0].second, "application/octet-stream");
  EXPECT_TRUE(empty.body.empty());
}

TEST(MediaAnswerTest, FailuresHaveNoTypeNoBodyAndAreNotStored) {
  for (const std::uint16_t status : {std::uint16_t{404}, std::uint16_t{503}}) {
    SCOPED_TRACE(status);
    const MediaAnswer answer = media_error_response(status);
    EXPECT_EQ(answer.status, status);
    // "no-store" lets a later request for the same URI reach the handler again, where a cached
    // failure would hide a medium that has become available. The origin header is on failures too,
    // so a page from another origin can still read the status.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
    };
    EXPECT_EQ(answer.headers, headers);
    EXPECT_TRUE(answer.body.empty());
  }
}

TEST(MediaAnswerTest, DownloadFailuresMapToNotFoundOrUnavailable) {
  struct Case {
    MediaFetchError error;
    std::uint16_t status;
  };
  // Server and Protocol errors give 404; Transport, Closed and Timeout give 503, the status for a
  // service that is unavailable for now. Nothing here notices a new MediaFetchError value, so it
  // needs its own row.
  const Case cases[] = {
      {MediaFetchError::Server, 404}, {MediaFetchError::Protocol, 404}, {MediaFetchError::Transport, 503},
      {MediaFetchError::Closed, 503}, {MediaFetchError::Timeout, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(media_error_status(c.error), c.status);
  }
}

}  // namespace
}  // namespace korvenna::commands
