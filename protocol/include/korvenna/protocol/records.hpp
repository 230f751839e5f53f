// The records the server's answers and pushes carry.
//
// Plain values that own their texts and lists. Field order is the wire's declaration order: the
// order of writing, of the array form, and of missing-field reports. Every integer is a signed
// 64-bit number. What a reader guarantees about a record it returns: every list is present
// (possibly empty), every non-optional text is present (possibly empty), and nothing is checked
// beyond the JSON type - empty texts, zero or negative numbers and repeated elements pass as sent.
//
// Reading them on their own (a whole JSON text holding one record) and writing them into a
// JsonWriter is offered for the command layer and for tests; inside messages they are read by
// deserialize_server_response / deserialize_server_push (message.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/protocol/json_error.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::protocol {

// One emoji under a message.
struct ReactionCount {
  std::string emoji;
  std::int64_t count = 0;
  bool mine = false;
  friend bool operator==(const ReactionCount&, const ReactionCount&) = default;
};

// One stored media object. The *_ref texts are storage references the client does not interpret;
// `blurhash` is the tiny preview string.
struct AttachmentInfo {
  std::int64_t attachment_id = 0;
  std::string media_kind;
  std::optional<std::string> mini_ref;
  std::string full_ref;
  std::optional<std::string> blur_ref;
  std::optional<std::string> blurhash;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> duration_ms;
  std::vector<std::int64_t> waveform;
  std::int64_t size_bytes = 0;
  std::optional<std::string> filename;
  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

// One message of a chat.
struct MessageView {
  std::int64_t message_id = 0;
  std::int64_t seq = 0;
  std::int64_t author_id = 0;
  std::string author_name;
  std::string text;
  std::int64_t timestamp_ms = 0;  // milliseconds since the Unix epoch
  std::optional<std::int64_t> reply_to;
  std::optional<std::string> reply_preview;
  std::vector<ReactionCount> reactions;
  std::vector<AttachmentInfo> attachments;
  friend bool operator==(const MessageView&, const MessageView&) = default;
};

// One row of the chat list. `is_self` and `type_code` default to false and "" when not sent.
struct ChatSummary {
  std::int64_t container_tenant_id = 0;
  std::string title;
  std::string snippet;
  std::int64_t unread = 0;
  std::int64_t timestamp_ms = 0;
  bool muted = false;
  bool is_self = false;
  std::string type_code;
  friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

// The other party of a one-to-one chat.
struct PeerCard {
  std::int64_t tenant_id = 0;
  std::int64_t account_id = 0;
  std::string display_name;
  std::string nickname;
  std::optional<std::string> bio;
  friend bool operator==(const PeerCard&, const PeerCard&) = default;
};

// One member of a chat.
struct MemberCard {
  std::int64_t tenant_id = 0;
  std::int64_t account_id = 0;
  std::string display_name;
  std::string nickname;
  std::optional<std::string> role;
  bool is_owner = false;
  friend bool operator==(const MemberCard&, const MemberCard&) = default;
};

// One search hit.
struct UserCard {
  std::int64_t tenant_id = 0;
  std::int64_t account_id = 0;
  std::string display_name;
  std::string nickname;
  friend bool operator==(const UserCard&, const UserCard&) = default;
};

// Whole-text readers: `text` must hold exactly one record (object or array form) and nothing but
// whitespace after it; the message-level rules (no byte-order mark, no NUL byte, nesting budget)
// apply.
[[nodiscard]] std::expected<MessageView, JsonError> deserialize_message_view(std::string_view text);
[[nodiscard]] std::expected<ChatSummary, JsonError> deserialize_chat_summary(std::string_view text);
[[nodiscard]] std::expected<AttachmentInfo, JsonError> deserialize_attachment_info(std::string_view text);
[[nodiscard]] std::expected<ReactionCount, JsonError> deserialize_reaction_count(std::string_view text);
[[nodiscard]] std::expected<PeerCard, JsonError> deserialize_peer_card(std::string_view text);
[[nodiscard]] std::expected<MemberCard, JsonError> deserialize_member_card(std::string_view text);
[[nodiscard]] std::expected<UserCard, JsonError> deserialize_user_card(std::string_view text);

// Writers: the record as one JSON object, every key in declaration order, absent values as null.
void serialize_message_view(JsonWriter& w, const MessageView& value);
void serialize_chat_summary(JsonWriter& w, const ChatSummary& value);
void serialize_attachment_info(JsonWriter& w, const AttachmentInfo& value);
void serialize_reaction_count(JsonWriter& w, const ReactionCount& value);
void serialize_peer_card(JsonWriter& w, const PeerCard& value);
void serialize_member_card(JsonWriter& w, const MemberCard& value);
void serialize_user_card(JsonWriter& w, const UserCard& value);

}  // namespace korvenna::protocol
