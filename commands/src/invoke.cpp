/*
 * Keeps a table of named commands and runs the one an invocation names, either at once on the
 * caller's thread or as a coroutine spawned on the entry's executor. Results travel back through
 * Reply, whose copies share one State, so the first answer is delivered and later ones only return
 * false. If the last copy goes away unanswered, the State delivers a failure itself.
 */
#include "korvenna/commands/invoke.hpp"

#include <mutex>
#include <utility>

#include "korvenna/async/task.hpp"
#include "korvenna/build_config.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::commands {

struct Reply::State {
  Deliver deliver;
  std::string command;
  std::mutex mutex;
  bool answered = false;

  // Takes the right to answer; true once only.
  bool claim() {
    std::lock_guard lock(mutex);
    if (answered) return false;
    answered = true;
    return true;
  }

  // Runs when the last Reply copy is gone, so no other holder is left and the flag is read without
  // the lock. deliver must not throw here, since destructors are noexcept by default.
  ~State() {
    if (!answered && deliver) {
      deliver(Answer{Answer::Kind::Failed, "command `" + command + "` ended without an answer", {}});
    }
  }
};

Reply::Reply(Deliver deliver, std::string command) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->command = std::move(command);
}

bool Reply::answer(Answer answer) const {
  // claim() has released the mutex before deliver runs, so the callback may call answered() or
  // answer() on the same Reply without a deadlock.
  if (!state_->claim()) return false;
  if (state_->deliver) state_->deliver(std::move(answer));
  return true;
}

bool Reply::ok_json(std::string json) const {
  return answer(Answer{Answer::Kind::Json, std::move(json), {}});
}

bool Reply::ok_bytes(std::vector<std::uint8_t> bytes) const {
  return answer(Answer{Answer::Kind::Bytes, {}, std::move(bytes)});
}

bool Reply::refuse(std::string text) const {
  return answer(Answer{Answer::Kind::Refused, std::move(text), {}});
}

bool Reply::fail(std::string text) const {
  return answer(Answer{Answer::Kind::Failed, std::move(text), {}});
}

bool Reply::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

bool CommandTable::add(std::string name, AtOnceBody body) {
  // A taken name keeps its first entry. An empty body is refused because invoke_handler tells the
  // two kinds of entry apart by testing at_once.
  if (!body || entries_.contains(name)) return false;
  entries_.emplace(std::move(name), Entry{std::move(body), {}, {}});
  return true;
}

bool CommandTable::add_task(std::string name, boost::asio::any_io_executor runtime, TaskBody body) {
  if (!body || !runtime || entries_.contains(name)) return false;
  entries_.emplace(std::move(name), Entry{{}, std::move(runtime), std::move(body)});
  return true;
}

bool CommandTable::contains(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

bool invoke_handler(const CommandTable& table, Invocation&& invocation) {
  const auto it = table.entries_.find(invocation.name);
  // On false the invocation has not been moved from and is still the caller's to use.
  if (it == table.entries_.end()) return false;
  const auto& entry = it->second;
  if (entry.at_once) {
    // The local ends with this block, so a body that neither answers nor keeps a copy of the reply
    // does not leave it pending here.
    Invocation taken = std::move(invocation);
    entry.at_once(taken);
    return true;
  }
  // The task owns the invocation; nobody keeps the handle, so nothing waits for or cancels it.
  async::spawn(entry.runtime,
               [body = entry.task, inv = std::move(invocation)]() mutable -> boost::asio::awaitable<void> {
                 co_await body(std::move(inv));
               });
  // True means that the command was found and started, not that it has finished or answered.
  return true;
}

namespace {

// ok_json takes finished JSON text, so a plain string has to be quoted and escaped first.
std::string json_string(std::string_view text) {
  std::string out;
  protocol::append_json_string(out, text);
  return out;
}

}  // namespace

void register_version_command(CommandTable& table) {
  table.add("core_version", [](Invocation& inv) { inv.reply.ok_json(json_string(build::app_version)); });
}

}  // namespace korvenna::commands
