/*
 * Finds the messenger's records and adds new ones, giving each its number from a counter in the
 * Store that goes up by one each time. Accounts and messages lie in vectors and are found by going
 * through them, so a pointer or reference to one holds only until the next is added to the same
 * vector. Chats and uploads lie in maps, where entries stay in place as others are added. Nothing
 * here checks whether a change is permitted.
 */
#include "messenger_store.hpp"

#include <algorithm>
#include <chrono>

#include "messenger_media.hpp"

namespace korvenna::peer::detail {

std::int64_t Store::now() const {
  if (now_ms) return now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- lookups -----------------------------------------------------------------------------------

StoredAccount* Store::account(std::int64_t id) {
  for (auto& a : accounts) {
    if (a.account_id == id) return &a;
  }
  return nullptr;
}

StoredAccount* Store::account_by_tenant(std::int64_t tenant) {
  for (auto& a : accounts) {
    if (a.tenant_id == tenant) return &a;
  }
  return nullptr;
}

const StoredMember* Store::member(const StoredChat& c, std::int64_t account) {
  for (const auto& m : c.members) {
    if (m.account_id == account) return &m;
  }
  return nullptr;
}

StoredMessage* Store::message(StoredChat& c, std::int64_t id) {
  for (auto& m : c.messages) {
    if (m.message_id == id) return &m;
  }
  return nullptr;
}

std::string Store::author_name(std::int64_t account_id) {
  auto* a = account(account_id);
  return a ? a->display_name : std::string();
}

// 0 means that there is no such account; tenants given out by add_account lie above 1000.
std::int64_t Store::author_tenant(std::int64_t account_id) {
  auto* a = account(account_id);
  return a ? a->tenant_id : 0;
}

// ---- changes -----------------------------------------------------------------------------------

StoredAccount& Store::add_account(const DemoAccount& d) {
  StoredAccount a;
  a.account_id = next_account++;
  // Derived from the account number, so distinct accounts get distinct tenants: account 101 gets
  // tenant 1101.
  a.tenant_id = 1000 + a.account_id;
  a.display_name = d.display_name;
  a.nickname = d.nickname;
  a.phone = d.phone;
  a.email = d.email;
  passwords[a.account_id] = std::string(d.password);
  accounts.push_back(std::move(a));
  StoredAccount& added = accounts.back();
  StoredChat notes;
  notes.type_code = "d";
  notes.title = "Избранное";
  notes.is_self = true;
  notes.members.push_back({added.account_id, std::nullopt, true});
  add_chat(std::move(notes));
  return accounts.back();
}

// Whatever number the caller's chat carries is overwritten. The returned reference is to the
// stored chat, not to the argument.
StoredChat& Store::add_chat(StoredChat c) {
  c.container_tenant_id = next_chat++;
  std::int64_t id = c.container_tenant_id;
  return chats[id] = std::move(c);
}

StoredMessage& Store::append(StoredChat& c, std::int64_t author, std::string text, std::optional<std::int64_t> reply_to,
                             std::vector<StoredAttachment> attachments, std::int64_t ts) {
  StoredMessage m;
  // message_id counts over the whole store, seq only within this chat. Taking seq from the counter
  // just as the message goes to the end keeps the rising order that check_whole demands of a saved
  // state.
  m.message_id = next_message++;
  m.seq = c.next_seq++;
  m.author_account = author;
  m.text = std::move(text);
  m.timestamp_ms = ts;
  m.reply_to = reply_to;
  m.attachments = std::move(attachments);
  c.messages.push_back(std::move(m));
  // A first-time author gets a mark of 0 from the map, which max then raises. The seq is read from
  // the stored message because m has been moved from.
  c.read[author] = std::max(c.read[author], c.messages.back().seq);
  return c.messages.back();
}

StoredUpload& Store::add_upload(std::int64_t container, std::int64_t account_id, std::string kind,
                                std::optional<std::string> filename, std::uint64_t total_len) {
  StoredUpload u;
  u.upload_key = next_upload++;
  u.container_tenant_id = container;
  u.account_id = account_id;
  u.media_kind = std::move(kind);
  u.filename = std::move(filename);
  u.total_len = total_len;
  std::int64_t key = u.upload_key;
  return uploads[key] = std::move(u);
}

namespace {

// Upload 7001 in chat 5001 gives "media/5001/7001/full" for the part "full".
std::string ref_of(const StoredUpload& u, const char* part) {
  return "media/" + std::to_string(u.container_tenant_id) + "/" + std::to_string(u.upload_key) + "/" + part;
}

}  // namespace

StoredAttachment Store::attachment_for(const StoredUpload& u, std::optional<std::string> blurhash) {
  StoredAttachment a;
  a.attachment_id = next_attachment++;
  a.media_kind = u.media_kind;
  a.full_ref = ref_of(u, "full");
  a.size_bytes = static_cast<std::int64_t>(u.bytes.size());
  a.filename = u.filename;
  a.blurhash = std::move(blurhash);
  auto pair = media::split_image_pair(u.bytes);
  if (pair) a.mini_ref = ref_of(u, "mini");
  // For an image pair the width and height come from the full picture, while size_bytes above
  // counts the whole upload. They stay empty if picture_size finds none.
  ByteView picture = pair ? pair->full : ByteView(u.bytes);
  if (auto size = media::picture_size(picture)) {
    a.width = size->first;
    a.height = size->second;
  }
  return a;
}

}  // namespace korvenna::peer::detail
