#include "korvenna/commands/page_state.hpp"

#include <utility>

#include "command_support.hpp"
#include "korvenna/commands/args.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::commands {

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
  const auto next = entries_.lower_bound(unsent_prefix);
  return next != entries_.end() && next->first.starts_with(unsent_prefix);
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
