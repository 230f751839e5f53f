// What the page keeps outside its own web process: a small store of texts in the program's memory,
// which the page writes as they change (its drafts, the composer's uploads, the open chat, its
// sends without an answer) and reads when it starts, so that a page loaded anew after its web
// process ended finds them again. Nothing of it is written to disk; it ends with the program.
//
//   keep_page_state {"key": text, "value": text or null}   null (null forgets the key)
//   page_state {}                                          {key: value, ...}, in key order
//
// The texts are the page's, opaque here, except for one convention the program reads: an entry
// whose key begins with "unsent:" holds content the page has not seen arrive (a send running or
// without an answer), which the quit asks about (PageState::holds_unsent).
//
// A key is 1 to 256 bytes; all keys and values together hold at most max_bytes. A write that would
// go beyond is refused, and the entry keeps what it held. The commands run on the dispatching
// thread; the store may be read from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/commands/invoke.hpp"

namespace korvenna::commands {

class PageState {
 public:
  static constexpr std::size_t max_key_bytes = 256;
  static constexpr std::size_t max_bytes = std::size_t{32} << 20;
  static constexpr std::string_view unsent_prefix = "unsent:";

  // Sets (a value) or forgets (none) the key; the refusal's text when the key or the size is out
  // of bounds.
  [[nodiscard]] std::optional<std::string> keep(std::string_view key, std::optional<std::string> value);
  // Every entry as one JSON object.
  [[nodiscard]] std::string json() const;
  [[nodiscard]] bool holds_unsent() const;
  [[nodiscard]] std::size_t bytes() const;

  // The entries as bytes for a new start of the program (korvenna/desktop/restart.hpp): each key
  // and value as its length (8 decimal digits) and its bytes. restore() takes them in place of what
  // the store holds; a text not written so (or beyond the bounds) changes nothing and answers false.
  [[nodiscard]] std::string snapshot() const;
  bool restore(std::string_view bytes);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::size_t bytes_ = 0;
};

void register_page_state_commands(CommandTable& table, std::shared_ptr<PageState> state);

}  // namespace korvenna::commands
