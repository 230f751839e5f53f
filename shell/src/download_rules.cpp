/*
 * Chooses the download folder and turns a suggested name into one usable as a single path
 * component. The name is first cleaned by download_base_name, then numbered_download_name adds the
 * attempt number and cuts it to the length limit. Nothing here touches the disk, so trying
 * successive attempts is up to the caller.
 */
#include "korvenna/shell/download_rules.hpp"

#include <cstdint>

#include "korvenna/commands/text_bytes.hpp"

namespace korvenna::shell {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kExtensionMax = 16;

bool absolute(std::optional<std::string_view> path) {
  return path && !path->empty() && path->front() == '/';
}

std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The length of the longest prefix of `text` (well-formed UTF-8) of at most `limit` bytes that
// ends at a character boundary.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[n] is the first byte left out; while it is a continuation byte the cut would split a
  // character. For bytes 61 D0 B9 and limit 2, B9 moves the cut back to 1.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string download_folder(std::optional<std::string_view> environment, std::optional<std::string_view> user_dirs,
                            std::string_view home) {
  if (absolute(environment)) return without_trailing_slashes(*environment);
  if (absolute(user_dirs)) return without_trailing_slashes(*user_dirs);
  // An empty home becomes the root, whose slash is kept, hence the test below: "" gives
  // "/Downloads", "/home/u/" gives "/home/u/Downloads".
  std::string folder = without_trailing_slashes(home.empty() ? std::string_view("/") : home);
  if (folder.back() != '/') folder.push_back('/');
  folder.append("Downloads");
  return folder;
}

std::string download_base_name(std::string_view suggested) {
  const std::size_t cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);

  std::string clean;
  for (std::size_t at = 0; at < suggested.size();) {
    const auto d = commands::utf8_step(suggested, at);
    if (!d.code) {
      clean.append(kReplacement);
    } else if (!commands::control_character(*d.code) && !commands::hidden_format_character(*d.code)) {
      clean.append(suggested.substr(at, d.length));
    }
    at += d.length;
  }

  // Trimmed after the filtering, so a dropped character in front of a dot cannot keep the name
  // hidden. A name of dots alone ends up empty and takes the fallback.
  std::string_view name = clean;
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) return std::string(download_fallback_name);
  return std::string(name);
}

std::string numbered_download_name(std::string_view base_name, unsigned attempt) {
  std::string_view stem = base_name;
  std::string_view extension;
  const std::size_t dot = base_name.rfind('.');
  // The length includes the dot, and a dot in first place starts no extension. "a.tar.gz" at
  // attempt 2 becomes "a.tar (2).gz".
  if (dot != std::string_view::npos && dot > 0 && base_name.size() - dot <= kExtensionMax) {
    stem = base_name.substr(0, dot);
    extension = base_name.substr(dot);
  }
  const std::string suffix = attempt == 0 ? std::string() : " (" + std::to_string(attempt) + ")";
  // Unsigned: download_name_max must not be below suffix plus extension, at most 13 + 16 bytes
  // with a 32-bit attempt, or this wraps.
  const std::size_t room = download_name_max - suffix.size() - extension.size();
  std::string name(stem.substr(0, boundary_at_most(stem, room)));
  name.append(suffix);
  name.append(extension);
  return name;
}

}  // namespace korvenna::shell
