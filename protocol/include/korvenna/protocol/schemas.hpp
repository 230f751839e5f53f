// The field tables of every protocol record, kind and envelope (see json_schema.hpp).
//
// Each table lists the fields in declaration order with what a missing field means; reading in
// both forms and writing all come from these tables. Include this header to read or write a
// protocol type generically (json::read_json<T>, json::write_json); the message functions of
// request.hpp, response.hpp and push.hpp are built on it.
#pragma once

#include <array>

#include "korvenna/protocol/json_schema.hpp"
#include "korvenna/protocol/push.hpp"
#include "korvenna/protocol/records.hpp"
#include "korvenna/protocol/request.hpp"
#include "korvenna/protocol/response.hpp"

namespace korvenna::protocol::json {

// A slot written without a presence counts as required, as type_code and is_self of
// ResponseBody::ChatInfo show. A payload that lacks the key of such a field is refused as a whole,
// so adding a plain slot to a table makes payloads from senders that don't yet know the field
// unreadable.
inline constexpr Presence required = Presence::Required;
// For a field that may be left out, in which case the member keeps its default value: an absent
// members in ResponseBody::ChatInfo reads as the empty list. This presence excuses absence only,
// so a null sent for members is still refused.
inline constexpr Presence defaulted = Presence::Defaulted;
// Accepts an explicit null as well as a missing key; for bio in ResponseBody::Profile both leave
// the std::optional empty. Inside this namespace the bare word names this constant, so the library
// type has to be written as std::optional.
inline constexpr Presence optional = Presence::Optional;

// ---- records --------------------------------------------------------------------------------

template <>
struct Fields<ReactionCount> {
  // The name is typed by hand, and the compiler doesn't compare it with the type. Given this name
  // and the 3 slots below, expecting_text yields "ReactionCount with 3 elements", so a wrong name
  // would mislead whoever reads such a message.
  static constexpr std::string_view name = "ReactionCount";
  // The position of a slot is its place in the array form, so here the emoji is element 0, the
  // count element 1 and mine element 2; reordering slots changes the wire format. The compiler
  // checks the member pointer but not the key text. A misspelt key on a required field makes good
  // payloads fail, while on a defaulted field the real key is skipped as unknown and the member
  // silently keeps its default.
  static constexpr std::array slots{
      field<&ReactionCount::emoji>("emoji"),
      field<&ReactionCount::count>("count"),
      field<&ReactionCount::mine>("mine"),
  };
};

// ResponseBody::MediaUploaded holds this record whole in its attachment field. Keep record tables
// ahead of the tables whose fields use them, because C++ requires an explicit specialization to be
// declared before anything would instantiate the primary template for that type.
template <>
struct Fields<AttachmentInfo> {
  static constexpr std::string_view name = "AttachmentInfo";
  // Four slots are required: attachment_id, media_kind, full_ref and size_bytes. The other eight
  // may be missing, and they are mixed in between the required ones, so in array form full_ref is
  // still the fourth element, after mini_ref.
  static constexpr std::array slots{
      field<&AttachmentInfo::attachment_id>("attachment_id"),
      field<&AttachmentInfo::media_kind>("media_kind"),
      field<&AttachmentInfo::mini_ref>("mini_ref", defaulted),
      field<&AttachmentInfo::full_ref>("full_ref"),
      field<&AttachmentInfo::blur_ref>("blur_ref", defaulted),
      field<&AttachmentInfo::blurhash>("blurhash", defaulted),
      field<&AttachmentInfo::width>("width", defaulted),
      field<&AttachmentInfo::height>("height", defaulted),
      field<&AttachmentInfo::duration_ms>("duration_ms", defaulted),
      field<&AttachmentInfo::waveform>("waveform", defaulted),
      field<&AttachmentInfo::size_bytes>("size_bytes"),
      field<&AttachmentInfo::filename>("filename", defaulted),
  };
};

template <>
struct Fields<MessageView> {
  static constexpr std::string_view name = "MessageView";
  // The last four slots are defaulted, so a message without a reply, reactions or attachments can
  // leave those keys out. ServerPush::MessageAppended describes a message with nearly the same
  // fields but not the same positions: it starts with container_tenant_id and has no reactions,
  // which moves message_id from element 0 to element 1.
  static constexpr std::array slots{
      field<&MessageView::message_id>("message_id"),
      field<&MessageView::seq>("seq"),
      field<&MessageView::author_id>("author_id"),
      field<&MessageView::author_name>("author_name"),
      field<&MessageView::text>("text"),
      field<&MessageView::timestamp_ms>("timestamp_ms"),
      field<&MessageView::reply_to>("reply_to", defaulted),
      field<&MessageView::reply_preview>("reply_preview", defaulted),
      field<&MessageView::reactions>("reactions", defaulted),
      field<&MessageView::attachments>("attachments", defaulted),
  };
};

template <>
struct Fields<ChatSummary> {
  static constexpr std::string_view name = "ChatSummary";
  // Here is_self comes before type_code and both may be missing, whereas ResponseBody::ChatInfo
  // puts type_code first and requires both. Slots can't be copied from one table to the other
  // without changing the array form and the set of accepted payloads.
  static constexpr std::array slots{
      field<&ChatSummary::container_tenant_id>("container_tenant_id"),
      field<&ChatSummary::title>("title"),
      field<&ChatSummary::snippet>("snippet"),
      field<&ChatSummary::unread>("unread"),
      field<&ChatSummary::timestamp_ms>("timestamp_ms"),
      field<&ChatSummary::muted>("muted"),
      field<&ChatSummary::is_self>("is_self", defaulted),
      field<&ChatSummary::type_code>("type_code", defaulted),
  };
};

template <>
struct Fields<PeerCard> {
  static constexpr std::string_view name = "PeerCard";
  // The ids come as tenant_id, then account_id, the reverse of ResponseBody::LoggedIn and
  // ResponseBody::Profile. An array starting with 5, 9 means tenant 5 and account 9 here, but
  // account 5 and tenant 9 in those two kinds.
  static constexpr std::array slots{
      field<&PeerCard::tenant_id>("tenant_id"),       field<&PeerCard::account_id>("account_id"),
      field<&PeerCard::display_name>("display_name"), field<&PeerCard::nickname>("nickname"),
      field<&PeerCard::bio>("bio", optional),
  };
};

template <>
struct Fields<MemberCard> {
  static constexpr std::string_view name = "MemberCard";
  // The optional role stands before the required is_owner, which is therefore the sixth element of
  // the array form. A member without a role needs a null in the fifth place there; leaving the
  // element out would move the is_owner value into the place of role.
  static constexpr std::array slots{
      field<&MemberCard::tenant_id>("tenant_id"),       field<&MemberCard::account_id>("account_id"),
      field<&MemberCard::display_name>("display_name"), field<&MemberCard::nickname>("nickname"),
      field<&MemberCard::role>("role", optional),       field<&MemberCard::is_owner>("is_owner"),
  };
};

template <>
struct Fields<UserCard> {
  static constexpr std::string_view name = "UserCard";
  // These are the first four slots of PeerCard and MemberCard in the same order, tenant before
  // account; this record just ends there and has nothing that may be missing.
  static constexpr std::array slots{
      field<&UserCard::tenant_id>("tenant_id"),
      field<&UserCard::account_id>("account_id"),
      field<&UserCard::display_name>("display_name"),
      field<&UserCard::nickname>("nickname"),
  };
};

// ---- requests -------------------------------------------------------------------------------

template <>
struct EnumNames<LoginKind> {
  static constexpr std::string_view name = "LoginKind";
  // The size is written out, so a fourth name without raising the 3 doesn't compile. Raising it
  // without adding a name does compile and leaves an empty text at the end, so change both
  // together.
  static constexpr std::array<std::string_view, 3> names{"Phone", "Email", "Nickname"};
};

template <>
struct Fields<AlbumItem> {
  static constexpr std::string_view name = "AlbumItem";
  // An item of SendAlbumMessage::items. Its blurhash is optional, so null is as good as leaving it
  // out, and the same holds for the blurhash of SendMediaMessage.
  static constexpr std::array slots{
      field<&AlbumItem::upload_id>("upload_id"),
      field<&AlbumItem::blurhash>("blurhash", optional),
  };
};

// Defines the table of one kind that has fields. The # operator takes the argument as spelled, so
// Enum must be the full RequestBody, ResponseBody or ServerPush; passing the alias Rq would record
// "Rq" in variant_of. The aliases serve only inside the field list. Naming Slot in to_array fixes
// the element type, and the count follows from the list. The macro specializes Fields by its bare
// name, so it has to be used inside this namespace.
#define KORVENNA_KIND_FIELDS(Enum, Kind, ...)                         \
  template <>                                                         \
  struct Fields<Enum::Kind> {                                         \
    static constexpr std::string_view name = Enum::Kind::kind_name;   \
    static constexpr std::string_view variant_of = #Enum;             \
    static constexpr auto slots = std::to_array<Slot>({__VA_ARGS__}); \
  };
// A kind without fields needs its own macro because to_array can't build an array from an empty
// list: a built-in array of length zero doesn't exist, while std::array<Slot, 0> does.
#define KORVENNA_UNIT_KIND(Enum, Kind)                              \
  template <>                                                       \
  struct Fields<Enum::Kind> {                                       \
    static constexpr std::string_view name = Enum::Kind::kind_name; \
    static constexpr std::string_view variant_of = #Enum;           \
    static constexpr std::array<Slot, 0> slots{};                   \
  };

using Rq = RequestBody;
// The optional request fields are reply_to, filename and blurhash; everything else must be
// present, including bio in UpdateProfile, although the Profile answer may lack it. UploadMedia
// and BeginUpload share their first three slots and differ in the fourth, which is bytes in one
// and total_len in the other.
KORVENNA_KIND_FIELDS(RequestBody, Login, field<&Rq::Login::kind>("kind"), field<&Rq::Login::login>("login"),
                     field<&Rq::Login::password>("password"), field<&Rq::Login::contour>("contour"))
KORVENNA_UNIT_KIND(RequestBody, ListChats)
KORVENNA_KIND_FIELDS(RequestBody, OpenChat, field<&Rq::OpenChat::container_tenant_id>("container_tenant_id"),
                     field<&Rq::OpenChat::limit>("limit"))
KORVENNA_KIND_FIELDS(RequestBody, SendMessage, field<&Rq::SendMessage::container_tenant_id>("container_tenant_id"),
                     field<&Rq::SendMessage::text>("text"), field<&Rq::SendMessage::reply_to>("reply_to", optional))
KORVENNA_KIND_FIELDS(RequestBody, MarkRead, field<&Rq::MarkRead::container_tenant_id>("container_tenant_id"),
                     field<&Rq::MarkRead::up_to_seq>("up_to_seq"))
KORVENNA_KIND_FIELDS(RequestBody, FindUsers, field<&Rq::FindUsers::query>("query"))
KORVENNA_KIND_FIELDS(RequestBody, StartChat, field<&Rq::StartChat::with_tenant_id>("with_tenant_id"))
KORVENNA_KIND_FIELDS(RequestBody, CreateGroup, field<&Rq::CreateGroup::title>("title"),
                     field<&Rq::CreateGroup::kind>("kind"))
KORVENNA_KIND_FIELDS(RequestBody, JoinGroup, field<&Rq::JoinGroup::container_tenant_id>("container_tenant_id"))
KORVENNA_KIND_FIELDS(RequestBody, LeaveGroup, field<&Rq::LeaveGroup::container_tenant_id>("container_tenant_id"))
KORVENNA_KIND_FIELDS(RequestBody, DeleteMessage, field<&Rq::DeleteMessage::container_tenant_id>("container_tenant_id"),
                     field<&Rq::DeleteMessage::message_id>("message_id"))
KORVENNA_KIND_FIELDS(RequestBody, Typing, field<&Rq::Typing::container_tenant_id>("container_tenant_id"),
                     field<&Rq::Typing::typing>("typing"))
KORVENNA_UNIT_KIND(RequestBody, GetProfile)
KORVENNA_KIND_FIELDS(RequestBody, UpdateProfile, field<&Rq::UpdateProfile::bio>("bio"))
KORVENNA_KIND_FIELDS(RequestBody, React, field<&Rq::React::container_tenant_id>("container_tenant_id"),
                     field<&Rq::React::message_id>("message_id"), field<&Rq::React::emoji>("emoji"),
                     field<&Rq::React::on>("on"))
KORVENNA_KIND_FIELDS(RequestBody, ChatInfo, field<&Rq::ChatInfo::container_tenant_id>("container_tenant_id"))
KORVENNA_KIND_FIELDS(RequestBody, UploadMedia, field<&Rq::UploadMedia::container_tenant_id>("container_tenant_id"),
                     field<&Rq::UploadMedia::media_kind>("media_kind"),
                     field<&Rq::UploadMedia::filename>("filename", optional), field<&Rq::UploadMedia::bytes>("bytes"))
KORVENNA_KIND_FIELDS(RequestBody, SendMediaMessage,
                     field<&Rq::SendMediaMessage::container_tenant_id>("container_tenant_id"),
                     field<&Rq::SendMediaMessage::upload_id>("upload_id"),
                     field<&Rq::SendMediaMessage::caption>("caption"),
                     field<&Rq::SendMediaMessage::reply_to>("reply_to", optional),
                     field<&Rq::SendMediaMessage::blurhash>("blurhash", optional))
KORVENNA_KIND_FIELDS(RequestBody, SendAlbumMessage,
                     field<&Rq::SendAlbumMessage::container_tenant_id>("container_tenant_id"),
                     field<&Rq::SendAlbumMessage::items>("items"), field<&Rq::SendAlbumMessage::caption>("caption"),
                     field<&Rq::SendAlbumMessage::reply_to>("reply_to", optional))
KORVENNA_KIND_FIELDS(RequestBody, DownloadMedia, field<&Rq::DownloadMedia::container_tenant_id>("container_tenant_id"),
                     field<&Rq::DownloadMedia::storage_ref>("storage_ref"))
KORVENNA_KIND_FIELDS(RequestBody, BeginUpload, field<&Rq::BeginUpload::container_tenant_id>("container_tenant_id"),
                     field<&Rq::BeginUpload::media_kind>("media_kind"),
                     field<&Rq::BeginUpload::filename>("filename", optional),
                     field<&Rq::BeginUpload::total_len>("total_len"))

template <>
struct Variants<RequestBody> {
  // Must stay the same text as the variant_of that the macros store in each request kind, which
  // they take from their first argument.
  static constexpr std::string_view name = "RequestBody";
};

template <>
struct Fields<ClientRequest> {
  static constexpr std::string_view name = "ClientRequest";
  // The body slot leads to a variant, not to a plain record, so what follows req_id is read by the
  // table of whichever kind the body names.
  static constexpr std::array slots{
      field<&ClientRequest::req_id>("req_id"),
      field<&ClientRequest::body>("body"),
  };
};

// ---- responses ------------------------------------------------------------------------------

using Rs = ResponseBody;
// One table for each of the 16 alternatives of ResponseBody, in the same order; a new alternative
// needs its own entry here. RequestBody also has a ChatInfo, but that is a separate type with a
// single slot, and variant_of tells the two tables apart. In the ChatInfo answer peer is optional
// and members defaulted, so null is accepted for the first and refused for the second.
KORVENNA_KIND_FIELDS(ResponseBody, LoggedIn, field<&Rs::LoggedIn::account_id>("account_id"),
                     field<&Rs::LoggedIn::tenant_id>("tenant_id"), field<&Rs::LoggedIn::display_name>("display_name"),
                     field<&Rs::LoggedIn::contour>("contour"))
KORVENNA_KIND_FIELDS(ResponseBody, Chats, field<&Rs::Chats::chats>("chats"))
KORVENNA_KIND_FIELDS(ResponseBody, ChatOpened, field<&Rs::ChatOpened::container_tenant_id>("container_tenant_id"),
                     field<&Rs::ChatOpened::messages>("messages"))
KORVENNA_KIND_FIELDS(ResponseBody, MessageAccepted,
                     field<&Rs::MessageAccepted::container_tenant_id>("container_tenant_id"),
                     field<&Rs::MessageAccepted::message_id>("message_id"), field<&Rs::MessageAccepted::seq>("seq"))
KORVENNA_KIND_FIELDS(ResponseBody, ReadMarked, field<&Rs::ReadMarked::container_tenant_id>("container_tenant_id"),
                     field<&Rs::ReadMarked::up_to_seq>("up_to_seq"))
KORVENNA_KIND_FIELDS(ResponseBody, Users, field<&Rs::Users::users>("users"))
KORVENNA_KIND_FIELDS(ResponseBody, ChatStarted, field<&Rs::ChatStarted::container_tenant_id>("container_tenant_id"))
KORVENNA_KIND_FIELDS(ResponseBody, GroupLeft, field<&Rs::GroupLeft::container_tenant_id>("container_tenant_id"))
KORVENNA_KIND_FIELDS(ResponseBody, MessageDeleted,
                     field<&Rs::MessageDeleted::container_tenant_id>("container_tenant_id"),
                     field<&Rs::MessageDeleted::message_id>("message_id"))
KORVENNA_KIND_FIELDS(ResponseBody, Profile, field<&Rs::Profile::account_id>("account_id"),
                     field<&Rs::Profile::tenant_id>("tenant_id"), field<&Rs::Profile::display_name>("display_name"),
                     field<&Rs::Profile::nickname>("nickname"), field<&Rs::Profile::bio>("bio", optional),
                     field<&Rs::Profile::contour>("contour"))
KORVENNA_KIND_FIELDS(ResponseBody, Reacted, field<&Rs::Reacted::container_tenant_id>("container_tenant_id"),
                     field<&Rs::Reacted::message_id>("message_id"), field<&Rs::Reacted::reactions>("reactions"))
KORVENNA_KIND_FIELDS(ResponseBody, MediaUploaded, field<&Rs::MediaUploaded::upload_id>("upload_id"),
                     field<&Rs::MediaUploaded::attachment>("attachment"))
KORVENNA_KIND_FIELDS(ResponseBody, MediaData, field<&Rs::MediaData::bytes>("bytes"))
KORVENNA_KIND_FIELDS(ResponseBody, UploadBegun, field<&Rs::UploadBegun::upload_key>("upload_key"),
                     field<&Rs::UploadBegun::chunk_bytes>("chunk_bytes"))
KORVENNA_KIND_FIELDS(ResponseBody, ChatInfo, field<&Rs::ChatInfo::container_tenant_id>("container_tenant_id"),
                     field<&Rs::ChatInfo::title>("title"), field<&Rs::ChatInfo::type_code>("type_code"),
                     field<&Rs::ChatInfo::is_self>("is_self"), field<&Rs::ChatInfo::peer>("peer", optional),
                     field<&Rs::ChatInfo::members>("members", defaulted))
KORVENNA_KIND_FIELDS(ResponseBody, Error, field<&Rs::Error::code>("code"), field<&Rs::Error::message>("message"))

template <>
struct Variants<ResponseBody> {
  static constexpr std::string_view name = "ResponseBody";
};

template <>
struct Fields<ServerResponse> {
  static constexpr std::string_view name = "ServerResponse";
  // Traced on [7,{"ChatStarted":[5]}]: element 0 fills req_id with 7, element 1 goes to body, the
  // key ChatStarted selects that kind's table, and its only slot takes 5 as container_tenant_id.
  // Swapping these two slots would break every answer sent in array form.
  static constexpr std::array slots{
      field<&ServerResponse::req_id>("req_id"),
      field<&ServerResponse::body>("body"),
  };
};

// ---- pushes ---------------------------------------------------------------------------------

using Sp = ServerPush;
// Only MessageAppended has fields that may be missing, its last three. ReactionChanged has the
// same three slots as the Reacted answer, and MessageRemoved the same two as MessageDeleted, so a
// change to one of a pair is worth weighing for the other.
KORVENNA_KIND_FIELDS(ServerPush, MessageAppended,
                     field<&Sp::MessageAppended::container_tenant_id>("container_tenant_id"),
                     field<&Sp::MessageAppended::message_id>("message_id"), field<&Sp::MessageAppended::seq>("seq"),
                     field<&Sp::MessageAppended::author_id>("author_id"),
                     field<&Sp::MessageAppended::author_name>("author_name"), field<&Sp::MessageAppended::text>("text"),
                     field<&Sp::MessageAppended::timestamp_ms>("timestamp_ms"),
                     field<&Sp::MessageAppended::reply_to>("reply_to", defaulted),
                     field<&Sp::MessageAppended::reply_preview>("reply_preview", defaulted),
                     field<&Sp::MessageAppended::attachments>("attachments", defaulted))
KORVENNA_KIND_FIELDS(ServerPush, ReadStateChanged,
                     field<&Sp::ReadStateChanged::container_tenant_id>("container_tenant_id"),
                     field<&Sp::ReadStateChanged::by_account_id>("by_account_id"),
                     field<&Sp::ReadStateChanged::up_to_seq>("up_to_seq"))
KORVENNA_KIND_FIELDS(ServerPush, MessageRemoved, field<&Sp::MessageRemoved::container_tenant_id>("container_tenant_id"),
                     field<&Sp::MessageRemoved::message_id>("message_id"))
KORVENNA_KIND_FIELDS(ServerPush, Typing, field<&Sp::Typing::container_tenant_id>("container_tenant_id"),
                     field<&Sp::Typing::by_account_id>("by_account_id"), field<&Sp::Typing::by_name>("by_name"),
                     field<&Sp::Typing::typing>("typing"))
KORVENNA_KIND_FIELDS(ServerPush, ReactionChanged,
                     field<&Sp::ReactionChanged::container_tenant_id>("container_tenant_id"),
                     field<&Sp::ReactionChanged::message_id>("message_id"),
                     field<&Sp::ReactionChanged::reactions>("reactions"))

template <>
struct Variants<ServerPush> {
  // Unlike the two bodies above, this variant has no envelope table around it, and none of its
  // kinds carries a req_id, so a push can't be matched to a request by number.
  static constexpr std::string_view name = "ServerPush";
};

#undef KORVENNA_KIND_FIELDS
#undef KORVENNA_UNIT_KIND

}  // namespace korvenna::protocol::json
