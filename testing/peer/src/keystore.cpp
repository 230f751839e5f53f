/*
 * Loads the long-term key from a state folder or makes one on first use, keeping each half as hex
 * in its own file. The private file decides: if present, its key is used; if absent, a new key is
 * generated and saved. The public file is then rewritten from the result on each successful load.
 */
#include "korvenna/peer/keystore.hpp"

#include <sys/stat.h>

#include "state_files.hpp"

namespace korvenna::peer {
namespace {

std::string trim(std::string s) {
  auto ws = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && ws(s[start])) ++start;
  return s.substr(start);
}

}  // namespace

std::expected<LoadedKey, std::string> load_or_create_static_key(const std::filesystem::path& dir,
                                                                const gost::RandomSource& random) {
  std::error_code ec;
  // True only when a folder was created, which limits the chmod below to new folders.
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the state folder " + dir.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(dir.string() + " is not a folder");
  if (made) ::chmod(dir.c_str(), 0700);  // a folder the user already had keeps its mode

  const std::filesystem::path private_path = dir / kPrivateKeyFile;
  auto text = detail::read_whole_file(private_path, 4096, "a key file");
  if (!text) return std::unexpected(text.error());

  LoadedKey loaded;
  // A missing file is a different outcome from a read error, so an unreadable key is reported and
  // not replaced by a new one.
  if (text->has_value()) {
    std::string hex = trim(**text);
    wipe(std::span(reinterpret_cast<std::uint8_t*>((**text).data()), (**text).size()));
    auto d = from_hex(hex);
    wipe(std::span(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    // 64 digits give 32 bytes. A damaged file ends the call and stays in place.
    if (!d || d->size() != 32) {
      return std::unexpected(private_path.string() + " does not hold 64 hexadecimal digits");
    }
    auto key = static_key_from_private(*d);
    wipe(*d);
    if (!key) return std::unexpected(private_path.string() + ": " + key.error());
    loaded.key = std::move(*key);
  } else {
    loaded.key = generate_static_key(random);
    std::string hex = to_hex(loaded.key.d) + "\n";
    auto written = detail::write_file_atomically(private_path, hex, 0600);
    wipe(std::span(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    if (!written) return std::unexpected(written.error());
    loaded.created = true;
  }
  // A failure here leaves the private file as it is, so the next call loads that same key.
  auto pub = detail::write_file_atomically(dir / kPublicKeyFile, to_hex(loaded.key.pub) + "\n", 0644);
  if (!pub) return std::unexpected(pub.error());
  return loaded;
}

}  // namespace korvenna::peer
