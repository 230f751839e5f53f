// ServerResponse: the server's answer to one numbered request, and its strict reader.
//
// The answer's `req_id` is the number of the request it answers; `body` is one of 16 kinds, every
// one with fields. On the wire the body is an object of exactly one key, the kind's name:
//
//   {"req_id":7,"body":{"ChatStarted":{"container_tenant_id":5}}}
//   [7,{"ChatStarted":[5]}]                   // the same answer in array forms
//
// deserialize_server_response reads one opened payload by the house's strict rules (see
// json_schema.hpp): exact keys, unknown keys skipped, repeated keys refused, integers only as
// whole numbers within range, nothing but whitespace after the value. It returns the whole answer
// or a JsonError, never part of one.
//
// Each kind knows its name (`ResponseBody::Profile::kind_name == "Profile"`), which is both its
// key on the wire and the name the session prints when an answer of another kind arrives;
// response_kind_name gives the name of whichever kind a body holds.
#pragma once

#include <array>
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

namespace response_kinds {

#define KORVENNA_KIND(Name)                            \
  static constexpr std::string_view kind_name = #Name; \
  friend bool operator==(const Name&, const Name&) = default;

struct LoggedIn {
  std::int64_t account_id = 0;
  std::int64_t tenant_id = 0;
  std::string display_name;
  std::string contour;
  KORVENNA_KIND(LoggedIn)
};
struct Chats {
  std::vector<ChatSummary> chats;
  KORVENNA_KIND(Chats)
};
struct ChatOpened {
  std::int64_t container_tenant_id = 0;
  std::vector<MessageView> messages;
  KORVENNA_KIND(ChatOpened)
};
struct MessageAccepted {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  std::int64_t seq = 0;
  KORVENNA_KIND(MessageAccepted)
};
struct ReadMarked {
  std::int64_t container_tenant_id = 0;
  std::int64_t up_to_seq = 0;
  KORVENNA_KIND(ReadMarked)
};
struct Users {
  std::vector<UserCard> users;
  KORVENNA_KIND(Users)
};
struct ChatStarted {
  std::int64_t container_tenant_id = 0;
  KORVENNA_KIND(ChatStarted)
};
struct GroupLeft {
  std::int64_t container_tenant_id = 0;
  KORVENNA_KIND(GroupLeft)
};
struct MessageDeleted {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  KORVENNA_KIND(MessageDeleted)
};
// `bio` may be absent or null.
struct Profile {
  std::int64_t account_id = 0;
  std::int64_t tenant_id = 0;
  std::string display_name;
  std::string nickname;
  std::optional<std::string> bio;
  std::string contour;
  KORVENNA_KIND(Profile)
};
struct Reacted {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  std::vector<ReactionCount> reactions;
  KORVENNA_KIND(Reacted)
};
struct MediaUploaded {
  std::int64_t upload_id = 0;
  AttachmentInfo attachment;
  KORVENNA_KIND(MediaUploaded)
};
struct MediaData {
  std::vector<std::uint8_t> bytes;
  KORVENNA_KIND(MediaData)
};
// `chunk_bytes` may be 0; the upload treats it as 1.
struct UploadBegun {
  std::int64_t upload_key = 0;
  std::uint32_t chunk_bytes = 0;
  KORVENNA_KIND(UploadBegun)
};
// `peer` may be absent or null; `members` absent is the empty list (null is refused). Unlike
// ChatSummary, `type_code` and `is_self` are required here.
struct ChatInfo {
  std::int64_t container_tenant_id = 0;
  std::string title;
  std::string type_code;
  bool is_self = false;
  std::optional<PeerCard> peer;
  std::vector<MemberCard> members;
  KORVENNA_KIND(ChatInfo)
};
struct Error {
  std::string code;
  std::string message;
  KORVENNA_KIND(Error)
};

#undef KORVENNA_KIND

}  // namespace response_kinds

struct ResponseBody : std::variant<response_kinds::LoggedIn, response_kinds::Chats, response_kinds::ChatOpened,
                                   response_kinds::MessageAccepted, response_kinds::ReadMarked, response_kinds::Users,
                                   response_kinds::ChatStarted, response_kinds::GroupLeft,
                                   response_kinds::MessageDeleted, response_kinds::Profile, response_kinds::Reacted,
                                   response_kinds::MediaUploaded, response_kinds::MediaData,
                                   response_kinds::UploadBegun, response_kinds::ChatInfo, response_kinds::Error> {
  using variant::variant;
  using variant::operator=;

  using LoggedIn = response_kinds::LoggedIn;
  using Chats = response_kinds::Chats;
  using ChatOpened = response_kinds::ChatOpened;
  using MessageAccepted = response_kinds::MessageAccepted;
  using ReadMarked = response_kinds::ReadMarked;
  using Users = response_kinds::Users;
  using ChatStarted = response_kinds::ChatStarted;
  using GroupLeft = response_kinds::GroupLeft;
  using MessageDeleted = response_kinds::MessageDeleted;
  using Profile = response_kinds::Profile;
  using Reacted = response_kinds::Reacted;
  using MediaUploaded = response_kinds::MediaUploaded;
  using MediaData = response_kinds::MediaData;
  using UploadBegun = response_kinds::UploadBegun;
  using ChatInfo = response_kinds::ChatInfo;
  using Error = response_kinds::Error;
};

struct ServerResponse {
  std::uint64_t req_id = 0;
  ResponseBody body;
};

// The 16 kind names in tag order.
extern const std::array<std::string_view, 16> response_kind_names;

// The bare name of the kind `body` holds ("Chats", never "ResponseBody::Chats").
std::string_view response_kind_name(const ResponseBody& body);

// Reads one opened payload of an answer frame.
[[nodiscard]] std::expected<ServerResponse, JsonError> deserialize_server_response(std::string_view payload);

}  // namespace korvenna::protocol
