#include "korvenna/commands/page_records.hpp"

#include <cstddef>

#include "korvenna/protocol/json_writer.hpp"
#include "korvenna/protocol/schemas.hpp"

namespace korvenna::commands {

namespace {

// The protocol's field tables give the object form with every key in declaration order; a list
// of records becomes an array of them. Single records start in a 128-byte buffer.
template <class T>
std::string write(const T& value, std::size_t reserve = 128) {
  std::string out;
  out.reserve(reserve);
  protocol::JsonWriter w(out);
  protocol::json::write_json(w, value);
  return out;
}

}  // namespace

std::string write_login_result(const LoginResultDto& record) {
  std::string out;
  out.reserve(128);
  protocol::JsonWriter w(out);
  w.begin_object();
  w.key("account_id");
  w.i64(record.account_id);
  w.key("tenant_id");
  w.i64(record.tenant_id);
  w.key("display_name");
  w.string(record.display_name);
  w.key("contour");
  w.string(record.contour);
  w.end_object();
  return out;
}

std::string page_json(const ProfileDto& record) {
  return write(record);
}
std::string page_json(const SentMessageDto& record) {
  return write(record);
}
std::string page_json(const ChatSummaryDto& record) {
  return write(record);
}
std::string page_json(const MessageDto& record) {
  return write(record);
}
std::string page_json(const AttachmentDto& record) {
  return write(record);
}
std::string page_json(const ReactionDto& record) {
  return write(record);
}
std::string page_json(const UserCardDto& record) {
  return write(record);
}
std::string page_json(const PeerCardDto& record) {
  return write(record);
}
std::string page_json(const MemberCardDto& record) {
  return write(record);
}
std::string page_json(const ChatInfoDto& record) {
  return write(record);
}
std::string page_json(const UploadResultDto& record) {
  return write(record);
}

std::string page_json(const std::vector<ChatSummaryDto>& records) {
  return write(records);
}
// A chat's messages can carry megabytes of text: the buffer starts at about the answer's size, so
// it is not grown (and every byte moved) a dozen times on the way.
std::string page_json(const std::vector<MessageDto>& records) {
  std::size_t texts = 0;
  for (const auto& m : records)
    texts += m.author_name.size() + m.text.size() + (m.reply_preview ? m.reply_preview->size() : 0);
  return write(records, texts + texts / 16 + 512 * records.size() + 2);
}
std::string page_json(const std::vector<ReactionDto>& records) {
  return write(records);
}
std::string page_json(const std::vector<UserCardDto>& records) {
  return write(records);
}

}  // namespace korvenna::commands
