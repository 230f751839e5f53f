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

struct HeaderCase {
  std::string what;
  std::string header;
  std::optional<std::string> name;
};

TEST(FileNameHeader, DecodesWhatThePageWrites) {
  const std::optional<std::string> none;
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
      {"an emoji sequence with a joiner", "%F0%9F%91%A8%E2%80%8D%F0%9F%92%BB.txt", "👨‍💻.txt"},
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
  };
  for (const auto& c : cases) {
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
    for (const char c : header) ASSERT_TRUE(c > 0x20 && c < 0x7F) << name << ": the header is not plain ASCII";
    EXPECT_EQ(decode_file_name_header(header), name) << header;
  }
}

}  // namespace
}  // namespace korvenna::commands
