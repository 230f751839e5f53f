// The records the session commands answer the page with, and their JSON writers.
//
// Every record carries exactly the keys of the protocol record it is made from, in the same
// order, so the page reads a record the same way in a command's answer and in a `push` event.
// That is why most page records are the protocol records themselves: a conversion would be a
// field-by-field move into an identical shape, and the push path already writes these records
// with the protocol's writer. Only the login result, which the page sees without the session's
// other fields, is a type of its own.
//
// Writing: an object with the keys in declaration order, no whitespace, every key always written,
// an absent optional value as null, empty lists as [], integers in plain decimal.
//
//   auto chats = co_await client->list_chats();
//   if (chats) reply.ok_json(page_json(*chats));   // [{"container_tenant_id":...},...]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvenna/protocol/records.hpp"
#include "korvenna/protocol/response.hpp"

namespace korvenna::commands {

// The answer of connect_and_login, from the LoggedIn answer.
struct LoginResultDto {
  std::int64_t account_id = 0;
  std::int64_t tenant_id = 0;
  std::string display_name;
  std::string contour;

  friend bool operator==(const LoginResultDto&, const LoginResultDto&) = default;
};

[[nodiscard]] std::string write_login_result(const LoginResultDto& record);

// get_profile, update_profile: account_id, tenant_id, display_name, nickname, bio, contour.
using ProfileDto = protocol::ResponseBody::Profile;
// send_message, send_media_message, send_album_message: container_tenant_id, message_id, seq.
using SentMessageDto = protocol::ResponseBody::MessageAccepted;
// An element of list_chats.
using ChatSummaryDto = protocol::ChatSummary;
// An element of open_chat.
using MessageDto = protocol::MessageView;
using AttachmentDto = protocol::AttachmentInfo;
// An element of a message's reactions and of react's answer.
using ReactionDto = protocol::ReactionCount;
// An element of find_users.
using UserCardDto = protocol::UserCard;
using PeerCardDto = protocol::PeerCard;
using MemberCardDto = protocol::MemberCard;
// chat_info: container_tenant_id, title, type_code, is_self, peer (or null), members.
using ChatInfoDto = protocol::ResponseBody::ChatInfo;
// upload_media: upload_id, attachment.
using UploadResultDto = protocol::ResponseBody::MediaUploaded;

// One record as the page's JSON object.
[[nodiscard]] std::string page_json(const ProfileDto& record);
[[nodiscard]] std::string page_json(const SentMessageDto& record);
[[nodiscard]] std::string page_json(const ChatSummaryDto& record);
[[nodiscard]] std::string page_json(const MessageDto& record);
[[nodiscard]] std::string page_json(const AttachmentDto& record);
[[nodiscard]] std::string page_json(const ReactionDto& record);
[[nodiscard]] std::string page_json(const UserCardDto& record);
[[nodiscard]] std::string page_json(const PeerCardDto& record);
[[nodiscard]] std::string page_json(const MemberCardDto& record);
[[nodiscard]] std::string page_json(const ChatInfoDto& record);
[[nodiscard]] std::string page_json(const UploadResultDto& record);

// The list answers: a JSON array of the element records, in order; [] when empty.
[[nodiscard]] std::string page_json(const std::vector<ChatSummaryDto>& records);
[[nodiscard]] std::string page_json(const std::vector<MessageDto>& records);
[[nodiscard]] std::string page_json(const std::vector<ReactionDto>& records);
[[nodiscard]] std::string page_json(const std::vector<UserCardDto>& records);

}  // namespace korvenna::commands
