/*
 * Holds the page's key-value strings in memory under one mutex and within a byte limit. The
 * contents go out as a JSON object for the page or as a length-prefixed snapshot that restore can
 * read back. keep checks each change against the running total in bytes_, and two commands give
 * the page access to keep and json.
 */
#include "korvenna/commands/page_state.hpp"

#include <charconv>
#include <utility>

#include "command_support.hpp"
#include "korvenna/commands/args.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::commands {

// Returns the refusal text, or nullopt on success. An absent value deletes the key, and deleting a
// key that is not there succeeds too.
std::optional<std::string> PageState::keep(std::string_view key, std::optional<std::string> value) {
  if (key.empty() || key.size() > max_key_bytes) {
    return "ключ хранилища страницы должен быть от 1 до " + std::to_string(max_key_bytes) + " байт";
  }
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  const std::size_t before = found == entries_.end() ? 0 : found->first.size() + found->second.size();
  if (!value) {
    if (found != entries_.end()) entries_.erase(found);
    bytes_ -= before;
    return std::nullopt;
  }
  const std::size_t after = key.size() + value->size();
  // Only the difference is charged: with 100 bytes held, replacing a 30-byte entry by a 50-byte
  // one gives 120. A refusal leaves the old entry in place.
  if (bytes_ - before + after > max_bytes) {
    return "хранилище страницы переполнено: " + std::to_string(bytes_ - before + after) + " байт из " +
           std::to_string(max_bytes);
  }
  if (found == entries_.end()) {
    entries_.emplace(std::string(key), std::move(*value));
  } else {
    found->second = std::move(*value);
  }
  bytes_ = bytes_ - before + after;
  return std::nullopt;
}

std::string PageState::json() const {
  std::lock_guard lock(mutex_);
  std::string out;
  out.reserve(bytes_ + 16 * entries_.size() + 2);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : entries_) {
    if (!first) out += ',';
    first = false;
    protocol::append_json_string(out, key);
    out += ':';
    protocol::append_json_string(out, value);
  }
  out += '}';
  return out;
}

bool PageState::holds_unsent() const {
  std::lock_guard lock(mutex_);
  // Keys are ordered, so those with the prefix stand together from this position on, and looking
  // at one entry is enough.
  const auto next = entries_.lower_bound(unsent_prefix);
  return next != entries_.end() && next->first.starts_with(unsent_prefix);
}

namespace {

constexpr std::size_t length_digits = 8;

// Writes the size as eight zero-padded digits and then the bytes: "key" becomes "00000003key". The
// size must fit in eight digits, or the padding count would wrap.
void append_field(std::string& out, std::string_view field) {
  const std::string digits = std::to_string(field.size());
  out.append(length_digits - digits.size(), '0').append(digits).append(field);
}

std::optional<std::string_view> take_field(std::string_view& rest) {
  if (rest.size() < length_digits) return std::nullopt;
  std::size_t size = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + length_digits, size);
  // All eight characters must be digits, so "0000003x" is refused. The header is subtracted from
  // what is left, not added to size, so a huge size cannot overflow the test.
  if (parsed.ec != std::errc() || parsed.ptr != rest.data() + length_digits || rest.size() - length_digits < size) {
    return std::nullopt;
  }
  const std::string_view field = rest.substr(length_digits, size);
  rest.remove_prefix(length_digits + size);
  return field;
}

}  // namespace

std::string PageState::snapshot() const {
  std::lock_guard lock(mutex_);
  std::string out;
  out.reserve(bytes_ + 2 * length_digits * entries_.size());
  for (const auto& [key, value] : entries_) {
    append_field(out, key);
    append_field(out, value);
  }
  return out;
}

// Parses into a local map and replaces the entries only at the end, so a malformed or oversized
// snapshot changes nothing. Empty input is valid and clears the store.
bool PageState::restore(std::string_view bytes) {
  std::map<std::string, std::string, std::less<>> read;
  std::size_t total = 0;
  for (std::string_view rest = bytes; !rest.empty();) {
    const auto key = take_field(rest);
    const auto value = key ? take_field(rest) : std::nullopt;
    // value is empty when the key could not be read either, so this first test also guards the
    // uses of key after it.
    if (!value || key->empty() || key->size() > max_key_bytes) return false;
    total += key->size() + value->size();
    if (total > max_bytes) return false;
    read.insert_or_assign(std::string(*key), std::string(*value));
  }
  std::lock_guard lock(mutex_);
  entries_ = std::move(read);
  bytes_ = total;
  return true;
}

std::size_t PageState::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void register_page_state_commands(CommandTable& table, std::shared_ptr<PageState> state) {
  table.add("keep_page_state", [state](Invocation& inv) {
    StickyArgReader args(inv.payload, inv.name);
    auto key = args.text("key");
    auto value = args.optional_text("value");
    if (refused(inv, args)) return;
    if (auto refusal = state->keep(key, std::move(value))) {
      inv.reply.fail(std::move(*refusal));
      return;
    }
    inv.reply.ok_json("null");
  });
  table.add("page_state", [state](Invocation& inv) { inv.reply.ok_json(state->json()); });
}

}  // namespace korvenna::commands
