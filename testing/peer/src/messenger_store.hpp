// What the messenger keeps: accounts and their passwords, chats with their members, messages and
// read marks, uploads, and which session has logged in as whom; with the lookups and the changes
// that the request handlers, the chunked uploads and the demo data share. The store knows nothing
// of requests or answers: refusing what a client may not do is the handlers' part.
//
// Not thread-safe: the messenger holds its mutex around every use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvenna/peer/messenger.hpp"

namespace korvenna::peer::detail {

struct Store {
  std::function<std::int64_t()> now_ms;  // empty: the system clock
  std::vector<StoredAccount> accounts;
  std::map<std::int64_t, std::string> passwords;
  std::map<std::int64_t, StoredChat> chats;
  std::map<std::int64_t, StoredUpload> uploads;
  std::map<std::int64_t, std::uint32_t> upload_chunk;  // the chunk size each upload was offered
  std::map<std::uint64_t, std::int64_t> logins;        // session id -> account
  std::map<std::uint64_t, std::string> contours;       // session id -> the contour it logged in with
  std::int64_t next_account = 101;
  std::int64_t next_chat = 5001;
  std::int64_t next_message = 1;
  std::int64_t next_upload = 7001;
  std::int64_t next_attachment = 1;

  std::int64_t now() const;

  // ---- lookups ---------------------------------------------------------------------------------

  [[nodiscard]] StoredAccount* account(std::int64_t id);
  [[nodiscard]] StoredAccount* account_by_tenant(std::int64_t tenant);
  [[nodiscard]] static const StoredMember* member(const StoredChat& c, std::int64_t account);
  [[nodiscard]] static StoredMessage* message(StoredChat& c, std::int64_t id);
  std::string author_name(std::int64_t account_id);
  std::int64_t author_tenant(std::int64_t account_id);

  // ---- changes ---------------------------------------------------------------------------------

  // A new account with its own notes chat.
  StoredAccount& add_account(const DemoAccount& d);
  // Numbers the chat.
  StoredChat& add_chat(StoredChat c);
  // The author has read what they wrote.
  StoredMessage& append(StoredChat& c, std::int64_t author, std::string text, std::optional<std::int64_t> reply_to,
                        std::vector<StoredAttachment> attachments, std::int64_t ts);
  StoredUpload& add_upload(std::int64_t container, std::int64_t account_id, std::string kind,
                           std::optional<std::string> filename, std::uint64_t total_len);
  // A new attachment showing the upload's bytes: "media/<chat>/<key>/full" (and ".../mini" for an
  // image pair), with the picture's size when the bytes are a PNG or JPEG file.
  StoredAttachment attachment_for(const StoredUpload& u, std::optional<std::string> blurhash);
};

}  // namespace korvenna::peer::detail
