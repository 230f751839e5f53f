/*
 * Turns stored accounts, chats and messages into the JSON records that clients receive. The
 * message records share one helper for their common fields, and the chat records work out titles,
 * snippets and unread counts at the moment of the call instead of keeping them. Some records
 * depend on who is looking, and their functions take a viewer's account id; the others read the
 * same for everyone. Nothing here changes the stored data.
 */
#include "messenger_records.hpp"

#include <algorithm>

namespace korvenna::peer::detail {

namespace {

// At most `max` characters of a UTF-8 text, with "…" when cut.
std::string shorten(const std::string& text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted and a cut
    // falls between characters. With max 80, a text of exactly 80 stays whole; the start of an
    // 81st triggers the cut.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max) return text.substr(0, i) + "…";
      ++chars;
    }
  }
  return text;
}

std::string media_label(const std::string& kind) {
  if (kind == "image") return "Фото";
  if (kind == "audio") return "Аудио";
  if (kind == "voice") return "Голосовое сообщение";
  if (kind == "video_message") return "Видео-кружок";
  return "Файл";
}

json attachments_json(const StoredMessage& m) {
  json list = json::array();
  for (const auto& a : m.attachments) list.push_back(attachment_json(a));
  return list;
}

// No preview when the message is not a reply or its target cannot be found. A target without text
// is named by its first attachment, and one with neither gives an empty string, which still shows
// that it exists.
[[nodiscard]] std::optional<std::string> reply_preview(StoredChat& c, const std::optional<std::int64_t>& reply_to) {
  if (!reply_to) return std::nullopt;
  StoredMessage* m = Store::message(c, *reply_to);
  if (!m) return std::nullopt;
  if (!m->text.empty()) return shorten(m->text, 80);
  if (!m->attachments.empty()) return media_label(m->attachments.front().media_kind);
  return std::string();
}

// What both message records hold, from message_id to reply_preview, in their order.
void put_message_fields(json& j, Store& store, StoredChat& c, const StoredMessage& m) {
  j["message_id"] = m.message_id;
  j["seq"] = m.seq;
  j["author_id"] = store.author_tenant(m.author_account);
  j["author_name"] = store.author_name(m.author_account);
  j["text"] = m.text;
  j["timestamp_ms"] = m.timestamp_ms;
  j["reply_to"] = opt(m.reply_to);
  j["reply_preview"] = opt(reply_preview(c, m.reply_to));
}

}  // namespace

// Only a direct chat between people depends on the viewer: it is named after the first other
// member whose account exists. If there is none, the stored title is used, which may be empty.
std::string chat_title(Store& store, const StoredChat& c, std::int64_t viewer) {
  if (c.type_code != "d" || c.is_self) return c.title;
  for (const auto& m : c.members) {
    if (m.account_id != viewer) {
      if (auto* a = store.account(m.account_id)) return a->display_name;
    }
  }
  return c.title;
}

json attachment_json(const StoredAttachment& a) {
  json j = json::object();
  j["attachment_id"] = a.attachment_id;
  j["media_kind"] = a.media_kind;
  j["mini_ref"] = opt(a.mini_ref);
  j["full_ref"] = a.full_ref;
  j["blur_ref"] = nullptr;
  j["blurhash"] = opt(a.blurhash);
  j["width"] = opt(a.width);
  j["height"] = opt(a.height);
  j["duration_ms"] = nullptr;
  j["waveform"] = json::array();
  j["size_bytes"] = a.size_bytes;
  j["filename"] = opt(a.filename);
  return j;
}

// "mine" is worked out for one viewer, so the list cannot be reused for another.
json reactions_json(const StoredMessage& m, std::int64_t viewer) {
  json list = json::array();
  for (const auto& r : m.reactions) {
    json j = json::object();
    j["emoji"] = r.emoji;
    j["count"] = static_cast<std::int64_t>(r.accounts.size());
    j["mine"] = std::find(r.accounts.begin(), r.accounts.end(), viewer) != r.accounts.end();
    list.push_back(std::move(j));
  }
  return list;
}

json message_json(Store& store, StoredChat& c, const StoredMessage& m, std::int64_t viewer) {
  json j = json::object();
  put_message_fields(j, store, c, m);
  j["reactions"] = reactions_json(m, viewer);
  j["attachments"] = attachments_json(m);
  return j;
}

// Takes no viewer and leaves the reactions out, so the same record fits all members of the chat.
// The chat's id is included because the record does not come inside a chat's history.
json appended_json(Store& store, StoredChat& c, const StoredMessage& m) {
  json j = json::object();
  j["container_tenant_id"] = c.container_tenant_id;
  put_message_fields(j, store, c, m);
  j["attachments"] = attachments_json(m);
  return j;
}

json chat_summary(Store& store, StoredChat& c, std::int64_t viewer) {
  json j = json::object();
  j["container_tenant_id"] = c.container_tenant_id;
  j["title"] = chat_title(store, c, viewer);
  std::string snippet;
  std::int64_t ts = 0;
  if (!c.messages.empty()) {
    const StoredMessage& last = c.messages.back();
    // Text wins over attachments: the label of the first attachment appears only when the last
    // message has no text.
    snippet = !last.text.empty() || last.attachments.empty() ? shorten(last.text, 80)
                                                             : media_label(last.attachments.front().media_kind);
    ts = last.timestamp_ms;
  }
  // Checked with contains first, because operator[] on its own would add a read mark for a viewer
  // who has none.
  std::int64_t read = c.read.contains(viewer) ? c.read[viewer] : 0;
  std::int64_t unread = 0;
  for (const auto& m : c.messages) {
    // A viewer's own messages do not count. With a read mark of 2, a message with seq 3 is unread
    // for everyone but its author.
    if (m.seq > read && m.author_account != viewer) ++unread;
  }
  j["snippet"] = snippet;
  j["unread"] = unread;
  // Stays 0 for a chat without messages, and the snippet stays empty.
  j["timestamp_ms"] = ts;
  j["muted"] = false;
  j["is_self"] = c.is_self;
  j["type_code"] = c.type_code;
  return j;
}

json user_json(const StoredAccount& a) {
  json j = json::object();
  j["tenant_id"] = a.tenant_id;
  j["account_id"] = a.account_id;
  j["display_name"] = a.display_name;
  j["nickname"] = a.nickname;
  return j;
}

// The contour is passed in because it belongs to a session, not to the account;
// Messenger::on_ended drops it with the login.
json profile_json(const StoredAccount& a, const std::string& contour) {
  json j = json::object();
  j["account_id"] = a.account_id;
  j["tenant_id"] = a.tenant_id;
  j["display_name"] = a.display_name;
  j["nickname"] = a.nickname;
  j["bio"] = opt(a.bio);
  j["contour"] = contour;
  return j;
}

}  // namespace korvenna::peer::detail
