// ServerPush: the server's unsolicited notices, their strict reader, and their re-emission as the
// payload of the page's `push` event.
//
// On the wire a push is an object of one key, the kind's name, holding the kind's fields in the
// object or the array form: {"MessageRemoved":{"container_tenant_id":12,"message_id":345}} or
// {"MessageRemoved":[12,345]}. Every kind has fields, so a bare string is refused.
//
// serialize_push_event writes the push anew from the decoded value: always the object form, every
// key in declaration order, absent values as null, an absent list as [], no whitespace, unknown
// keys of the server left out, escapes reduced to the canonical ones (json_writer.hpp). A push the
// server wrote in exactly that form comes back byte for byte.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvenna/protocol/json_error.hpp"
#include "korvenna/protocol/records.hpp"

namespace korvenna::protocol {

namespace push_kinds {

#define KORVENNA_KIND(Name)                            \
  static constexpr std::string_view kind_name = #Name; \
  friend bool operator==(const Name&, const Name&) = default;

// A new message. `reply_to`, `reply_preview` and `attachments` may be missing (none, none, []).
struct MessageAppended {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  std::int64_t seq = 0;
  std::int64_t author_id = 0;
  std::string author_name;
  std::string text;
  std::int64_t timestamp_ms = 0;
  std::optional<std::int64_t> reply_to;
  std::optional<std::string> reply_preview;
  std::vector<AttachmentInfo> attachments;
  KORVENNA_KIND(MessageAppended)
};
struct ReadStateChanged {
  std::int64_t container_tenant_id = 0;
  std::int64_t by_account_id = 0;
  std::int64_t up_to_seq = 0;
  KORVENNA_KIND(ReadStateChanged)
};
struct MessageRemoved {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  KORVENNA_KIND(MessageRemoved)
};
struct Typing {
  std::int64_t container_tenant_id = 0;
  std::int64_t by_account_id = 0;
  std::string by_name;
  bool typing = false;
  KORVENNA_KIND(Typing)
};
// `reactions` is required here, unlike in MessageView.
struct ReactionChanged {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  std::vector<ReactionCount> reactions;
  KORVENNA_KIND(ReactionChanged)
};

#undef KORVENNA_KIND

}  // namespace push_kinds

struct ServerPush : std::variant<push_kinds::MessageAppended, push_kinds::ReadStateChanged, push_kinds::MessageRemoved,
                                 push_kinds::Typing, push_kinds::ReactionChanged> {
  using variant::variant;
  using variant::operator=;

  using MessageAppended = push_kinds::MessageAppended;
  using ReadStateChanged = push_kinds::ReadStateChanged;
  using MessageRemoved = push_kinds::MessageRemoved;
  using Typing = push_kinds::Typing;
  using ReactionChanged = push_kinds::ReactionChanged;
};

// An application event for the page: its name and its JSON payload.
struct PageEvent {
  std::string name;
  std::string payload;
};

// Reads the whole payload of a push frame.
[[nodiscard]] std::expected<ServerPush, JsonError> deserialize_server_push(std::string_view payload);

// The event `name` (copied unchanged) carrying `push` in the canonical object form.
PageEvent serialize_push_event(std::string_view name, const ServerPush& push);

}  // namespace korvenna::protocol
