/*
 * Turns a Store into one JSON text and reads such a text back into a new Store. Writing goes down
 * from state_text through the saved_ helpers; reading goes down from read_store through Reader,
 * which carries the place of each value so that a refusal can name it. The first thing found wrong
 * throws BadState, which unwinds to store_from_state_text and becomes its error text. check_whole
 * runs last, because links between accounts, chats and uploads can only be judged once all of them
 * are read. The two sides must change together: the readers refuse a text that lacks a key they
 * ask for.
 */
#include "messenger_state.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "messenger_media.hpp"

namespace korvenna::peer::detail {

namespace {

using state_json = nlohmann::ordered_json;

constexpr std::string_view kStateFormat = "korvenna-peer-messenger";
// read_store takes exactly this number and converts nothing, so a text with another version is
// refused whole.
constexpr std::int64_t kStateVersion = 1;

// ---- writing ------------------------------------------------------------------------------------

state_json optional_text(const std::optional<std::string>& v) {
  // An absent value is written as an explicit null and not left out, because Reader::field refuses
  // a missing key. Reader::optional_text turns the null back into nullopt.
  return v ? state_json(*v) : state_json(nullptr);
}

state_json optional_number(const std::optional<std::int64_t>& v) {
  return v ? state_json(*v) : state_json(nullptr);
}

state_json saved_attachment(const StoredAttachment& a) {
  // nlohmann takes a braced list of pairs that each begin with a string as an object, so this
  // gives an object and not nested arrays. ordered_json keeps the keys in the order written here.
  return {{"attachment_id", a.attachment_id},      {"media_kind", a.media_kind},
          {"mini_ref", optional_text(a.mini_ref)}, {"full_ref", a.full_ref},
          {"blurhash", optional_text(a.blurhash)}, {"width", optional_number(a.width)},
          {"height", optional_number(a.height)},   {"size_bytes", a.size_bytes},
          {"filename", optional_text(a.filename)}};
}

state_json saved_message(const StoredMessage& m) {
  state_json attachments = state_json::array();
  for (const auto& a : m.attachments) attachments.push_back(saved_attachment(a));
  state_json reactions = state_json::array();
  for (const auto& r : m.reactions) reactions.push_back({{"emoji", r.emoji}, {"accounts", r.accounts}});
  return {{"message_id", m.message_id},
          {"seq", m.seq},
          {"author_account", m.author_account},
          {"text", m.text},
          {"timestamp_ms", m.timestamp_ms},
          {"reply_to", optional_number(m.reply_to)},
          {"attachments", std::move(attachments)},
          {"reactions", std::move(reactions)}};
}

state_json saved_chat(const StoredChat& c) {
  state_json members = state_json::array();
  for (const auto& m : c.members) {
    members.push_back({{"account_id", m.account_id}, {"role", optional_text(m.role)}, {"is_owner", m.is_owner}});
  }
  state_json messages = state_json::array();
  for (const auto& m : c.messages) messages.push_back(saved_message(m));
  state_json read = state_json::array();
  // A JSON object can only have strings as keys, so the map from account to mark is written as a
  // list of small objects. A list can name an account twice, which is why read_chat checks for
  // that.
  for (const auto& [account, seq] : c.read) read.push_back({{"account_id", account}, {"up_to_seq", seq}});
  return {{"container_tenant_id", c.container_tenant_id},
          {"type_code", c.type_code},
          {"title", c.title},
          {"is_self", c.is_self},
          {"members", std::move(members)},
          {"messages", std::move(messages)},
          {"read", std::move(read)},
          {"next_seq", c.next_seq}};
}

// ---- reading ------------------------------------------------------------------------------------

// Why a text is refused, with where in it: thrown from the readers below to the one catch in
// store_from_state_text, never further.
struct BadState {
  std::string what;
};

// Being noreturn, it lets callers such as account_in_list end with it instead of a return value.
[[noreturn]] void bad_state(std::string what) {
  throw BadState{std::move(what)};
}

// One JSON object together with its place in the state. It keeps a reference to the JSON and no
// copy, so the parsed text must outlive it. Places grow as readers nest: the seq of the first
// message in the third chat is reported as "the state.chats[2].messages[0].seq".
class Reader {
 public:
  Reader(const state_json& v, std::string where) : v_(v), where_(std::move(where)) {
    if (!v_.is_object()) bad_state(where_ + " is not an object");
  }

  // A key whose value is null counts as present; only a missing key is refused. The result points
  // into the parsed JSON.
  const state_json& field(const char* key) const {
    auto it = v_.find(key);
    if (it == v_.end()) bad_state(where_ + " has no " + key);
    return *it;
  }
  std::string at(const char* key) const { return where_ + "." + key; }

  // Returns a whole number from min up to the largest int64. With min 1, a 0 is refused as below
  // 1, and 1.0 is refused as well because nlohmann keeps it as a float.
  std::int64_t number(const char* key, std::int64_t min = 0) const {
    const state_json& f = field(key);
    // nlohmann keeps a non-negative integer as unsigned; a float or a boolean is refused.
    if (f.is_number_unsigned()) {
      const auto u = f.get<std::uint64_t>();
      // Compared before the cast: 9223372036854775808, one above the largest int64, would
      // otherwise turn negative and be reported as too small.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        bad_state(at(key) + " is too large");
      if (static_cast<std::int64_t>(u) < min) bad_state(at(key) + " is below " + std::to_string(min));
      return static_cast<std::int64_t>(u);
    }
    // nlohmann counts unsigned values as integers too, but those have returned above. From a
    // parsed text only negative whole numbers pass this line, and they then fail against min,
    // which is 0 or 1 in the calls here.
    if (!f.is_number_integer()) bad_state(at(key) + " is not a whole number");
    const auto n = f.get<std::int64_t>();
    if (n < min) bad_state(at(key) + " is below " + std::to_string(min));
    return n;
  }
  std::optional<std::int64_t> optional_number(const char* key) const {
    // field runs first, so a missing key is still refused and only an explicit null means no
    // value. Anything else goes through number with its min of 0, so a negative width is an error.
    if (field(key).is_null()) return std::nullopt;
    return number(key);
  }
  std::string text(const char* key) const {
    const state_json& f = field(key);
    if (!f.is_string()) bad_state(at(key) + " is not a string");
    return f.get<std::string>();
  }
  std::optional<std::string> optional_text(const char* key) const {
    if (field(key).is_null()) return std::nullopt;
    return text(key);
  }
  bool flag(const char* key) const {
    const state_json& f = field(key);
    if (!f.is_boolean()) bad_state(at(key) + " is not true or false");
    return f.get<bool>();
  }
  // Calls each_item with every element and its place, such as "the state.uploads[0]", ready to be
  // handed to a nested Reader. An empty list calls nothing and is accepted.
  template <typename Each>
  void each(const char* key, Each&& each_item) const {
    const state_json& f = field(key);
    if (!f.is_array()) bad_state(at(key) + " is not a list");
    for (std::size_t i = 0; i < f.size(); ++i) each_item(f[i], at(key) + "[" + std::to_string(i) + "]");
  }

 private:
  const state_json& v_;
  std::string where_;
};

// An account number inside a list (a reaction's accounts).
std::int64_t account_in_list(const state_json& v, const std::string& where) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() >= 1 &&
      v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  // 0 and numbers above the int64 range fail the first test and are unsigned, so this test passes
  // them by and they reach bad_state.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 1) return v.get<std::int64_t>();
  bad_state(where + " is not an account number");
}

StoredAttachment read_attachment(const Reader& r) {
  StoredAttachment a;
  a.attachment_id = r.number("attachment_id", 1);
  a.media_kind = r.text("media_kind");
  a.mini_ref = r.optional_text("mini_ref");
  a.full_ref = r.text("full_ref");
  a.blurhash = r.optional_text("blurhash");
  a.width = r.optional_number("width");
  a.height = r.optional_number("height");
  a.size_bytes = r.number("size_bytes");
  a.filename = r.optional_text("filename");
  return a;
}

// Checks only what one message can show by itself. Whether its seq fits the chat's order, and
// whether its author and reacting accounts exist, is left to check_whole.
StoredMessage read_message(const Reader& r) {
  StoredMessage m;
  m.message_id = r.number("message_id", 1);
  m.seq = r.number("seq", 1);
  m.author_account = r.number("author_account", 1);
  m.text = r.text("text");
  m.timestamp_ms = r.number("timestamp_ms");
  m.reply_to = r.optional_number("reply_to");
  r.each("attachments", [&](const state_json& v, const std::string& where) {
    m.attachments.push_back(read_attachment(Reader(v, where)));
  });
  r.each("reactions", [&](const state_json& v, const std::string& where) {
    Reader reaction(v, where);
    StoredReaction out;
    out.emoji = reaction.text("emoji");
    reaction.each("accounts",
                  [&](const state_json& a, const std::string& at) { out.accounts.push_back(account_in_list(a, at)); });
    m.reactions.push_back(std::move(out));
  });
  return m;
}

StoredChat read_chat(const Reader& r) {
  StoredChat c;
  c.container_tenant_id = r.number("container_tenant_id", 1);
  c.type_code = r.text("type_code");
  if (c.type_code != "d" && c.type_code != "g" && c.type_code != "gt" && c.type_code != "c") {
    bad_state(r.at("type_code") + " is not d, g, gt or c");
  }
  c.title = r.text("title");
  c.is_self = r.flag("is_self");
  r.each("members", [&](const state_json& v, const std::string& where) {
    Reader m(v, where);
    // The braces fill the member by position, so their order must match the order of the struct's
    // fields.
    c.members.push_back({m.number("account_id", 1), m.optional_text("role"), m.flag("is_owner")});
  });
  r.each("messages",
         [&](const state_json& v, const std::string& where) { c.messages.push_back(read_message(Reader(v, where))); });
  r.each("read", [&](const state_json& v, const std::string& where) {
    Reader mark(v, where);
    const std::int64_t account = mark.number("account_id", 1);
    // emplace keeps the first entry and drops a second one for the same account, so without this
    // test a repeated mark would vanish silently. The mark may be 0, while the account must be at
    // least 1.
    if (!c.read.emplace(account, mark.number("up_to_seq")).second) bad_state(where + " repeats an account");
  });
  c.next_seq = r.number("next_seq", 1);
  return c;
}

// The chunk size is not part of StoredUpload but lives in Store::upload_chunk, so it is handed out
// through chunk_bytes, which stays as it was when the field is null.
StoredUpload read_upload(const Reader& r, std::optional<std::uint32_t>& chunk_bytes) {
  StoredUpload u;
  u.upload_key = r.number("upload_key", 1);
  u.container_tenant_id = r.number("container_tenant_id", 1);
  u.account_id = r.number("account_id", 1);
  u.media_kind = r.text("media_kind");
  u.filename = r.optional_text("filename");
  // number refuses anything below 0, so the cast to unsigned cannot wrap.
  u.total_len = static_cast<std::uint64_t>(r.number("total_len"));
  u.complete = r.flag("complete");
  u.range_requests = static_cast<std::uint64_t>(r.number("range_requests"));
  auto bytes = media::from_base64(r.text("bytes"));
  if (!bytes) bad_state(r.at("bytes") + " is not base64");
  // With total_len 10, an unfinished upload may hold 4 bytes, a complete one must hold all 10, and
  // 12 are refused for both.
  if (bytes->size() > u.total_len) bad_state(r.at("bytes") + " is longer than total_len");
  if (u.complete && bytes->size() != u.total_len) bad_state(r.at("bytes") + " of a complete upload is short");
  if (u.complete) {
    u.bytes = std::move(*bytes);
  } else {
    // An unfinished upload's buffer holds its whole length from the start (UploadDigests reads it
    // in place while it grows).
    u.bytes.reserve(u.total_len);
    // Copied in and not moved: taking over the decoded vector would bring its own capacity along
    // and lose the reservation. Moving the upload into the store later keeps this buffer.
    u.bytes.insert(u.bytes.end(), bytes->begin(), bytes->end());
  }
  if (auto chunk = r.optional_number("chunk_bytes")) {
    // The store keeps chunk sizes as 32-bit numbers, so a larger one is refused here before the
    // cast could cut it down.
    if (*chunk > std::numeric_limits<std::uint32_t>::max()) bad_state(r.at("chunk_bytes") + " is too large");
    chunk_bytes = static_cast<std::uint32_t>(*chunk);
  }
  return u;
}

// What the handlers take for granted of the store, checked once for a store read from a file.
void check_whole(const Store& s) {
  // Message and attachment ids are gathered over all chats, so the same id in two different chats
  // is refused too.
  std::set<std::int64_t> accounts, tenants, messages, attachments;
  // The store hands out the counter's value and then raises it, so an id at or above the counter
  // would be given out a second time. With next_account 103, accounts 101 and 102 pass and 103 is
  // refused.
  auto below = [](std::int64_t id, std::int64_t next, const std::string& what) {
    if (id >= next) bad_state(what + " " + std::to_string(id) + " is not below its counter " + std::to_string(next));
  };
  for (const auto& a : s.accounts) {
    if (!accounts.insert(a.account_id).second) bad_state("account " + std::to_string(a.account_id) + " repeats");
    if (!tenants.insert(a.tenant_id).second) bad_state("tenant " + std::to_string(a.tenant_id) + " repeats");
    below(a.account_id, s.next_account, "account");
  }
  // Looks in the set filled by the loop above, so it may only be used after all accounts have been
  // gone through.
  auto known = [&](std::int64_t account, const std::string& where) {
    if (!accounts.contains(account))
      bad_state(where + " names account " + std::to_string(account) + ", which is not there");
  };
  for (const auto& [id, c] : s.chats) {
    const std::string where = "chat " + std::to_string(id);
    below(id, s.next_chat, "chat");
    for (const auto& m : c.members) known(m.account_id, where);
    std::int64_t last_seq = 0;
    for (const auto& m : c.messages) {
      const std::string at = where + " message " + std::to_string(m.message_id);
      if (!messages.insert(m.message_id).second) bad_state(at + " repeats");
      below(m.message_id, s.next_message, "message");
      // Within a chat seq must rise strictly and stay below next_seq, but gaps are allowed. With
      // next_seq 6, the run 1, 2, 5 passes, while 1, 3, 3 fails at the last one. Starting last_seq
      // at 0 lets the first message have seq 1.
      if (m.seq <= last_seq || m.seq >= c.next_seq) bad_state(at + " is out of its chat's order");
      last_seq = m.seq;
      known(m.author_account, at);
      for (const auto& r : m.reactions) {
        for (std::int64_t who : r.accounts) known(who, at);
      }
      for (const auto& a : m.attachments) {
        if (!attachments.insert(a.attachment_id).second) bad_state(at + " repeats an attachment");
        below(a.attachment_id, s.next_attachment, "attachment");
      }
    }
    for (const auto& [account, seq] : c.read) known(account, where);
  }
  for (const auto& [key, u] : s.uploads) {
    const std::string where = "upload " + std::to_string(key);
    below(key, s.next_upload, "upload");
    known(u.account_id, where);
    // The upload's container number is a key into chats; handle_range looks the chat up by it to
    // see whether the uploader is a member.
    if (!s.chats.contains(u.container_tenant_id)) bad_state(where + " is in a chat that is not there");
  }
  for (const auto& [key, chunk] : s.upload_chunk) {
    if (!s.uploads.contains(key))
      bad_state("a chunk size is kept for upload " + std::to_string(key) + ", which is not there");
  }
  for (const auto& a : s.accounts) {
    if (!s.passwords.contains(a.account_id)) bad_state("account " + std::to_string(a.account_id) + " has no password");
  }
}

Store read_store(const state_json& root) {
  Reader r(root, "the state");
  // Tested before any other field, so that unrelated JSON is refused as not being a state file and
  // not for some missing key. contains must come first, since reading a missing key of a const
  // object with [] is not allowed. Reader's constructor has already made sure that root is an
  // object.
  if (!root.contains("format") || !root["format"].is_string() || root["format"].get<std::string>() != kStateFormat) {
    bad_state("it is not a state file of the peer's messenger");
  }
  if (r.number("version") != kStateVersion) {
    // The version is known to be there, as r.number has just read it.
    bad_state("its version " + root["version"].dump() + " is not " + std::to_string(kStateVersion));
  }
  Store s;
  Reader next(r.field("next"), r.at("next"));
  s.next_account = next.number("account", 1);
  s.next_chat = next.number("chat", 1);
  s.next_message = next.number("message", 1);
  s.next_upload = next.number("upload", 1);
  s.next_attachment = next.number("attachment", 1);
  r.each("accounts", [&](const state_json& v, const std::string& where) {
    Reader a(v, where);
    StoredAccount out;
    out.account_id = a.number("account_id", 1);
    out.tenant_id = a.number("tenant_id", 1);
    out.display_name = a.text("display_name");
    out.nickname = a.text("nickname");
    out.phone = a.text("phone");
    out.email = a.text("email");
    out.bio = a.optional_text("bio");
    // A repeated account overwrites the password here, but both accounts land in the vector, where
    // check_whole finds the repeat and refuses the text.
    s.passwords[out.account_id] = a.text("password");
    s.accounts.push_back(std::move(out));
  });
  r.each("chats", [&](const state_json& v, const std::string& where) {
    StoredChat c = read_chat(Reader(v, where));
    // Copied before the chat is moved away, because the error text below still needs it.
    const std::int64_t id = c.container_tenant_id;
    if (!s.chats.emplace(id, std::move(c)).second) bad_state("chat " + std::to_string(id) + " repeats");
  });
  r.each("uploads", [&](const state_json& v, const std::string& where) {
    std::optional<std::uint32_t> chunk;
    StoredUpload u = read_upload(Reader(v, where), chunk);
    const std::int64_t key = u.upload_key;
    if (!s.uploads.emplace(key, std::move(u)).second) bad_state("upload " + std::to_string(key) + " repeats");
    // Only a size that was given is kept, so an upload saved with null has no entry after loading
    // either.
    if (chunk) s.upload_chunk[key] = *chunk;
  });
  // Must come after all lists are read: uploads refer to chats, and chats and uploads refer to
  // accounts.
  check_whole(s);
  return s;
}

}  // namespace

std::string state_text(const Store& store) {
  state_json accounts = state_json::array();
  for (const auto& a : store.accounts) {
    auto password = store.passwords.find(a.account_id);
    accounts.push_back({{"account_id", a.account_id},
                        {"tenant_id", a.tenant_id},
                        {"display_name", a.display_name},
                        {"nickname", a.nickname},
                        {"phone", a.phone},
                        {"email", a.email},
                        {"bio", optional_text(a.bio)},
                        {"password", password == store.passwords.end() ? std::string() : password->second}});
  }
  state_json chats = state_json::array();
  for (const auto& [id, c] : store.chats) chats.push_back(saved_chat(c));
  state_json uploads = state_json::array();
  for (const auto& [key, u] : store.uploads) {
    auto chunk = store.upload_chunk.find(key);
    // range_requests is saved with the upload, so the count that handle_range compares with the
    // fault's chunk number goes on after a restart and does not begin again at 0.
    uploads.push_back(
        {{"upload_key", u.upload_key},
         {"container_tenant_id", u.container_tenant_id},
         {"account_id", u.account_id},
         {"media_kind", u.media_kind},
         {"filename", optional_text(u.filename)},
         {"total_len", u.total_len},
         {"complete", u.complete},
         {"range_requests", u.range_requests},
         {"chunk_bytes", chunk == store.upload_chunk.end() ? state_json(nullptr) : state_json(chunk->second)},
         {"bytes", media::base64(u.bytes)}});
  }
  state_json root = {{"format", kStateFormat},
                     {"version", kStateVersion},
                     {"next",
                      {{"account", store.next_account},
                       {"chat", store.next_chat},
                       {"message", store.next_message},
                       {"upload", store.next_upload},
                       {"attachment", store.next_attachment}}},
                     {"accounts", std::move(accounts)},
                     {"chats", std::move(chats)},
                     {"uploads", std::move(uploads)}};
  // Indents by one space, which puts each value on its own line. Strings must be valid UTF-8: dump
  // throws on others, and the exception goes on to the caller.
  return root.dump(1) + "\n";
}

// The Store is built as a local value and returned only when everything has passed, so a refusal
// leaves nothing half read. BadState is no std::exception and needs its own catch; parse_error is
// one, so its catch must stand before the general one, which takes the rest, such as a failed
// reservation for a huge total_len.
std::expected<Store, std::string> store_from_state_text(std::string_view text) {
  try {
    return read_store(state_json::parse(text));
  } catch (const BadState& e) {
    return std::unexpected(e.what);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(std::string("it is not JSON (") + e.what() + ")");
  } catch (const std::exception& e) {
    return std::unexpected(std::string("it cannot be read: ") + e.what());
  }
}

}  // namespace korvenna::peer::detail
