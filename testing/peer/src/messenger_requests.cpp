/*
 * Carries out one JSON request of a session against the store, sends the answer, then the pushes
 * the request caused. handle_request parses the payload, dispatch looks the kind up in
 * kRequestKinds, checks its form and the login and calls the handler, which returns an Answer or
 * leaves through refuse; a refusal becomes an Error answer. Handlers send nothing themselves: they
 * queue Push entries, whose bodies are written after the answer, once for each receiving session.
 * A push must therefore hold ids and look its chat or message up again, not keep references from
 * the handler. Who is logged in is kept in the store's logins, by session id.
 */
#include "messenger_requests.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "messenger_media.hpp"
#include "messenger_records.hpp"
#include "messenger_wire.hpp"

namespace korvenna::peer::detail {

namespace {

// Lower case for Latin and Cyrillic letters, enough for searching names and logging in.
std::string lower_ascii(std::string_view s) {
  std::string out;
  // Each branch below writes as many bytes as it reads, so the length reserved here is exact.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xD0 && i + 1 < s.size()) {
      // The second byte of the pair is consumed here, hence the extra step of i. A 0xD0 that ends
      // the text fails the length check above and is copied as it stands.
      auto n = static_cast<unsigned char>(s[i + 1]);
      ++i;
      if (n >= 0x90 && n <= 0x9F) {  // А..П
        out += '\xD0';
        out += static_cast<char>(n + 0x20);
      } else if (n >= 0xA0 && n <= 0xAF) {  // Р..Я
        // The small letters of this half sit under the other lead byte: Р is D0 A0 and р is D1 80,
        // so the lead changes and the second byte goes down by 0x20. In the first half the lead
        // stays and the second byte goes up: А is D0 90, а is D0 B0.
        out += '\xD1';
        out += static_cast<char>(n - 0x20);
      } else if (n == 0x81) {  // Ё
        out += "\xD1\x91";
      } else {
        out += static_cast<char>(c);
        out += static_cast<char>(n);
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Kept in the session's handler_state from a successful Login on. me and deliver_pushes go by
// store.logins, so the two have to be written together, as login does.
struct SessionData {
  std::optional<std::int64_t> account;
};

// A push a request causes, written for each member who receives it.
struct Push {
  // The chat whose members receive the push. It is looked up at delivery, and a push whose chat is
  // gone by then is skipped.
  std::int64_t chat;
  std::string kind;
  // Called at delivery with the account logged in on the receiving session, after the handler has
  // returned, so it may not capture the handler's locals by reference. A null result means that
  // this session is sent nothing.
  std::function<json(std::int64_t viewer)> fields;
};

struct Answer {
  std::string kind;  // empty: no answer (a Typing notice)
  json fields;
  std::optional<Bytes> media;  // MediaData only
};

// What a handler works with while it carries out one request.
struct Request {
  Store& store;
  const MessengerConfig& config;
  Session& session;
  // Owned by handle_request, which empties it when the request fails: what a handler queued before
  // a refusal is not sent.
  std::vector<Push>& pushes;
};

// ---- what the handlers share -------------------------------------------------------------------

std::int64_t me(Request& r) {
  // dispatch calls this for each kind that needs a login, so a handler of such a kind gets an
  // account that came from a login on this very session.
  auto it = r.store.logins.find(r.session.id());
  if (it == r.store.logins.end()) refuse("unauthorized", "сначала выполните вход");
  return it->second;
}

// Tells a missing chat (not_found) from one the account is not in (forbidden). The reference
// points into store.chats, so changes made through it are stored. After this call Store::member
// for the same account is not null.
StoredChat& chat_of(Request& r, std::int64_t id, std::int64_t me) {
  auto it = r.store.chats.find(id);
  if (it == r.store.chats.end()) refuse("not_found", "чат не найден");
  if (!Store::member(it->second, me)) refuse("forbidden", kNoAccess);
  return it->second;
}

// The check before a message is written, shared by text, media and albums. In a chat of type "c"
// membership is not enough, the member has to be an owner. A reply has to name a message of this
// same chat, not of another one.
StoredChat& writable_chat(Request& r, std::int64_t id, std::int64_t my, const std::optional<std::int64_t>& reply_to) {
  StoredChat& c = chat_of(r, id, my);
  if (c.type_code == "c" && !Store::member(c, my)->is_owner) refuse("forbidden", "в канал пишет только владелец");
  if (reply_to && !Store::message(c, *reply_to)) refuse("not_found", "сообщение для ответа не найдено");
  return c;
}

// An unknown key, an upload still missing chunks and one made for another chat give the same
// refusal. An upload begun in chat 5 cannot be sent in chat 7, even by a member of both.
StoredUpload& finished_upload(Request& r, std::int64_t key, std::int64_t container) {
  auto it = r.store.uploads.find(key);
  if (it == r.store.uploads.end() || !it->second.complete || it->second.container_tenant_id != container) {
    refuse("not_found", "загрузка " + std::to_string(key) + " не найдена в этом чате");
  }
  return it->second;
}

// The contour text the session gave at its login, or an empty string when there is none.
std::string contour_of(Request& r) {
  auto it = r.store.contours.find(r.session.id());
  return it == r.store.contours.end() ? std::string() : it->second;
}

// MessageAccepted, and the MessageAppended push to the chat.
Answer accepted(Request& r, StoredChat& c, const StoredMessage& m) {
  json j = json::object();
  j["container_tenant_id"] = c.container_tenant_id;
  j["message_id"] = m.message_id;
  j["seq"] = m.seq;
  // Only ids go into the push: m and c are references into the store, and the message may have
  // moved or gone by the time the push is written.
  std::int64_t chat = c.container_tenant_id, message_id = m.message_id;
  Store& store = r.store;
  r.pushes.push_back({chat, "MessageAppended", [&store, chat, message_id](std::int64_t) {
                        // deliver_pushes has found the chat under this id just before it calls, so
                        // at does not throw here.
                        StoredChat& ch = store.chats.at(chat);
                        StoredMessage* msg = Store::message(ch, message_id);
                        return msg ? appended_json(store, ch, *msg) : json();
                      }});
  return {"MessageAccepted", std::move(j), std::nullopt};
}

// The shared answer of StartChat, CreateGroup and JoinGroup. It carries the id alone, the same for
// a new chat and for one that was already there, and queues no push.
Answer chat_started(std::int64_t id) {
  json j = json::object();
  j["container_tenant_id"] = id;
  return {"ChatStarted", std::move(j), std::nullopt};
}

// Reads and updates the profile in one place. Without new_bio nothing changes; an empty new_bio
// clears the stored bio to no value, so an empty string is not kept as a bio.
Answer profile(Request& r, std::int64_t my, const std::optional<std::string>& new_bio) {
  StoredAccount* a = r.store.account(my);
  if (!a) refuse("internal", "учётная запись пропала");
  if (new_bio) a->bio = new_bio->empty() ? std::nullopt : new_bio;
  return {"Profile", profile_json(*a, contour_of(r)), std::nullopt};
}

// ---- the handlers, one per request kind --------------------------------------------------------

Answer login(Request& r, std::int64_t, const json& f) {
  const json& kind = field(f, "kind");
  std::string login_text = get_text(f, "login");
  std::string password = get_text(f, "password");
  std::string contour = get_text(f, "contour");
  if (!kind.is_string()) refuse("bad_request", "поле kind: ожидалось Phone, Email или Nickname");
  std::string k = kind.get<std::string>();
  if (k != "Phone" && k != "Email" && k != "Nickname")
    refuse("bad_request", "поле kind: ожидалось Phone, Email или Nickname");
  StoredAccount* found = nullptr;
  // The first account that matches wins. A phone is compared as it is written, while email and
  // nickname ignore case.
  for (auto& a : r.store.accounts) {
    bool match = false;
    if (k == "Phone") {
      match = a.phone == login_text;
    } else if (k == "Email") {
      match = lower_ascii(a.email) == lower_ascii(login_text);
    } else {
      // The '@' before a nickname is optional: "@Bob", "@bob" and "bob" find the same account.
      // Only one is taken off, so "@@bob" is compared as "@bob".
      std::string_view n = login_text;
      if (!n.empty() && n.front() == '@') n.remove_prefix(1);
      match = lower_ascii(a.nickname) == lower_ascii(n);
    }
    if (match) {
      found = &a;
      break;
    }
  }
  // An unknown login and a wrong password get one refusal, so the answer does not tell which of
  // them was wrong. The null check has to stay first, because the second half reads found.
  if (!found || r.store.passwords[found->account_id] != password) {
    refuse("bad_credentials", "неверный логин или пароль");
  }
  // Keyed by session, so one account may be logged in on several sessions at once, and a second
  // Login on the same session replaces the account and the contour of the first.
  r.store.logins[r.session.id()] = found->account_id;
  auto data = std::make_shared<SessionData>();
  data->account = found->account_id;
  r.session.handler_state() = data;
  r.store.contours[r.session.id()] = contour;
  json j = json::object();
  j["account_id"] = found->account_id;
  j["tenant_id"] = found->tenant_id;
  j["display_name"] = found->display_name;
  j["contour"] = contour;
  return {"LoggedIn", std::move(j), std::nullopt};
}

Answer list_chats(Request& r, std::int64_t my, const json&) {
  std::vector<StoredChat*> mine;
  for (auto& [id, c] : r.store.chats) {
    if (Store::member(c, my)) mine.push_back(&c);
  }
  // A chat without messages counts as time 0 and so goes below the chats with dated messages. The
  // sort is stable: chats with equal times keep the order they have in store.chats.
  auto last = [](const StoredChat* c) { return c->messages.empty() ? 0 : c->messages.back().timestamp_ms; };
  std::stable_sort(mine.begin(), mine.end(), [&](auto* a, auto* b) { return last(a) > last(b); });
  json list = json::array();
  for (auto* c : mine) list.push_back(chat_summary(r.store, *c, my));
  json j = json::object();
  j["chats"] = std::move(list);
  return {"Chats", std::move(j), std::nullopt};
}

Answer open_chat(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::uint64_t limit = get_u64(f, "limit", 0xFFFFFFFFu);
  StoredChat& c = chat_of(r, id, my);
  // Only the newest messages are returned, oldest of them first. With 120 stored and a limit of 50
  // the loop runs from 70 to 119; with 3 stored it runs from 0 to 2. Taking the smaller number
  // also keeps the subtraction below from going under zero.
  std::size_t n = std::min<std::size_t>(limit, c.messages.size());
  json list = json::array();
  for (std::size_t i = c.messages.size() - n; i < c.messages.size(); ++i) {
    list.push_back(message_json(r.store, c, c.messages[i], my));
  }
  json j = json::object();
  j["container_tenant_id"] = id;
  j["messages"] = std::move(list);
  return {"ChatOpened", std::move(j), std::nullopt};
}

Answer send_message(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::string text = get_text(f, "text");
  auto reply_to = get_opt_i64(f, "reply_to");
  // The checks come before append, so a refused message leaves nothing in the chat.
  StoredChat& c = writable_chat(r, id, my, reply_to);
  StoredMessage& m = r.store.append(c, my, std::move(text), reply_to, {}, r.store.now());
  return accepted(r, c, m);
}

Answer mark_read(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::int64_t up_to = get_i64(f, "up_to_seq");
  StoredChat& c = chat_of(r, id, my);
  std::int64_t& mark = c.read[my];
  // The mark only moves forward: with 8 stored, a late request for 5 leaves 8, and both the answer
  // and the push say 8. The result is copied into now_mark because mark is a reference into the
  // store and the push is written later.
  mark = std::max(mark, up_to);
  std::int64_t now_mark = mark;
  json j = json::object();
  j["container_tenant_id"] = id;
  j["up_to_seq"] = now_mark;
  r.pushes.push_back({id, "ReadStateChanged", [id, my, now_mark](std::int64_t) {
                        json p = json::object();
                        p["container_tenant_id"] = id;
                        p["by_account_id"] = my;
                        p["up_to_seq"] = now_mark;
                        return p;
                      }});
  return {"ReadMarked", std::move(j), std::nullopt};
}

Answer find_users(Request& r, std::int64_t my, const json& f) {
  std::string query = lower_ascii(get_text(f, "query"));
  json list = json::array();
  // An empty text is found inside any other, so without this check an empty query would list every
  // other account. It gives an empty list instead.
  if (!query.empty()) {
    for (const auto& a : r.store.accounts) {
      if (a.account_id == my) continue;
      // The nickname is searched without a leading '@', the other fields with the query as typed.
      // For the query "@" alone q becomes empty, and the !q.empty() test below keeps it from
      // matching every nickname.
      std::string q = query;
      if (q.front() == '@') q.erase(0, 1);
      bool hit = lower_ascii(a.display_name).find(query) != std::string::npos ||
                 (!q.empty() && lower_ascii(a.nickname).find(q) != std::string::npos) ||
                 a.phone.find(query) != std::string::npos || lower_ascii(a.email).find(query) != std::string::npos;
      if (!hit) continue;
      list.push_back(user_json(a));
    }
  }
  json j = json::object();
  j["users"] = std::move(list);
  return {"Users", std::move(j), std::nullopt};
}

Answer start_chat(Request& r, std::int64_t my, const json& f) {
  std::int64_t tenant = get_i64(f, "with_tenant_id");
  StoredAccount* other = r.store.account_by_tenant(tenant);
  if (!other) refuse("not_found", "пользователь не найден");
  std::int64_t them = other->account_id;
  // A pair of accounts has one direct chat, and an account has one chat with itself, so an
  // existing one is returned before a new one is made. The two cases are told apart by is_self:
  // the chat with oneself has a single member and would not stand for a pair.
  for (auto& [id, c] : r.store.chats) {
    if (c.type_code != "d") continue;
    if (them == my && c.is_self && Store::member(c, my)) return chat_started(id);
    if (them != my && !c.is_self && Store::member(c, my) && Store::member(c, them)) return chat_started(id);
  }
  StoredChat c;
  c.type_code = "d";
  c.is_self = them == my;
  // A chat between two accounts is stored without a title, since each side sees the other's name.
  c.title = c.is_self ? "Избранное" : "";
  c.members.push_back({my, std::nullopt, c.is_self});
  if (!c.is_self) c.members.push_back({them, std::nullopt, false});
  return chat_started(r.store.add_chat(std::move(c)).container_tenant_id);
}

Answer create_group(Request& r, std::int64_t my, const json& f) {
  std::string title = get_text(f, "title");
  std::string kind = get_text(f, "kind");
  // "d" is refused along with unknown kinds, so a direct chat comes only from start_chat, which
  // keeps it single for its pair.
  if (kind != "g" && kind != "gt" && kind != "c") refuse("bad_request", "неизвестный вид группы: " + kind);
  StoredChat c;
  c.type_code = kind;
  c.title = std::move(title);
  // writable_chat goes by the is_owner flag, not by the role text, so the creator needs both set
  // to be able to write in a "c" chat.
  c.members.push_back({my, "owner", true});
  return chat_started(r.store.add_chat(std::move(c)).container_tenant_id);
}

Answer join_group(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  // chat_of cannot be used here, because it refuses an account that is not a member yet.
  auto it = r.store.chats.find(id);
  if (it == r.store.chats.end()) refuse("not_found", "чат не найден");
  StoredChat& c = it->second;
  if (c.type_code == "d") refuse("forbidden", kNoAccess);
  // Joining twice adds no second entry and leaves the role as it was: an owner who sends JoinGroup
  // stays an owner. The answer is the same either way.
  if (!Store::member(c, my)) c.members.push_back({my, c.type_code == "c" ? "subscriber" : "member", false});
  return chat_started(id);
}

Answer leave_group(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  StoredChat& c = chat_of(r, id, my);
  // Both members stay in a direct chat, which start_chat relies on to find it again for the pair.
  if (c.type_code == "d") refuse("forbidden", "из личного чата нельзя выйти");
  // Only the member entry goes. The account's messages and its mark in c.read stay, so after
  // joining again it goes on from the old mark.
  std::erase_if(c.members, [my](const StoredMember& m) { return m.account_id == my; });
  json j = json::object();
  j["container_tenant_id"] = id;
  return {"GroupLeft", std::move(j), std::nullopt};
}

Answer delete_message(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::int64_t message_id = get_i64(f, "message_id");
  StoredChat& c = chat_of(r, id, my);
  StoredMessage* m = Store::message(c, message_id);
  if (!m) refuse("not_found", "сообщение не найдено");
  if (m->author_account != my) refuse("forbidden", "удалять можно только свои сообщения");
  // m points into the list that is changed here and must not be used after this line; the answer
  // and the push are built from message_id.
  std::erase_if(c.messages, [message_id](const StoredMessage& x) { return x.message_id == message_id; });
  json j = json::object();
  j["container_tenant_id"] = id;
  j["message_id"] = message_id;
  // The lambda takes its own copy of j, so moving j into the answer on the next line does not
  // empty the push.
  r.pushes.push_back({id, "MessageRemoved", [j](std::int64_t) { return j; }});
  return {"MessageDeleted", std::move(j), std::nullopt};
}

Answer typing(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  bool on = get_bool(f, "typing");
  // Called for its refusals alone: a typing notice from outside the chat is not passed on.
  chat_of(r, id, my);
  // Looked up once here and copied into the push, so each receiver gets the same name.
  std::string name = r.store.author_name(my);
  r.pushes.push_back({id, "Typing", [id, my, name, on](std::int64_t) {
                        json p = json::object();
                        p["container_tenant_id"] = id;
                        p["by_account_id"] = my;
                        p["by_name"] = name;
                        p["typing"] = on;
                        return p;
                      }});
  return {"", json(), std::nullopt};
}

Answer get_profile(Request& r, std::int64_t my, const json&) {
  return profile(r, my, std::nullopt);
}

Answer update_profile(Request& r, std::int64_t my, const json& f) {
  return profile(r, my, get_text(f, "bio"));
}

Answer react(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::int64_t message_id = get_i64(f, "message_id");
  std::string emoji = get_text(f, "emoji");
  bool on = get_bool(f, "on");
  StoredChat& c = chat_of(r, id, my);
  StoredMessage* m = Store::message(c, message_id);
  if (!m) refuse("not_found", "сообщение не найдено");
  if (emoji.empty()) refuse("bad_request", "пустая реакция");
  auto it = std::find_if(m->reactions.begin(), m->reactions.end(), [&](const auto& x) { return x.emoji == emoji; });
  // Repeating a request changes nothing: an account is listed once under an emoji, and taking off
  // a reaction that is not there is no error.
  if (on) {
    if (it == m->reactions.end()) {
      m->reactions.push_back({emoji, {my}});
    } else if (std::find(it->accounts.begin(), it->accounts.end(), my) == it->accounts.end()) {
      it->accounts.push_back(my);
    }
  } else if (it != m->reactions.end()) {
    std::erase(it->accounts, my);
    // An emoji nobody holds any more is removed whole, so each reaction left has at least one
    // account. The iterator is not valid after this; the answer below reads the list anew from m.
    if (it->accounts.empty()) m->reactions.erase(it);
  }
  json j = json::object();
  j["container_tenant_id"] = id;
  j["message_id"] = message_id;
  j["reactions"] = reactions_json(*m, my);
  Store& store = r.store;
  // The list is written for each viewer at delivery and not copied from the answer, which is
  // written for the account that reacted.
  r.pushes.push_back({id, "ReactionChanged", [&store, id, message_id](std::int64_t viewer) {
                        json p = json::object();
                        p["container_tenant_id"] = id;
                        p["message_id"] = message_id;
                        StoredMessage* msg = Store::message(store.chats.at(id), message_id);
                        p["reactions"] = msg ? reactions_json(*msg, viewer) : json::array();
                        return p;
                      }});
  return {"Reacted", std::move(j), std::nullopt};
}

Answer chat_info(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  StoredChat& c = chat_of(r, id, my);
  json j = json::object();
  j["container_tenant_id"] = id;
  j["title"] = chat_title(r.store, c, my);
  j["type_code"] = c.type_code;
  j["is_self"] = c.is_self;
  // Stays null in the answer for groups and channels, and for a direct chat whose other account is
  // not found.
  json peer = nullptr;
  if (c.type_code == "d") {
    for (const auto& m : c.members) {
      // In a chat of two this picks the member who is not the viewer. In a chat with oneself the
      // only member is the viewer, and is_self lets it through.
      if (m.account_id != my || c.is_self) {
        if (auto* a = r.store.account(m.account_id)) {
          peer = user_json(*a);
          peer["bio"] = opt(a->bio);
        }
        break;
      }
    }
  }
  j["peer"] = std::move(peer);
  json members = json::array();
  for (const auto& m : c.members) {
    auto* a = r.store.account(m.account_id);
    // A member whose account is not found is left out of the list, so the list can be shorter than
    // c.members.
    if (!a) continue;
    json card = user_json(*a);
    card["role"] = opt(m.role);
    card["is_owner"] = m.is_owner;
    members.push_back(std::move(card));
  }
  j["members"] = std::move(members);
  return {"ChatInfo", std::move(j), std::nullopt};
}

Answer upload_media(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::string kind = get_text(f, "media_kind");
  auto filename = get_opt_text(f, "filename");
  Bytes bytes = get_bytes(f, "bytes");
  chat_of(r, id, my);
  // The upload is recorded with the full length, which has to be read before the bytes are moved
  // away on the next line.
  StoredUpload& u = r.store.add_upload(id, my, std::move(kind), std::move(filename), bytes.size());
  u.bytes = std::move(bytes);
  // Only a complete upload gets past finished_upload and download_media. Here the whole file came
  // in one request, so it can be sent at once.
  u.complete = true;
  json j = json::object();
  // The client names this key as upload_id in SendMediaMessage or SendAlbumMessage; until then no
  // message holds the file.
  j["upload_id"] = u.upload_key;
  j["attachment"] = attachment_json(r.store.attachment_for(u, std::nullopt));
  return {"MediaUploaded", std::move(j), std::nullopt};
}

Answer send_media_message(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::int64_t upload_id = get_i64(f, "upload_id");
  std::string caption = get_text(f, "caption");
  auto reply_to = get_opt_i64(f, "reply_to");
  auto blurhash = get_opt_text(f, "blurhash");
  StoredChat& c = writable_chat(r, id, my, reply_to);
  // The upload is looked up with the id of the chat being written to, so the file has to belong to
  // it. A refusal here comes before append and leaves no message.
  StoredAttachment a = r.store.attachment_for(finished_upload(r, upload_id, id), blurhash);
  StoredMessage& m = r.store.append(c, my, std::move(caption), reply_to, {std::move(a)}, r.store.now());
  return accepted(r, c, m);
}

Answer send_album_message(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  const json& items = field(f, "items");
  if (!items.is_array()) refuse("bad_request", "поле items: ожидался список");
  std::string caption = get_text(f, "caption");
  auto reply_to = get_opt_i64(f, "reply_to");
  StoredChat& c = writable_chat(r, id, my, reply_to);
  // The items are read first and their uploads looked up after that, and append comes last. One
  // malformed item or one unfinished upload refuses the whole album, and no part of it is stored.
  // The attachments keep the order of the items.
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> parsed;
  for (const json& item : items) {
    if (!item.is_object()) refuse("bad_request", "элемент items: ожидался объект");
    parsed.emplace_back(get_i64(item, "upload_id"), get_opt_text(item, "blurhash"));
  }
  std::vector<StoredAttachment> attachments;
  for (auto& [upload_id, blurhash] : parsed) {
    attachments.push_back(r.store.attachment_for(finished_upload(r, upload_id, id), blurhash));
  }
  StoredMessage& m = r.store.append(c, my, std::move(caption), reply_to, std::move(attachments), r.store.now());
  return accepted(r, c, m);
}

Answer download_media(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::string ref = get_text(f, "storage_ref");
  chat_of(r, id, my);
  // media/<container>/<upload key>/<full|mini>
  std::string prefix = "media/" + std::to_string(id) + "/";
  // The chat id in the path has to be the one whose membership was just checked; otherwise a
  // member of one chat could name a file of another. For id 12 and "media/12/7/full" the prefix is
  // "media/12/", the key is 7 and the part is "full".
  if (!ref.starts_with(prefix)) refuse("not_found", "медиа не найдено");
  std::string rest = ref.substr(prefix.size());
  auto slash = rest.find('/');
  if (slash == std::string::npos) refuse("not_found", "медиа не найдено");
  auto key = parse_key_text(rest.substr(0, slash));
  // Everything after the first slash counts as the part, so "7/full/x" gives "full/x" and is
  // refused.
  std::string part = rest.substr(slash + 1);
  if (!key || (part != "full" && part != "mini")) refuse("not_found", "медиа не найдено");
  auto it = r.store.uploads.find(*key);
  if (it == r.store.uploads.end() || !it->second.complete || it->second.container_tenant_id != id) {
    refuse("not_found", "медиа не найдено");
  }
  const StoredUpload& u = it->second;
  Bytes out;
  // When the stored bytes hold an image pair, each part is served from its own half. Anything else
  // is one file: "full" gives all of it, and there is no "mini" to give.
  auto pair = media::split_image_pair(u.bytes);
  if (pair) {
    ByteView v = part == "full" ? pair->full : pair->mini;
    out.assign(v.begin(), v.end());
  } else if (part == "full") {
    out = u.bytes;
  } else {
    refuse("not_found", "медиа не найдено");
  }
  // The array's exact length, known before megabytes of it are written; the envelope and any
  // unknown keys of a fault need far less than the margin.
  // '[', then each byte's digits and the comma or ']' after it.
  std::size_t text_len = out.empty() ? 2 : 1;
  // For the bytes 7, 42 and 200 the text is "[7,42,200]": 1 for the bracket, then 2, 3 and 4,
  // which makes 10. An empty file is "[]", 2 characters, and skips the loop.
  for (std::uint8_t b : out) text_len += (b >= 100 ? 3 : b >= 10 ? 2 : 1) + 1;
  if (text_len + 1024 > r.config.max_answer_bytes) refuse("too_large", "файл не помещается в один ответ");
  json j = json::object();
  // A mark in place of the array; the bytes themselves travel in Answer::media and are handed to
  // encode_answer apart from the fields.
  j["bytes"] = kBytesMark;
  return {"MediaData", std::move(j), std::move(out)};
}

// The chunks themselves come as range requests (messenger_uploads.cpp).
Answer begin_upload(Request& r, std::int64_t my, const json& f) {
  std::int64_t id = get_i64(f, "container_tenant_id");
  std::string kind = get_text(f, "media_kind");
  auto filename = get_opt_text(f, "filename");
  std::uint64_t total = get_u64(f, "total_len", std::numeric_limits<std::uint64_t>::max());
  chat_of(r, id, my);
  // Checked before add_upload, so a file over the limit leaves no upload record behind.
  if (total > r.config.max_upload_bytes) refuse("too_large", "файл слишком велик");
  StoredUpload& u = r.store.add_upload(id, my, std::move(kind), std::move(filename), total);
  // Stored with the upload and told to the client in the same answer, so both sides go by one
  // chunk size.
  r.store.upload_chunk[u.upload_key] = r.config.chunk_bytes;
  json j = json::object();
  j["upload_key"] = u.upload_key;
  j["chunk_bytes"] = r.config.chunk_bytes;
  return {"UploadBegun", std::move(j), std::nullopt};
}

// ---- the table and the dispatch ----------------------------------------------------------------

struct RequestKind {
  std::string_view name;
  bool bare;          // sent as the kind's name alone ("ListChats"), not {"Kind": {fields}}
  bool before_login;  // may come before a login; every other kind is refused until then
  Answer (*handle)(Request& r, std::int64_t my, const json& fields);  // `my`: the logged-in account
};

// The size has to match the rows. A larger number would compile and leave a row with an empty name
// and a null handler, which a request of kind "" would find and call.
constexpr std::array<RequestKind, 21> kRequestKinds{{
    {"Login", false, true, login},
    {"ListChats", true, false, list_chats},
    {"OpenChat", false, false, open_chat},
    {"SendMessage", false, false, send_message},
    {"MarkRead", false, false, mark_read},
    {"FindUsers", false, false, find_users},
    {"StartChat", false, false, start_chat},
    {"CreateGroup", false, false, create_group},
    {"JoinGroup", false, false, join_group},
    {"LeaveGroup", false, false, leave_group},
    {"DeleteMessage", false, false, delete_message},
    {"Typing", false, false, typing},
    {"GetProfile", true, false, get_profile},
    {"UpdateProfile", false, false, update_profile},
    {"React", false, false, react},
    {"ChatInfo", false, false, chat_info},
    {"UploadMedia", false, false, upload_media},
    {"SendMediaMessage", false, false, send_media_message},
    {"SendAlbumMessage", false, false, send_album_message},
    {"DownloadMedia", false, false, download_media},
    {"BeginUpload", false, false, begin_upload},
}};

// The refusals come in this order: the form (an unknown kind counts as one with fields), the
// login, the kind.
Answer dispatch(Request& r, const std::string& kind, const json& f, bool bare) {
  const auto entry =
      std::find_if(kRequestKinds.begin(), kRequestKinds.end(), [&](const RequestKind& k) { return k.name == kind; });
  const bool known = entry != kRequestKinds.end();
  // An unknown kind sent as a bare name fails here, even before a login. Sent with fields it
  // passes, and then gets "unauthorized" without a login and "unknown kind" with one. A known kind
  // in the wrong form, such as ListChats with fields, fails here too.
  if (bare != (known && entry->bare)) refuse("bad_request", "неверная форма запроса " + kind);
  // A kind allowed before login gets 0, even on a session that is already logged in, so its
  // handler must not use my as an account.
  std::int64_t my = known && entry->before_login ? 0 : me(r);
  if (!known) refuse("bad_request", "неизвестный вид запроса " + kind);
  return entry->handle(r, my, f);
}

void deliver_pushes(Store& store, const MessengerConfig& config, Session& s, std::vector<Push> todo) {
  if (todo.empty()) return;
  auto sessions = s.registry().all();
  for (const Push& p : todo) {
    auto chat = store.chats.find(p.chat);
    if (chat == store.chats.end()) continue;
    for (const auto& other : sessions) {
      auto login = store.logins.find(other->id());
      // Membership is read at delivery, after the request has changed the store. The session that
      // made the request is not left out, and an account logged in on two sessions gets the push
      // on both.
      if (login == store.logins.end() || !Store::member(chat->second, login->second)) continue;
      json fields = p.fields(login->second);
      if (fields.is_null()) continue;
      other->send(frame_type::Push, to_payload(encode_push(p.kind, fields, config.faults.form)));
    }
  }
}

// An empty on_kind makes the fault apply to requests of every kind. A request whose kind could not
// be read has an empty kind and is hit only in that case.
bool fault_hits(const MessengerFaults& faults, const std::string& request_kind) {
  return faults.request != RequestFault::None && (faults.on_kind.empty() || faults.on_kind == request_kind);
}

// The answer is taken by value because a fault may replace it. The request is already carried out
// by now, so a fault changes only what the client hears of it.
void send_answer(const MessengerConfig& config, Session& s, std::uint64_t req_id, const std::string& request_kind,
                 Answer a) {
  const MessengerFaults& faults = config.faults;
  bool hit = fault_hits(faults, request_kind);
  std::string text;
  if (hit) {
    switch (faults.request) {
      case RequestFault::None:
        break;
      case RequestFault::Silence:
      case RequestFault::Stop:
        // Only the answer is held back; handle_request still delivers the pushes after this
        // returns.
        return;
      case RequestFault::CloseMidRequest:
        s.close();
        return;
      case RequestFault::WrongKind: {
        json j = json::object();
        j["container_tenant_id"] = 0;
        // The wrong kind has to differ from the right one, so an answer that really is GroupLeft
        // becomes ChatStarted. Media of the original answer is dropped with it.
        a = Answer{a.kind == "GroupLeft" ? "ChatStarted" : "GroupLeft", std::move(j), std::nullopt};
        break;
      }
      case RequestFault::UnknownReqId:
        // Moves the id far from the one asked: 5 becomes 2^63 + 5. The sum is unsigned and wraps
        // for large ids, but it still differs from the original.
        req_id += 1ull << 63;
        break;
      case RequestFault::MalformedJson:
        break;
    }
  }
  text = encode_answer(req_id, a.kind, a.fields, faults.form, a.media ? &*a.media : nullptr);
  // Measured on the finished text, so it covers answers of any kind. The request stays carried out
  // and its pushes still go out, though the client gets an Error.
  if (text.size() > config.max_answer_bytes) {
    json e = json::object();
    e["code"] = "too_large";
    e["message"] = "ответ не помещается в кадр";
    text = encode_answer(req_id, "Error", e, faults.form, nullptr);
  }
  // Done after the size check, so a too_large Error put in place of the answer is cut short as
  // well.
  if (hit && faults.request == RequestFault::MalformedJson) text.pop_back();
  s.send(frame_type::Response, to_payload(text));
}

}  // namespace

void handle_request(Store& store, const MessengerConfig& config, Session& s, const Bytes& payload) {
  // The last argument turns exceptions off: bad JSON gives a discarded value, which the next line
  // tests.
  json req = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (req.is_discarded() || !req.is_object()) {
    messenger_log_line("session " + std::to_string(s.id()) + ": a request that is no JSON object, dropped");
    return;
  }
  auto rid = req.find("req_id");
  // Without an id no answer could be matched to the request, so it is dropped with a log line
  // instead of getting an Error. A negative number or a string such as "5" counts as unusable too.
  if (rid == req.end() || !rid->is_number_unsigned()) {
    messenger_log_line("session " + std::to_string(s.id()) + ": a request without a usable req_id, dropped");
    return;
  }
  std::uint64_t req_id = rid->get<std::uint64_t>();
  // Stays empty when the body has no readable kind. It is set before dispatch, so a refused
  // request still counts under its kind for the faults.
  std::string kind;
  Answer answer;
  std::vector<Push> pushes;
  Request r{store, config, s, pushes};
  try {
    auto body = req.find("body");
    if (body == req.end()) refuse("bad_request", "нет поля body");
    if (body->is_string()) {
      kind = body->get<std::string>();
      answer = dispatch(r, kind, json::object(), true);
    } else if (body->is_object() && body->size() == 1 && body->begin().value().is_object()) {
      kind = body->begin().key();
      answer = dispatch(r, kind, body->begin().value(), false);
    } else {
      refuse("bad_request", "body: ожидался вид запроса");
    }
  } catch (const Refused& refused) {
    // Nothing in the store is rolled back here; the handlers make their checks before they change
    // anything, and a new one has to do the same.
    pushes.clear();
    json e = json::object();
    e["code"] = refused.code;
    e["message"] = refused.message;
    answer = Answer{"Error", std::move(e), std::nullopt};
  } catch (const std::exception& ex) {
    pushes.clear();
    // The text of the exception goes to the log alone; the client gets a general "internal" error.
    messenger_log_line(std::string("a request failed: ") + ex.what());
    json e = json::object();
    e["code"] = "internal";
    e["message"] = "внутренняя ошибка";
    answer = Answer{"Error", std::move(e), std::nullopt};
  }
  // The request is carried out (stored); the server stops before anything of it goes out.
  if (config.faults.request == RequestFault::Stop && fault_hits(config.faults, kind)) {
    messenger_log_line("session " + std::to_string(s.id()) + ": " + kind + " carried out, the server stops");
    // The requesting session gets no answer and the queued pushes are left unsent, while the
    // changes stay in the store.
    for (const auto& other : s.registry().all()) other->close();
    if (config.on_stop) config.on_stop();
    return;
  }
  // A typing notice is answered by its pushes alone; a refused one gets its Error.
  if (!answer.kind.empty()) send_answer(config, s, req_id, kind, std::move(answer));
  // Comes after the answer, so on the requester's own session MessageAccepted is sent before the
  // MessageAppended of the same message.
  deliver_pushes(store, config, s, std::move(pushes));
}

}  // namespace korvenna::peer::detail
