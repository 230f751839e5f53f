// The records of answers and pushes: how a stored chat, message, attachment, reaction list and
// profile is written for the account that looks at it (a direct chat takes the other member's
// name, "mine" and the unread count are the viewer's, a reply carries a preview of what it
// answers). Shared by the answers and the pushes, so both write one thing the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "messenger_store.hpp"
#include "messenger_wire.hpp"

namespace korvenna::peer::detail {

std::string chat_title(Store& store, const StoredChat& c, std::int64_t viewer);
json attachment_json(const StoredAttachment& a);
json reactions_json(const StoredMessage& m, std::int64_t viewer);
// The record of OpenChat's messages.
json message_json(Store& store, StoredChat& c, const StoredMessage& m, std::int64_t viewer);
// The MessageAppended push.
json appended_json(Store& store, StoredChat& c, const StoredMessage& m);
// A row of ListChats.
json chat_summary(Store& store, StoredChat& c, std::int64_t viewer);
// A found user, the other member of a direct chat, a member card: tenant_id, account_id,
// display_name and nickname, to which each adds its own.
json user_json(const StoredAccount& a);
json profile_json(const StoredAccount& a, const std::string& contour);

}  // namespace korvenna::peer::detail
