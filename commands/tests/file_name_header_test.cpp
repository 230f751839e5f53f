// The upload's file name as the page writes it into "x-filename": percent-encoded UTF-8, decoded
// by the command; what does not decode to a usable name is no name.
#include "korvenna/commands/file_name_header.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvenna::commands {
namespace {

// Checks decode_file_name_header from three sides: a table of fixed headers, a round trip through
// an encoder that writes as the page does, and a list of hidden characters that must not survive
// in a name. An empty optional stands for a header that gives no name, and it is kept apart from a
// name with text in it. The round trip and the hidden-character test build their headers with
// encoded_as_the_page_does, so a mistake there shows up as a decoding failure. The tests change no
// shared state and can run in any order.
struct HeaderCase {
  std::string what;
  std::string header;
  std::optional<std::string> name;
};

TEST(FileNameHeader, DecodesWhatThePageWrites) {
  const std::optional<std::string> none;
  // Decoding is strict and happens once: "100%25.txt" gives "100%.txt", while a '%' without two
  // hexadecimal digits after it refuses the whole name instead of staying literal. Characters
  // outside ASCII must arrive as escapes, so the raw bytes of "отчёт.pdf" are refused although
  // their escaped form is accepted.
  const std::vector<HeaderCase> cases = {
      {"ASCII as it is", "report-2026.pdf", "report-2026.pdf"},
      {"ASCII with an encoded blank", "my%20file.txt", "my file.txt"},
      {"a literal blank", "my file.txt", "my file.txt"},
      {"a plus stays a plus", "a+b.txt", "a+b.txt"},
      {"an escape of a plain letter", "%41.txt", "A.txt"},
      {"Cyrillic", "%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20%D0%BA%D0%B2%D0%B0%D1%80%D1%82%D0%B0%D0%BB.pdf",
       "Отчёт за квартал.pdf"},
      {"lower-case hexadecimal digits", "%d0%be%d1%82.txt", "от.txt"},
      {"an emoji (four bytes)", "%F0%9F%98%80.png", "😀.png"},
      // The joiner is one of the zero-width characters a name loses; the emoji stay.
      {"an emoji sequence with a joiner", "%F0%9F%91%A8%E2%80%8D%F0%9F%92%BB.txt", "👨💻.txt"},
      {"the largest code point", "%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF"},
      {"'%' itself", "100%25.txt", "100%.txt"},
      {"a slash is the server's to keep; saving makes it safe", "a%2Fb.txt", "a/b.txt"},
      {"empty", "", none},
      {"'%' not encoded", "100%.txt", none},
      {"'%' at the end", "a%", none},
      {"'%' with one digit", "a%2", none},
      {"'%' with a letter that is not hexadecimal", "%G0.txt", none},
      {"'%' before '%'", "%%41", none},
      {"a truncated sequence", "%D0.txt", none},
      {"a lone continuation byte", "%80.txt", none},
      {"an overlong form", "%C0%AF.txt", none},
      {"a surrogate", "%ED%A0%80.txt", none},
      {"above U+10FFFF", "%F4%90%80%80", none},
      {"a byte never in UTF-8", "%FF.txt", none},
      {"a line feed", "a%0Ab.txt", none},
      {"a tab", "a%09b.txt", none},
      {"NUL", "a%00.txt", none},
      {"DEL", "a%7F.txt", none},
      {"a C1 control (NEL)", "a%C2%85.txt", none},
      {"a literal tab", "a\tb.txt", none},
      {"literal UTF-8 bytes", "отчёт.pdf", none},
      {"a literal control byte", "a\x01.txt", none},
      {"blanks alone", "%20%20%20", none},
      {"literal blanks alone", "   ", none},
      {"an ideographic space alone", "%E3%80%80", none},
      {"blanks around a letter stay", "%20a%20", " a "},
  };
  for (const auto& c : cases) {
    // Two optionals are compared, so a decoder that returned an empty string for the empty header
    // would fail here; only nullopt matches `none`.
    EXPECT_EQ(decode_file_name_header(c.header), c.name) << c.what << ": " << c.header;
  }
}

// The page's side, as encodeURIComponent writes it: every byte of the UTF-8 form as %XX except
// the ASCII letters and digits and - _ . ! ~ * ' ( ).
std::string encoded_as_the_page_does(const std::string& name) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    // char may be signed, and a byte such as 0xD0 would then be negative and index kHex out of
    // bounds after the shift. As unsigned, "ж" (D0 B6) becomes "%D0%B6": 0xD0 >> 4 is 13, giving
    // 'D', and 0xD0 & 0x0F is 0, giving '0'.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || kKept.find(c) != kKept.npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0F]);
    }
  }
  return out;
}

TEST(FileNameHeader, EveryUsableNameComesBackAsItWasWritten) {
  std::string long_name;
  // Each "ж" takes two bytes, so the name is 404 bytes long with its extension and its header 1204
  // characters: 400 escapes of three and ".txt" as it is.
  for (int i = 0; i < 200; ++i) long_name += "ж";
  long_name += ".txt";
  const std::vector<std::string> names = {
      "a.txt",
      "Отчёт за квартал.pdf",
      "программа.exe",
      "Отчёт за март.txt",
      "100% готово (v2).docx",
      "смесь mix 😀.png",
      "#1 & 2 = 3; ok?.bin",
      "日本語.txt",
      long_name,
  };
  for (const auto& name : names) {
    const std::string header = encoded_as_the_page_does(name);
    // Holds for either signedness of char: a byte from 0x80 up is negative and fails the first
    // comparison, or is large and fails the second. A blank fails too, since the encoder must
    // write it as %20.
    for (const char c : header) ASSERT_TRUE(c > 0x20 && c < 0x7F) << name << ": the header is not plain ASCII";
    EXPECT_EQ(decode_file_name_header(header), name) << header;
  }
}

// Each character that shows nothing of its own and changes how a name reads.
struct Hidden {
  const char* what;
  std::string utf8;
};
const std::vector<Hidden>& hidden_characters() {
  static const std::vector<Hidden> all = {
      {"U+061C arabic letter mark", "\u061C"},
      {"U+200E left-to-right mark", "\u200E"},
      {"U+200F right-to-left mark", "\u200F"},
      {"U+202A left-to-right embedding", "\u202A"},
      {"U+202B right-to-left embedding", "\u202B"},
      {"U+202C pop directional formatting", "\u202C"},
      {"U+202D left-to-right override", "\u202D"},
      {"U+202E right-to-left override", "\u202E"},
      {"U+2066 left-to-right isolate", "\u2066"},
      {"U+2067 right-to-left isolate", "\u2067"},
      {"U+2068 first strong isolate", "\u2068"},
      {"U+2069 pop directional isolate", "\u2069"},
      {"U+200B zero-width space", "\u200B"},
      {"U+200C zero-width non-joiner", "\u200C"},
      {"U+200D zero-width joiner", "\u200D"},
      {"U+2060 word joiner", "\u2060"},
      {"U+2062 invisible times", "\u2062"},
      {"U+FEFF zero-width no-break space", "\uFEFF"},
      {"U+00AD soft hyphen", "\u00AD"},
      {"U+180E mongolian vowel separator", "\u180E"},
      {"U+E0065 tag latin small letter e", "\U000E0065"},
      {"U+E007F cancel tag", "\U000E007F"},
  };
  return all;
}

TEST(FileNameHeader, NoNameCanPassForAnother) {
  for (const auto& h : hidden_characters()) {
    const std::string c = h.utf8;
    // `kept` is what remains once the character is taken out. In "with blanks alone" two blanks
    // remain, which is no name, so the test for blanks has to judge the text without its hidden
    // characters; judged before the removal, the name would pass.
    const struct {
      std::string where;
      std::string name;
      std::optional<std::string> kept;
    } cases[] = {
        {"alone", c, std::nullopt},
        {"three alone", c + c + c, std::nullopt},
        {"with blanks alone", " " + c + " ", std::nullopt},
        {"at the start", c + "счёт.pdf", "счёт.pdf"},
        {"before the extension", "счёт" + c + ".pdf", "счёт.pdf"},
        {"after the dot", "счёт." + c + "pdf", "счёт.pdf"},
        {"at the end", "счёт.pdf" + c, "счёт.pdf"},
    };
    for (const auto& k : cases) {
      EXPECT_EQ(decode_file_name_header(encoded_as_the_page_does(k.name)), k.kept) << h.what << ", " << k.where;
    }
  }
  // A document that would show as "счётexe.pdf", and the isolates' way of doing the same.
  EXPECT_EQ(decode_file_name_header(encoded_as_the_page_does("счёт\u202Efdp.exe")), "счётfdp.exe");
  // Four marks go from one name, and the letters keep their stored order: "exe." and then "pdf".
  EXPECT_EQ(decode_file_name_header(encoded_as_the_page_does("\u2067exe.\u2069\u2066pdf\u2069")), "exe.pdf");
  // Their neighbours are ordinary text.
  for (const std::string kept : {"\u200A", "\u2010", "\u2070", "\u00A0", "\uFE0F"}) {
    // These catch a filter with ranges drawn too wide: U+200A comes right before the zero-width
    // space U+200B, and U+2070 follows directly after U+206F.
    EXPECT_EQ(decode_file_name_header(encoded_as_the_page_does("a" + kept + ".txt")), "a" + kept + ".txt") << kept;
  }
}

}  // namespace
}  // namespace korvenna::commands
