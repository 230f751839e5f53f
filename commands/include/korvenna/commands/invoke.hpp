// The command dispatcher: every command the page invokes arrives here as a name, a payload and
// a reply, and is answered exactly once.
//
// The dispatcher knows nothing of the desktop layer: the page bridge turns a POST of the page
// into an Invocation and the Answer back into an HTTP answer, and tests call it the same way.
//
//   CommandTable table;
//   register_version_command(table);                // core_version
//   table.add_task("list_chats", runtime, [&state](Invocation inv) -> asio::awaitable<void> {
//     ... co_await ...; inv.reply.ok_json(json);
//   });
//   Invocation inv{"core_version", Payload::from_json("{}"), Reply(deliver)};
//   if (!invoke_handler(table, std::move(inv))) { /* inv untouched: answer "unknown command" */ }
//
// Names are compared whole and case-sensitive; an unregistered name is not handled (false) and
// the invocation is left with the caller, unanswered, for the shell's own not-found answer.
// A command registered with add() runs on the calling thread and answers before
// invoke_handler returns; one registered with add_task() becomes a detached task of the given
// runtime and invoke_handler returns at once. Either way the body reads its own page arguments
// (korvenna/commands/args.hpp) and answers through the reply.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/commands/args.hpp"

namespace korvenna::commands {

// How one invocation was answered.
struct Answer {
  enum class Kind : std::uint8_t {
    Json,     // success: `text` is the JSON result
    Bytes,    // success: `bytes` is the result, for the page as bytes
    Refused,  // a page argument was missing or mistyped: `text` is the refusal
    Failed,   // the body failed: `text` is its error text
  };
  Kind kind = Kind::Failed;
  std::string text;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The answer slot of one invocation. Copies share it; the first answer of any copy is delivered
// and every later one returns false. When the last copy goes away unanswered (a body that forgot,
// a task that died), a Failed answer naming the command is delivered instead, so the page never
// waits for ever. Safe to use and destroy on any thread; `deliver` runs on the answering thread.
class Reply {
 public:
  using Deliver = std::function<void(Answer)>;

  explicit Reply(Deliver deliver, std::string command = {});

  bool ok_json(std::string json) const;
  bool ok_bytes(std::vector<std::uint8_t> bytes) const;
  bool refuse(std::string text) const;
  bool fail(std::string text) const;
  bool answer(Answer answer) const;
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string name;
  Payload payload;
  Reply reply;
};

class CommandTable {
 public:
  using AtOnceBody = std::function<void(Invocation&)>;
  using TaskBody = std::function<boost::asio::awaitable<void>(Invocation)>;

  // Registers a command that runs on the dispatching thread. A name is registered once; a
  // second registration of the same name returns false and changes nothing.
  bool add(std::string name, AtOnceBody body);
  // Registers a command that runs as a detached task on `runtime` (a strand of its own).
  bool add_task(std::string name, boost::asio::any_io_executor runtime, TaskBody body);

  [[nodiscard]] bool contains(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  friend bool invoke_handler(const CommandTable& table, Invocation&& invocation);
  struct Entry {
    AtOnceBody at_once;
    boost::asio::any_io_executor runtime;
    TaskBody task;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// Looks the name up and runs or starts the command. True when handled: the invocation has been
// moved from and will be answered exactly once. False when the name is not registered: the
// invocation is untouched and unanswered.
bool invoke_handler(const CommandTable& table, Invocation&& invocation);

// `core_version`, answered at once: the application's version as a JSON string, whatever the
// payload.
void register_version_command(CommandTable& table);

}  // namespace korvenna::commands
