// The page commands that talk to the server, joined to the dispatcher's table.
//
// Every one runs as a task of `runtime` and follows one shape: read the page arguments with a
// StickyArgReader and check once (the first refusal answers), take the session with require_client (the not-connected
// text answers, no console line), send one request holding only the command's own copy of the session, then answer with
// the page record's JSON or with net_error_to_ui's text.
//
// Success answers (records of page_records.hpp):
//   connect_and_login LoginResultDto   logout null
//   live_session: the LoginResultDto of the slot's logged-in session, or null (server_state.hpp);
//   it needs no session and never fails
//   list_chats [ChatSummaryDto]   open_chat [MessageDto]   chat_info ChatInfoDto
//   mark_read, typing null (typing once its notice is queued: it waits for no answer)
//   find_users [UserCardDto]   get_profile, update_profile ProfileDto   upload_media UploadResultDto
//   start_chat, create_group, join_group, leave_group: the server's container id, a bare number
//   send_message, send_media_message, send_album_message SentMessageDto
//   delete_message: the deleted message's id   react [ReactionDto]
//   download_media: the bytes themselves (an Answer of kind Bytes; none for an empty object)
//   upload_media_chunked: the upload key; it takes a raw body with the headers below, read before
//   the session is looked up, so a bad header is reported even when nobody is logged in.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvenna/commands/invoke.hpp"
#include "korvenna/commands/server_state.hpp"

namespace korvenna::commands {

// connect_and_login, logout and every session command. `sink` receives the `push` events of
// each connection the logins open.
void register_session_commands(CommandTable& table, boost::asio::any_io_executor runtime,
                               std::shared_ptr<ServerState> state, EventSink sink);

// The same commands by file, each group on its own.
// session_commands.cpp: connect_and_login, logout, live_session.
void register_login_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                             const std::shared_ptr<ServerState>& state, const EventSink& sink);
// chat_commands.cpp: list_chats, open_chat, mark_read, typing, chat_info.
void register_chat_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                            const std::shared_ptr<ServerState>& state);
// message_commands.cpp: send_message, send_media_message, send_album_message, delete_message,
// react.
void register_message_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                               const std::shared_ptr<ServerState>& state);
// media_commands.cpp: upload_media, upload_media_chunked, download_media.
void register_media_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                             const std::shared_ptr<ServerState>& state);
// profile_and_group_commands.cpp: find_users, start_chat, get_profile, update_profile,
// create_group, join_group, leave_group.
void register_profile_and_group_commands(CommandTable& table, const boost::asio::any_io_executor& runtime,
                                         const std::shared_ptr<ServerState>& state);

// upload_media_chunked's texts for a payload or a header it cannot use.
inline constexpr std::string_view kRawBodyExpectedText = "ожидались сырые байты (ArrayBuffer)";
inline constexpr std::string_view kBadContainerHeaderText = "нет/битый заголовок x-container";
inline constexpr std::string_view kNoMediaKindHeaderText = "нет заголовка x-media-kind";

// What upload_media_chunked takes from its request headers.
struct UploadHeaders {
  std::int64_t container_tenant_id = 0;
  std::string media_kind;
  std::optional<std::string> filename;

  friend bool operator==(const UploadHeaders&, const UploadHeaders&) = default;
};

// Reads x-container, x-media-kind and x-filename, in that order. x-container and x-media-kind
// count only when every byte is visible ASCII (0x20..0x7E) or a tab. x-container must then be an
// optional single sign and one or more decimal digits within the signed 64-bit range (leading
// zeros allowed, nothing else, not even blanks); x-media-kind must be there, empty allowed, taken
// exactly. x-filename is the file name percent-encoded as UTF-8, decoded by
// decode_file_name_header (file_name_header.hpp); a header that is missing or does not decode
// leaves the upload without a name (never an error). The first failing header gives its text.
[[nodiscard]] std::expected<UploadHeaders, std::string> read_upload_headers(const RawBody& body);

}  // namespace korvenna::commands
