// ClientRequest: what the client asks of the server, and its JSON writer.
//
// A request is a number (unique within a session) and a RequestBody, one of 21 kinds. The JSON is
// written in one pass straight into a byte buffer:
//
//   serialize_client_request({7, RequestBody::ListChats{}})
//       == R"({"req_id":7,"body":"ListChats"})"
//   serialize_client_request({8, RequestBody::Typing{42, false}})
//       == R"({"req_id":8,"body":{"Typing":{"container_tenant_id":42,"typing":false}}})"
//
// A kind without fields is a bare string; a kind with fields is an object of one key, the kind's
// name, holding every field in declaration order, an absent optional value as null. Byte strings
// are arrays of numbers, so an UploadMedia request takes up to four JSON bytes per media byte.
// Writing cannot fail for any value of these types, so the writer returns the text itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvenna::protocol {

// How the login text is to be understood; written as "Phone", "Email" or "Nickname".
enum class LoginKind : std::uint8_t { Phone, Email, Nickname };

// One picture of an album.
struct AlbumItem {
  std::int64_t upload_id = 0;
  std::optional<std::string> blurhash;
  friend bool operator==(const AlbumItem&, const AlbumItem&) = default;
};

// The kinds of RequestBody, in declaration order. Reach them as RequestBody::Login and so on.
namespace request_kinds {

#define KORVENNA_KIND(Name)                            \
  static constexpr std::string_view kind_name = #Name; \
  friend bool operator==(const Name&, const Name&) = default;

struct Login {
  LoginKind kind = LoginKind::Phone;
  std::string login;
  std::string password;
  std::string contour;
  KORVENNA_KIND(Login)
};
struct ListChats {
  KORVENNA_KIND(ListChats)
};
struct OpenChat {
  std::int64_t container_tenant_id = 0;
  std::uint32_t limit = 0;
  KORVENNA_KIND(OpenChat)
};
struct SendMessage {
  std::int64_t container_tenant_id = 0;
  std::string text;
  std::optional<std::int64_t> reply_to;
  KORVENNA_KIND(SendMessage)
};
struct MarkRead {
  std::int64_t container_tenant_id = 0;
  std::int64_t up_to_seq = 0;
  KORVENNA_KIND(MarkRead)
};
struct FindUsers {
  std::string query;
  KORVENNA_KIND(FindUsers)
};
struct StartChat {
  std::int64_t with_tenant_id = 0;
  KORVENNA_KIND(StartChat)
};
// `kind` here is free text chosen by the page, unlike Login's LoginKind.
struct CreateGroup {
  std::string title;
  std::string kind;
  KORVENNA_KIND(CreateGroup)
};
struct JoinGroup {
  std::int64_t container_tenant_id = 0;
  KORVENNA_KIND(JoinGroup)
};
struct LeaveGroup {
  std::int64_t container_tenant_id = 0;
  KORVENNA_KIND(LeaveGroup)
};
struct DeleteMessage {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  KORVENNA_KIND(DeleteMessage)
};
struct Typing {
  std::int64_t container_tenant_id = 0;
  bool typing = false;
  KORVENNA_KIND(Typing)
};
struct GetProfile {
  KORVENNA_KIND(GetProfile)
};
struct UpdateProfile {
  std::string bio;
  KORVENNA_KIND(UpdateProfile)
};
struct React {
  std::int64_t container_tenant_id = 0;
  std::int64_t message_id = 0;
  std::string emoji;
  bool on = false;
  KORVENNA_KIND(React)
};
struct ChatInfo {
  std::int64_t container_tenant_id = 0;
  KORVENNA_KIND(ChatInfo)
};
struct UploadMedia {
  std::int64_t container_tenant_id = 0;
  std::string media_kind;
  std::optional<std::string> filename;
  std::vector<std::uint8_t> bytes;
  KORVENNA_KIND(UploadMedia)
};
struct SendMediaMessage {
  std::int64_t container_tenant_id = 0;
  std::int64_t upload_id = 0;
  std::string caption;
  std::optional<std::int64_t> reply_to;
  std::optional<std::string> blurhash;
  KORVENNA_KIND(SendMediaMessage)
};
struct SendAlbumMessage {
  std::int64_t container_tenant_id = 0;
  std::vector<AlbumItem> items;
  std::string caption;
  std::optional<std::int64_t> reply_to;
  KORVENNA_KIND(SendAlbumMessage)
};
struct DownloadMedia {
  std::int64_t container_tenant_id = 0;
  std::string storage_ref;
  KORVENNA_KIND(DownloadMedia)
};
struct BeginUpload {
  std::int64_t container_tenant_id = 0;
  std::string media_kind;
  std::optional<std::string> filename;
  std::uint64_t total_len = 0;
  KORVENNA_KIND(BeginUpload)
};

#undef KORVENNA_KIND

}  // namespace request_kinds

// What is asked: a std::variant of the 21 kinds, with the kinds reachable by their own names.
struct RequestBody
    : std::variant<request_kinds::Login, request_kinds::ListChats, request_kinds::OpenChat, request_kinds::SendMessage,
                   request_kinds::MarkRead, request_kinds::FindUsers, request_kinds::StartChat,
                   request_kinds::CreateGroup, request_kinds::JoinGroup, request_kinds::LeaveGroup,
                   request_kinds::DeleteMessage, request_kinds::Typing, request_kinds::GetProfile,
                   request_kinds::UpdateProfile, request_kinds::React, request_kinds::ChatInfo,
                   request_kinds::UploadMedia, request_kinds::SendMediaMessage, request_kinds::SendAlbumMessage,
                   request_kinds::DownloadMedia, request_kinds::BeginUpload> {
  using variant::variant;
  using variant::operator=;

  using Login = request_kinds::Login;
  using ListChats = request_kinds::ListChats;
  using OpenChat = request_kinds::OpenChat;
  using SendMessage = request_kinds::SendMessage;
  using MarkRead = request_kinds::MarkRead;
  using FindUsers = request_kinds::FindUsers;
  using StartChat = request_kinds::StartChat;
  using CreateGroup = request_kinds::CreateGroup;
  using JoinGroup = request_kinds::JoinGroup;
  using LeaveGroup = request_kinds::LeaveGroup;
  using DeleteMessage = request_kinds::DeleteMessage;
  using Typing = request_kinds::Typing;
  using GetProfile = request_kinds::GetProfile;
  using UpdateProfile = request_kinds::UpdateProfile;
  using React = request_kinds::React;
  using ChatInfo = request_kinds::ChatInfo;
  using UploadMedia = request_kinds::UploadMedia;
  using SendMediaMessage = request_kinds::SendMediaMessage;
  using SendAlbumMessage = request_kinds::SendAlbumMessage;
  using DownloadMedia = request_kinds::DownloadMedia;
  using BeginUpload = request_kinds::BeginUpload;
};

struct ClientRequest {
  std::uint64_t req_id = 0;
  RequestBody body;
};

// The request as compact JSON (see the top of this file).
std::string serialize_client_request(const ClientRequest& request);

}  // namespace korvenna::protocol
