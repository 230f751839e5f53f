#include "korvenna/peer/messenger.hpp"

#include <gcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "korvenna/peer/gost.hpp"
#include "messenger_media.hpp"
#include "name_table.hpp"

namespace korvenna::peer {

using json = nlohmann::ordered_json;

namespace {

void log_line(const std::string& text) {
  std::string line = "peer: messenger: ";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      line += '?';
    } else {
      line += c;
    }
  }
  line += '\n';
  (void)!::write(2, line.data(), line.size());
}

// A refusal while carrying out a request; becomes an Error answer. Never leaves this file.
struct Refused {
  std::string code;
  std::string message;
};

[[noreturn]] void refuse(std::string code, std::string message) { throw Refused{std::move(code), std::move(message)}; }

const std::string kNoAccess = "нет доступа к чату";

// ---- reading request fields --------------------------------------------------------------------

const json& field(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) refuse("bad_request", std::string("нет поля ") + key);
  return *it;
}

std::int64_t get_i64(const json& f, const char* key) {
  const json& v = field(f, key);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  refuse("bad_request", std::string("поле ") + key + ": ожидалось целое i64");
}

std::uint64_t get_u64(const json& f, const char* key, std::uint64_t max) {
  const json& v = field(f, key);
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  refuse("bad_request", std::string("поле ") + key + ": ожидалось целое без знака");
}

std::string get_text(const json& f, const char* key) {
  const json& v = field(f, key);
  if (!v.is_string()) refuse("bad_request", std::string("поле ") + key + ": ожидался текст");
  return v.get<std::string>();
}

bool get_bool(const json& f, const char* key) {
  const json& v = field(f, key);
  if (!v.is_boolean()) refuse("bad_request", std::string("поле ") + key + ": ожидалось true или false");
  return v.get<bool>();
}

std::optional<std::int64_t> get_opt_i64(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return std::nullopt;
  return get_i64(f, key);
}

std::optional<std::string> get_opt_text(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return std::nullopt;
  return get_text(f, key);
}

Bytes get_bytes(const json& f, const char* key) {
  const json& v = field(f, key);
  if (!v.is_array()) refuse("bad_request", std::string("поле ") + key + ": ожидался массив байтов");
  Bytes out;
  out.reserve(v.size());
  for (const json& e : v) {
    if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) {
      refuse("bad_request", std::string("поле ") + key + ": элемент вне 0..255");
    }
    out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
  }
  return out;
}

// ---- writing -----------------------------------------------------------------------------------

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json arrayify(const json& v) {
  if (v.is_object()) {
    json out = json::array();
    for (const auto& [k, e] : v.items()) out.push_back(arrayify(e));
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(arrayify(e));
    return out;
  }
  return v;
}

json with_unknown_keys(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    out["x_first"] = 1;
    for (const auto& [k, e] : v.items()) out[k] = with_unknown_keys(e);
    out["x_last"] = json::parse(R"({"deep":[[{"k":[null,true,"t",-1.5e3]}]],"again":{"x_first":2}})");
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(with_unknown_keys(e));
    return out;
  }
  return v;
}

// Where the bytes of a MediaData answer go: the answer is written around this text, which is
// then replaced by the array, so megabytes of numbers never become a JSON tree.
const std::string kBytesMark = "\x01media-bytes\x01";
const std::string kBytesMarkDumped = dump(json(kBytesMark));

std::string bytes_array(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(bytes[i]));
    out.append(buf, end);
  }
  out += ']';
  return out;
}

std::string encode_answer(std::uint64_t req_id, const std::string& kind, const json& fields, AnswerForm form,
                          const Bytes* media) {
  json body = json::object();
  json env;
  switch (form) {
    case AnswerForm::Object:
      body[kind] = fields;
      env = json::object();
      env["req_id"] = req_id;
      env["body"] = std::move(body);
      break;
    case AnswerForm::Array:
      body[kind] = arrayify(fields);
      env = json::array();
      env.push_back(req_id);
      env.push_back(std::move(body));
      break;
    case AnswerForm::UnknownKeys:
      body[kind] = with_unknown_keys(fields);
      env = json::object();
      env["x_first"] = "envelope";
      env["req_id"] = req_id;
      env["body"] = std::move(body);
      env["x_last"] = json::array({json::object(), json::array()});
      break;
  }
  std::string text = dump(env);
  if (media) {
    auto at = text.find(kBytesMarkDumped);
    if (at != std::string::npos) text.replace(at, kBytesMarkDumped.size(), bytes_array(*media));
  }
  return text;
}

std::string encode_push(const std::string& kind, const json& fields, AnswerForm form) {
  json push = json::object();
  switch (form) {
    case AnswerForm::Object:
      push[kind] = fields;
      break;
    case AnswerForm::Array:
      push[kind] = arrayify(fields);
      break;
    case AnswerForm::UnknownKeys:
      push[kind] = with_unknown_keys(fields);
      break;
  }
  return dump(push);
}

Bytes to_payload(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::uint64_t le(ByteView p, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[at + static_cast<std::size_t>(k)];
  return v;
}

void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
}

// The upload key as the client writes it: decimal, "-" for negative keys, no leading zeros.
std::optional<std::int64_t> parse_key_text(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (std::to_string(v) != text) return std::nullopt;
  return v;
}

// Lower case for Latin and Cyrillic letters, enough for searching names and logging in.
std::string lower_ascii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xD0 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      ++i;
      if (n >= 0x90 && n <= 0x9F) {  // А..П
        out += '\xD0';
        out += static_cast<char>(n + 0x20);
      } else if (n >= 0xA0 && n <= 0xAF) {  // Р..Я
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

// At most `max` characters of a UTF-8 text, with "…" when cut.
std::string shorten(const std::string& text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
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

struct SessionData {
  std::optional<std::int64_t> account;
};

struct Push {
  std::int64_t chat;
  std::string kind;
  std::function<json(std::int64_t viewer)> fields;
};

struct Answer {
  std::string kind;
  json fields;
  std::optional<Bytes> media;  // MediaData only
};

constexpr std::array<std::pair<AnswerForm, std::string_view>, 3> kForms{{
    {AnswerForm::Object, "object"}, {AnswerForm::Array, "array"}, {AnswerForm::UnknownKeys, "unknown-keys"}}};
constexpr std::array<std::pair<RequestFault, std::string_view>, 6> kRequestFaults{{
    {RequestFault::None, "none"},
    {RequestFault::Silence, "silence"},
    {RequestFault::WrongKind, "wrong-kind"},
    {RequestFault::MalformedJson, "malformed-json"},
    {RequestFault::UnknownReqId, "unknown-req-id"},
    {RequestFault::CloseMidRequest, "close"},
}};
constexpr std::array<std::string_view, 6> kStatusNames{"Ok", "NotFound", "Forbidden", "RangeErr", "ChecksumErr",
                                                       "Internal"};

const std::vector<DemoAccount> kDemoAccounts = {
    {"Анна Смирнова", "anna", "+79990000001", "anna@korvenna.test", "anna-pass"},
    {"Борис Петров", "boris", "+79990000002", "boris@korvenna.test", "boris-pass"},
    {"Вера Ким", "vera", "+79990000003", "vera@korvenna.test", "vera-pass"},
    {"Глеб Орлов", "gleb", "+79990000004", "gleb@korvenna.test", "gleb-pass"},
};

}  // namespace

std::string_view answer_form_name(AnswerForm form) { return name_in(kForms, form); }
std::optional<AnswerForm> answer_form_from_name(std::string_view name) { return value_in(kForms, name); }
std::string_view request_fault_name(RequestFault fault) { return name_in(kRequestFaults, fault); }
std::optional<RequestFault> request_fault_from_name(std::string_view name) { return value_in(kRequestFaults, name); }
std::string_view range_status_name(RangeStatus status) {
  auto i = static_cast<std::size_t>(status);
  return i < kStatusNames.size() ? kStatusNames[i] : "?";
}
std::optional<std::pair<RangeFault, RangeStatus>> range_fault_from_name(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, RangeStatus>, 5> statuses{{{"not-found", RangeStatus::NotFound},
                                                                              {"forbidden", RangeStatus::Forbidden},
                                                                              {"range-err", RangeStatus::RangeErr},
                                                                              {"checksum-err", RangeStatus::ChecksumErr},
                                                                              {"internal", RangeStatus::Internal}}};
  for (const auto& [n, s] : statuses) {
    if (n == name) return std::pair{RangeFault::Status, s};
  }
  if (name == "silence") return std::pair{RangeFault::Silence, RangeStatus::Internal};
  if (name == "close") return std::pair{RangeFault::Close, RangeStatus::Internal};
  if (name == "none") return std::pair{RangeFault::None, RangeStatus::Internal};
  return std::nullopt;
}

const std::vector<DemoAccount>& demo_accounts() { return kDemoAccounts; }

// The Streebog-256 of each unfinished upload's accepted bytes, kept as the chunks come, so that
// the check of the whole file at the last chunk has only that chunk left to hash. Large chunks
// are absorbed on a thread of the messenger's own while the session answers and the client
// prepares its next chunk; small ones at once. The worker reads the accepted bytes where the
// upload keeps them: an upload's buffer is reserved for its announced length at its first chunk,
// never grows beyond it and is never freed while the messenger lives, and the bytes already
// accepted are not written again.
class UploadDigests {
 public:
  UploadDigests() = default;
  UploadDigests(const UploadDigests&) = delete;
  UploadDigests& operator=(const UploadDigests&) = delete;
  ~UploadDigests() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    if (worker_.joinable()) worker_.join();
    for (auto& [key, d] : digests_) {
      if (d.h) gcry_md_close(d.h);
    }
  }

  // Appends `data` to the upload's running digest; `data` must stay unchanged until the digest
  // is asked for or forgotten.
  void absorb(std::int64_t key, ByteView data) {
    std::unique_lock lock(mutex_);
    Digest& d = digest(key);
    if (!d.h) return;
    if (d.queued == 0 && data.size() < kInlineBytes) {
      gcry_md_write(d.h, data.data(), data.size());
      return;
    }
    ++d.queued;
    jobs_.push_back(Job{&d, data});
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    lock.unlock();
    work_.notify_one();
  }

  // The digest of everything absorbed followed by `tail`, once all of it has been absorbed; the
  // running digest itself stays as it was. Empty when libgcrypt could not make a digest.
  Bytes digest_with(std::int64_t key, ByteView tail) {
    gcry_md_hd_t copy = nullptr;
    {
      std::unique_lock lock(mutex_);
      Digest& d = digest(key);
      absorbed_.wait(lock, [&] { return d.queued == 0; });
      if (!d.h || gcry_md_copy(&copy, d.h) != 0) return {};
    }
    gcry_md_write(copy, tail.data(), tail.size());
    const unsigned char* out = gcry_md_read(copy, GCRY_MD_STRIBOG256);
    Bytes result(out, out + 32);
    gcry_md_close(copy);
    return result;
  }

  // Forgets a finished upload's digest.
  void finish(std::int64_t key) {
    std::unique_lock lock(mutex_);
    auto it = digests_.find(key);
    if (it == digests_.end()) return;
    absorbed_.wait(lock, [&] { return it->second.queued == 0; });
    if (it->second.h) gcry_md_close(it->second.h);
    digests_.erase(it);
  }

 private:
  static constexpr std::size_t kInlineBytes = 64 * 1024;
  struct Digest {
    gcry_md_hd_t h = nullptr;  // touched by the worker only while `queued` > 0
    std::size_t queued = 0;
  };
  struct Job {
    Digest* digest;
    ByteView data;
  };

  // Called with the mutex held.
  Digest& digest(std::int64_t key) {
    auto [it, fresh] = digests_.try_emplace(key);
    if (fresh && gcry_md_open(&it->second.h, GCRY_MD_STRIBOG256, 0) != 0) it->second.h = nullptr;
    return it->second;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      gcry_md_write(job.digest->h, job.data.data(), job.data.size());
      lock.lock();
      --job.digest->queued;
      absorbed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable absorbed_;
  std::map<std::int64_t, Digest> digests_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

struct Messenger::Impl {
  mutable std::mutex mutex;
  MessengerConfig config;
  std::vector<StoredAccount> accounts;
  std::map<std::int64_t, std::string> passwords;
  std::map<std::int64_t, StoredChat> chats;
  std::map<std::int64_t, StoredUpload> uploads;
  std::map<std::int64_t, std::uint32_t> upload_chunk;  // the chunk size each upload was offered
  std::map<std::uint64_t, std::int64_t> logins;        // session id -> account
  std::int64_t next_account = 101;
  std::int64_t next_chat = 5001;
  std::int64_t next_message = 1;
  std::int64_t next_upload = 7001;
  std::int64_t next_attachment = 1;

  std::int64_t now() const {
    if (config.now_ms) return config.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // ---- lookups ---------------------------------------------------------------------------------

  StoredAccount* account(std::int64_t id) {
    for (auto& a : accounts) {
      if (a.account_id == id) return &a;
    }
    return nullptr;
  }
  StoredAccount* account_by_tenant(std::int64_t tenant) {
    for (auto& a : accounts) {
      if (a.tenant_id == tenant) return &a;
    }
    return nullptr;
  }
  static const StoredMember* member(const StoredChat& c, std::int64_t account) {
    for (const auto& m : c.members) {
      if (m.account_id == account) return &m;
    }
    return nullptr;
  }
  StoredChat& chat_of(std::int64_t id, std::int64_t me) {
    auto it = chats.find(id);
    if (it == chats.end()) refuse("not_found", "чат не найден");
    if (!member(it->second, me)) refuse("forbidden", kNoAccess);
    return it->second;
  }
  static StoredMessage* message(StoredChat& c, std::int64_t id) {
    for (auto& m : c.messages) {
      if (m.message_id == id) return &m;
    }
    return nullptr;
  }

  // ---- records ---------------------------------------------------------------------------------

  std::string chat_title(const StoredChat& c, std::int64_t viewer) {
    if (c.type_code != "d" || c.is_self) return c.title;
    for (const auto& m : c.members) {
      if (m.account_id != viewer) {
        if (auto* a = account(m.account_id)) return a->display_name;
      }
    }
    return c.title;
  }

  static json attachment_json(const StoredAttachment& a) {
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
  static json attachments_json(const StoredMessage& m) {
    json list = json::array();
    for (const auto& a : m.attachments) list.push_back(attachment_json(a));
    return list;
  }
  static json reactions_json(const StoredMessage& m, std::int64_t viewer) {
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
  std::optional<std::string> reply_preview(StoredChat& c, const std::optional<std::int64_t>& reply_to) {
    if (!reply_to) return std::nullopt;
    StoredMessage* m = message(c, *reply_to);
    if (!m) return std::nullopt;
    if (!m->text.empty()) return shorten(m->text, 80);
    if (!m->attachments.empty()) return media_label(m->attachments.front().media_kind);
    return std::string();
  }
  std::string author_name(std::int64_t account_id) {
    auto* a = account(account_id);
    return a ? a->display_name : std::string();
  }
  std::int64_t author_tenant(std::int64_t account_id) {
    auto* a = account(account_id);
    return a ? a->tenant_id : 0;
  }
  json message_json(StoredChat& c, const StoredMessage& m, std::int64_t viewer) {
    json j = json::object();
    j["message_id"] = m.message_id;
    j["seq"] = m.seq;
    j["author_id"] = author_tenant(m.author_account);
    j["author_name"] = author_name(m.author_account);
    j["text"] = m.text;
    j["timestamp_ms"] = m.timestamp_ms;
    j["reply_to"] = opt(m.reply_to);
    j["reply_preview"] = opt(reply_preview(c, m.reply_to));
    j["reactions"] = reactions_json(m, viewer);
    j["attachments"] = attachments_json(m);
    return j;
  }
  json appended_json(StoredChat& c, const StoredMessage& m) {
    json j = json::object();
    j["container_tenant_id"] = c.container_tenant_id;
    j["message_id"] = m.message_id;
    j["seq"] = m.seq;
    j["author_id"] = author_tenant(m.author_account);
    j["author_name"] = author_name(m.author_account);
    j["text"] = m.text;
    j["timestamp_ms"] = m.timestamp_ms;
    j["reply_to"] = opt(m.reply_to);
    j["reply_preview"] = opt(reply_preview(c, m.reply_to));
    j["attachments"] = attachments_json(m);
    return j;
  }
  json chat_summary(StoredChat& c, std::int64_t viewer) {
    json j = json::object();
    j["container_tenant_id"] = c.container_tenant_id;
    j["title"] = chat_title(c, viewer);
    std::string snippet;
    std::int64_t ts = 0;
    if (!c.messages.empty()) {
      const StoredMessage& last = c.messages.back();
      snippet = !last.text.empty() || last.attachments.empty() ? shorten(last.text, 80)
                                                               : media_label(last.attachments.front().media_kind);
      ts = last.timestamp_ms;
    }
    std::int64_t read = c.read.contains(viewer) ? c.read[viewer] : 0;
    std::int64_t unread = 0;
    for (const auto& m : c.messages) {
      if (m.seq > read && m.author_account != viewer) ++unread;
    }
    j["snippet"] = snippet;
    j["unread"] = unread;
    j["timestamp_ms"] = ts;
    j["muted"] = false;
    j["is_self"] = c.is_self;
    j["type_code"] = c.type_code;
    return j;
  }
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

  // ---- changes ---------------------------------------------------------------------------------

  StoredAccount& add_account(const DemoAccount& d) {
    StoredAccount a;
    a.account_id = next_account++;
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

  StoredChat& add_chat(StoredChat c) {
    c.container_tenant_id = next_chat++;
    std::int64_t id = c.container_tenant_id;
    return chats[id] = std::move(c);
  }

  StoredMessage& append(StoredChat& c, std::int64_t author, std::string text, std::optional<std::int64_t> reply_to,
                        std::vector<StoredAttachment> attachments, std::int64_t ts) {
    StoredMessage m;
    m.message_id = next_message++;
    m.seq = c.next_seq++;
    m.author_account = author;
    m.text = std::move(text);
    m.timestamp_ms = ts;
    m.reply_to = reply_to;
    m.attachments = std::move(attachments);
    c.messages.push_back(std::move(m));
    // The author has read what they wrote.
    c.read[author] = std::max(c.read[author], c.messages.back().seq);
    return c.messages.back();
  }

  StoredUpload& add_upload(std::int64_t container, std::int64_t account_id, std::string kind,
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

  std::string ref_of(const StoredUpload& u, const char* part) {
    return "media/" + std::to_string(u.container_tenant_id) + "/" + std::to_string(u.upload_key) + "/" + part;
  }

  StoredAttachment attachment_for(const StoredUpload& u, std::optional<std::string> blurhash) {
    StoredAttachment a;
    a.attachment_id = next_attachment++;
    a.media_kind = u.media_kind;
    a.full_ref = ref_of(u, "full");
    a.size_bytes = static_cast<std::int64_t>(u.bytes.size());
    a.filename = u.filename;
    a.blurhash = std::move(blurhash);
    auto pair = media::split_image_pair(u.bytes);
    if (pair) a.mini_ref = ref_of(u, "mini");
    ByteView picture = pair ? pair->full : ByteView(u.bytes);
    if (auto size = media::picture_size(picture)) {
      a.width = size->first;
      a.height = size->second;
    }
    return a;
  }

  StoredUpload& finished_upload(std::int64_t key, std::int64_t container) {
    auto it = uploads.find(key);
    if (it == uploads.end() || !it->second.complete || it->second.container_tenant_id != container) {
      refuse("not_found", "загрузка " + std::to_string(key) + " не найдена в этом чате");
    }
    return it->second;
  }

  // ---- demo data -------------------------------------------------------------------------------

  void seed_demo() {
    for (const auto& d : kDemoAccounts) add_account(d);
    const std::int64_t anna = accounts[0].account_id, boris = accounts[1].account_id, vera = accounts[2].account_id,
                       gleb = accounts[3].account_id;
    const std::int64_t minute = 60'000;
    std::int64_t t = now() - 180 * minute;

    auto picture = [&](std::int64_t container, std::int64_t owner, std::uint32_t w, std::uint32_t h, int hue,
                       const std::string& name) {
      auto colour = [hue, w, h](std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) {
        rgb[0] = static_cast<std::uint8_t>((x * 255 / std::max(1u, w - 1) + hue) & 0xFF);
        rgb[1] = static_cast<std::uint8_t>((y * 255 / std::max(1u, h - 1) + 2 * hue) & 0xFF);
        rgb[2] = static_cast<std::uint8_t>((((x / 8) + (y / 8)) % 2 ? 200 : 60) + hue / 4);
      };
      Bytes full = make_png(w, h, colour);
      Bytes mini = make_png(w / 4, h / 4, [&](std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) {
        colour(x * 4, y * 4, rgb);
      });
      Bytes tiny;
      for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
          std::uint8_t rgb[3];
          colour(x * w / 4 + w / 8, y * h / 3 + h / 6, rgb);
          tiny.insert(tiny.end(), rgb, rgb + 3);
        }
      }
      Bytes body = media::pack_image_pair(full, mini);
      StoredUpload& u = add_upload(container, owner, "image", name, body.size());
      u.bytes = std::move(body);
      u.complete = true;
      return attachment_for(u, media::tiny_preview(4, 3, tiny));
    };
    auto react = [](StoredMessage& m, const std::string& emoji, std::int64_t who) {
      for (auto& r : m.reactions) {
        if (r.emoji == emoji) {
          r.accounts.push_back(who);
          return;
        }
      }
      m.reactions.push_back({emoji, {who}});
    };

    StoredChat direct;
    direct.type_code = "d";
    direct.members = {{anna, std::nullopt, false}, {boris, std::nullopt, false}};
    StoredChat& d = add_chat(std::move(direct));
    StoredMessage& hello = append(d, anna, "Привет, Борис! Как прошли выходные?", std::nullopt, {}, t += minute);
    std::int64_t hello_id = hello.message_id;
    StoredMessage& answer = append(d, boris, "Отлично! Ходили в горы, вот вид с перевала.", hello_id,
                                   {picture(d.container_tenant_id, boris, 96, 64, 10, "pereval.png")}, t += minute);
    react(answer, "👍", anna);
    react(answer, "🔥", anna);
    react(answer, "🔥", boris);
    append(d, anna, "Красота! В следующий раз зовите меня.", answer.message_id, {}, t += minute);
    d.read[boris] = 2;

    StoredChat group;
    group.type_code = "g";
    group.title = "Походный клуб";
    group.members = {{anna, "owner", true}, {boris, "member", false}, {vera, "member", false}};
    StoredChat& g = add_chat(std::move(group));
    append(g, anna, "Всем привет! Собираемся в субботу в 8:00 у вокзала.", std::nullopt, {}, t += minute);
    StoredMessage& plan = append(g, vera, "Я возьму палатку и котелок.", std::nullopt, {}, t += minute);
    react(plan, "❤️", anna);
    append(g, boris, "Фотографии с прошлого похода:", std::nullopt,
           {picture(g.container_tenant_id, boris, 80, 60, 40, "les.png"),
            picture(g.container_tenant_id, boris, 60, 80, 90, "ozero.png")},
           t += minute);

    StoredChat topics;
    topics.type_code = "gt";
    topics.title = "Книжный клуб";
    topics.members = {{boris, "owner", true}, {anna, "member", false}, {gleb, "member", false}};
    StoredChat& b = add_chat(std::move(topics));
    append(b, boris, "Тема месяца: «Мастер и Маргарита». Обсуждаем в пятницу.", std::nullopt, {}, t += minute);
    append(b, gleb, "Дочитал вторую часть, есть что сказать.", std::nullopt, {}, t += minute);

    StoredChat channel;
    channel.type_code = "c";
    channel.title = "Новости клуба";
    channel.members = {{anna, "owner", true}, {vera, "subscriber", false}};
    StoredChat& c = add_chat(std::move(channel));
    append(c, anna, "Открыт набор в летний поход. Пишите в группу клуба!", std::nullopt,
           {picture(c.container_tenant_id, anna, 64, 64, 160, "afisha.png")}, t += minute);

    // Vera's own notes.
    for (auto& [id, chat] : chats) {
      if (chat.is_self && chat.members.front().account_id == vera) {
        append(chat, vera, "Не забыть: спальник, фонарик, термос.", std::nullopt, {}, t += minute);
      }
    }
    accounts[0].bio = "Люблю горы и хорошие книги.";
    accounts[2].bio = "Фотограф клуба.";
  }

  // ---- request handlers --------------------------------------------------------------------------

  std::vector<Push> pushes;

  std::int64_t me(Session& s) {
    auto it = logins.find(s.id());
    if (it == logins.end()) refuse("unauthorized", "сначала выполните вход");
    return it->second;
  }

  Answer login(Session& s, const json& f) {
    const json& kind = field(f, "kind");
    std::string login_text = get_text(f, "login");
    std::string password = get_text(f, "password");
    std::string contour = get_text(f, "contour");
    if (!kind.is_string()) refuse("bad_request", "поле kind: ожидалось Phone, Email или Nickname");
    std::string k = kind.get<std::string>();
    if (k != "Phone" && k != "Email" && k != "Nickname") refuse("bad_request", "поле kind: ожидалось Phone, Email или Nickname");
    StoredAccount* found = nullptr;
    for (auto& a : accounts) {
      bool match = false;
      if (k == "Phone") {
        match = a.phone == login_text;
      } else if (k == "Email") {
        match = lower_ascii(a.email) == lower_ascii(login_text);
      } else {
        std::string_view n = login_text;
        if (!n.empty() && n.front() == '@') n.remove_prefix(1);
        match = lower_ascii(a.nickname) == lower_ascii(n);
      }
      if (match) {
        found = &a;
        break;
      }
    }
    if (!found || passwords[found->account_id] != password) {
      refuse("bad_credentials", "неверный логин или пароль");
    }
    logins[s.id()] = found->account_id;
    auto data = std::make_shared<SessionData>();
    data->account = found->account_id;
    s.handler_state() = data;
    json j = json::object();
    j["account_id"] = found->account_id;
    j["tenant_id"] = found->tenant_id;
    j["display_name"] = found->display_name;
    j["contour"] = contour;
    return {"LoggedIn", std::move(j), std::nullopt};
  }

  Answer list_chats(std::int64_t my) {
    std::vector<StoredChat*> mine;
    for (auto& [id, c] : chats) {
      if (member(c, my)) mine.push_back(&c);
    }
    auto last = [](const StoredChat* c) { return c->messages.empty() ? 0 : c->messages.back().timestamp_ms; };
    std::stable_sort(mine.begin(), mine.end(), [&](auto* a, auto* b) { return last(a) > last(b); });
    json list = json::array();
    for (auto* c : mine) list.push_back(chat_summary(*c, my));
    json j = json::object();
    j["chats"] = std::move(list);
    return {"Chats", std::move(j), std::nullopt};
  }

  Answer open_chat(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::uint64_t limit = get_u64(f, "limit", 0xFFFFFFFFu);
    StoredChat& c = chat_of(id, my);
    std::size_t n = std::min<std::size_t>(limit, c.messages.size());
    json list = json::array();
    for (std::size_t i = c.messages.size() - n; i < c.messages.size(); ++i) list.push_back(message_json(c, c.messages[i], my));
    json j = json::object();
    j["container_tenant_id"] = id;
    j["messages"] = std::move(list);
    return {"ChatOpened", std::move(j), std::nullopt};
  }

  Answer accepted(StoredChat& c, const StoredMessage& m) {
    json j = json::object();
    j["container_tenant_id"] = c.container_tenant_id;
    j["message_id"] = m.message_id;
    j["seq"] = m.seq;
    std::int64_t chat = c.container_tenant_id, message_id = m.message_id;
    pushes.push_back({chat, "MessageAppended", [this, chat, message_id](std::int64_t) {
                        StoredChat& ch = chats.at(chat);
                        StoredMessage* msg = message(ch, message_id);
                        return msg ? appended_json(ch, *msg) : json();
                      }});
    return {"MessageAccepted", std::move(j), std::nullopt};
  }

  StoredChat& writable_chat(std::int64_t id, std::int64_t my, const std::optional<std::int64_t>& reply_to) {
    StoredChat& c = chat_of(id, my);
    if (c.type_code == "c" && !member(c, my)->is_owner) refuse("forbidden", "в канал пишет только владелец");
    if (reply_to && !message(c, *reply_to)) refuse("not_found", "сообщение для ответа не найдено");
    return c;
  }

  Answer send_message(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::string text = get_text(f, "text");
    auto reply_to = get_opt_i64(f, "reply_to");
    StoredChat& c = writable_chat(id, my, reply_to);
    StoredMessage& m = append(c, my, std::move(text), reply_to, {}, now());
    return accepted(c, m);
  }

  Answer send_media_message(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::int64_t upload_id = get_i64(f, "upload_id");
    std::string caption = get_text(f, "caption");
    auto reply_to = get_opt_i64(f, "reply_to");
    auto blurhash = get_opt_text(f, "blurhash");
    StoredChat& c = writable_chat(id, my, reply_to);
    StoredAttachment a = attachment_for(finished_upload(upload_id, id), blurhash);
    StoredMessage& m = append(c, my, std::move(caption), reply_to, {std::move(a)}, now());
    return accepted(c, m);
  }

  Answer send_album_message(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    const json& items = field(f, "items");
    if (!items.is_array()) refuse("bad_request", "поле items: ожидался список");
    std::string caption = get_text(f, "caption");
    auto reply_to = get_opt_i64(f, "reply_to");
    StoredChat& c = writable_chat(id, my, reply_to);
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> parsed;
    for (const json& item : items) {
      if (!item.is_object()) refuse("bad_request", "элемент items: ожидался объект");
      parsed.emplace_back(get_i64(item, "upload_id"), get_opt_text(item, "blurhash"));
    }
    std::vector<StoredAttachment> attachments;
    for (auto& [upload_id, blurhash] : parsed) attachments.push_back(attachment_for(finished_upload(upload_id, id), blurhash));
    StoredMessage& m = append(c, my, std::move(caption), reply_to, std::move(attachments), now());
    return accepted(c, m);
  }

  Answer mark_read(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::int64_t up_to = get_i64(f, "up_to_seq");
    StoredChat& c = chat_of(id, my);
    std::int64_t& mark = c.read[my];
    mark = std::max(mark, up_to);
    std::int64_t now_mark = mark;
    json j = json::object();
    j["container_tenant_id"] = id;
    j["up_to_seq"] = now_mark;
    pushes.push_back({id, "ReadStateChanged", [id, my, now_mark](std::int64_t) {
                        json p = json::object();
                        p["container_tenant_id"] = id;
                        p["by_account_id"] = my;
                        p["up_to_seq"] = now_mark;
                        return p;
                      }});
    return {"ReadMarked", std::move(j), std::nullopt};
  }

  Answer find_users(std::int64_t my, const json& f) {
    std::string query = lower_ascii(get_text(f, "query"));
    json list = json::array();
    if (!query.empty()) {
      for (const auto& a : accounts) {
        if (a.account_id == my) continue;
        std::string q = query;
        if (q.front() == '@') q.erase(0, 1);
        bool hit = lower_ascii(a.display_name).find(query) != std::string::npos ||
                   (!q.empty() && lower_ascii(a.nickname).find(q) != std::string::npos) ||
                   a.phone.find(query) != std::string::npos || lower_ascii(a.email).find(query) != std::string::npos;
        if (!hit) continue;
        json u = json::object();
        u["tenant_id"] = a.tenant_id;
        u["account_id"] = a.account_id;
        u["display_name"] = a.display_name;
        u["nickname"] = a.nickname;
        list.push_back(std::move(u));
      }
    }
    json j = json::object();
    j["users"] = std::move(list);
    return {"Users", std::move(j), std::nullopt};
  }

  static Answer chat_started(std::int64_t id) {
    json j = json::object();
    j["container_tenant_id"] = id;
    return {"ChatStarted", std::move(j), std::nullopt};
  }

  Answer start_chat(std::int64_t my, const json& f) {
    std::int64_t tenant = get_i64(f, "with_tenant_id");
    StoredAccount* other = account_by_tenant(tenant);
    if (!other) refuse("not_found", "пользователь не найден");
    std::int64_t them = other->account_id;
    for (auto& [id, c] : chats) {
      if (c.type_code != "d") continue;
      if (them == my && c.is_self && member(c, my)) return chat_started(id);
      if (them != my && !c.is_self && member(c, my) && member(c, them)) return chat_started(id);
    }
    StoredChat c;
    c.type_code = "d";
    c.is_self = them == my;
    c.title = c.is_self ? "Избранное" : "";
    c.members.push_back({my, std::nullopt, c.is_self});
    if (!c.is_self) c.members.push_back({them, std::nullopt, false});
    return chat_started(add_chat(std::move(c)).container_tenant_id);
  }

  Answer create_group(std::int64_t my, const json& f) {
    std::string title = get_text(f, "title");
    std::string kind = get_text(f, "kind");
    if (kind != "g" && kind != "gt" && kind != "c") refuse("bad_request", "неизвестный вид группы: " + kind);
    StoredChat c;
    c.type_code = kind;
    c.title = std::move(title);
    c.members.push_back({my, "owner", true});
    return chat_started(add_chat(std::move(c)).container_tenant_id);
  }

  Answer join_group(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    auto it = chats.find(id);
    if (it == chats.end()) refuse("not_found", "чат не найден");
    StoredChat& c = it->second;
    if (c.type_code == "d") refuse("forbidden", kNoAccess);
    if (!member(c, my)) c.members.push_back({my, c.type_code == "c" ? "subscriber" : "member", false});
    return chat_started(id);
  }

  Answer leave_group(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    StoredChat& c = chat_of(id, my);
    if (c.type_code == "d") refuse("forbidden", "из личного чата нельзя выйти");
    std::erase_if(c.members, [my](const StoredMember& m) { return m.account_id == my; });
    json j = json::object();
    j["container_tenant_id"] = id;
    return {"GroupLeft", std::move(j), std::nullopt};
  }

  Answer delete_message(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::int64_t message_id = get_i64(f, "message_id");
    StoredChat& c = chat_of(id, my);
    StoredMessage* m = message(c, message_id);
    if (!m) refuse("not_found", "сообщение не найдено");
    if (m->author_account != my) refuse("forbidden", "удалять можно только свои сообщения");
    std::erase_if(c.messages, [message_id](const StoredMessage& x) { return x.message_id == message_id; });
    json j = json::object();
    j["container_tenant_id"] = id;
    j["message_id"] = message_id;
    pushes.push_back({id, "MessageRemoved", [j](std::int64_t) { return j; }});
    return {"MessageDeleted", std::move(j), std::nullopt};
  }

  Answer typing(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    bool on = get_bool(f, "typing");
    chat_of(id, my);
    std::string name = author_name(my);
    pushes.push_back({id, "Typing", [id, my, name, on](std::int64_t) {
                        json p = json::object();
                        p["container_tenant_id"] = id;
                        p["by_account_id"] = my;
                        p["by_name"] = name;
                        p["typing"] = on;
                        return p;
                      }});
    return {"", json(), std::nullopt};
  }

  Answer react(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::int64_t message_id = get_i64(f, "message_id");
    std::string emoji = get_text(f, "emoji");
    bool on = get_bool(f, "on");
    StoredChat& c = chat_of(id, my);
    StoredMessage* m = message(c, message_id);
    if (!m) refuse("not_found", "сообщение не найдено");
    if (emoji.empty()) refuse("bad_request", "пустая реакция");
    auto it = std::find_if(m->reactions.begin(), m->reactions.end(), [&](const auto& r) { return r.emoji == emoji; });
    if (on) {
      if (it == m->reactions.end()) {
        m->reactions.push_back({emoji, {my}});
      } else if (std::find(it->accounts.begin(), it->accounts.end(), my) == it->accounts.end()) {
        it->accounts.push_back(my);
      }
    } else if (it != m->reactions.end()) {
      std::erase(it->accounts, my);
      if (it->accounts.empty()) m->reactions.erase(it);
    }
    json j = json::object();
    j["container_tenant_id"] = id;
    j["message_id"] = message_id;
    j["reactions"] = reactions_json(*m, my);
    pushes.push_back({id, "ReactionChanged", [this, id, message_id](std::int64_t viewer) {
                        json p = json::object();
                        p["container_tenant_id"] = id;
                        p["message_id"] = message_id;
                        StoredMessage* msg = message(chats.at(id), message_id);
                        p["reactions"] = msg ? reactions_json(*msg, viewer) : json::array();
                        return p;
                      }});
    return {"Reacted", std::move(j), std::nullopt};
  }

  Answer chat_info(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    StoredChat& c = chat_of(id, my);
    json j = json::object();
    j["container_tenant_id"] = id;
    j["title"] = chat_title(c, my);
    j["type_code"] = c.type_code;
    j["is_self"] = c.is_self;
    json peer = nullptr;
    if (c.type_code == "d") {
      for (const auto& m : c.members) {
        if (m.account_id != my || c.is_self) {
          if (auto* a = account(m.account_id)) {
            peer = json::object();
            peer["tenant_id"] = a->tenant_id;
            peer["account_id"] = a->account_id;
            peer["display_name"] = a->display_name;
            peer["nickname"] = a->nickname;
            peer["bio"] = opt(a->bio);
          }
          break;
        }
      }
    }
    j["peer"] = std::move(peer);
    json members = json::array();
    for (const auto& m : c.members) {
      auto* a = account(m.account_id);
      if (!a) continue;
      json card = json::object();
      card["tenant_id"] = a->tenant_id;
      card["account_id"] = a->account_id;
      card["display_name"] = a->display_name;
      card["nickname"] = a->nickname;
      card["role"] = opt(m.role);
      card["is_owner"] = m.is_owner;
      members.push_back(std::move(card));
    }
    j["members"] = std::move(members);
    return {"ChatInfo", std::move(j), std::nullopt};
  }

  Answer profile(Session& s, std::int64_t my, const std::optional<std::string>& new_bio) {
    StoredAccount* a = account(my);
    if (!a) refuse("internal", "учётная запись пропала");
    if (new_bio) a->bio = new_bio->empty() ? std::nullopt : new_bio;
    return {"Profile", profile_json(*a, contour_of(s)), std::nullopt};
  }

  std::map<std::uint64_t, std::string> contours;  // session id -> the contour it logged in with
  std::string contour_of(Session& s) {
    auto it = contours.find(s.id());
    return it == contours.end() ? std::string() : it->second;
  }

  Answer upload_media(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::string kind = get_text(f, "media_kind");
    auto filename = get_opt_text(f, "filename");
    Bytes bytes = get_bytes(f, "bytes");
    chat_of(id, my);
    StoredUpload& u = add_upload(id, my, std::move(kind), std::move(filename), bytes.size());
    u.bytes = std::move(bytes);
    u.complete = true;
    json j = json::object();
    j["upload_id"] = u.upload_key;
    j["attachment"] = attachment_json(attachment_for(u, std::nullopt));
    return {"MediaUploaded", std::move(j), std::nullopt};
  }

  Answer download_media(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::string ref = get_text(f, "storage_ref");
    chat_of(id, my);
    // media/<container>/<upload key>/<full|mini>
    std::string prefix = "media/" + std::to_string(id) + "/";
    if (!ref.starts_with(prefix)) refuse("not_found", "медиа не найдено");
    std::string rest = ref.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string::npos) refuse("not_found", "медиа не найдено");
    auto key = parse_key_text(rest.substr(0, slash));
    std::string part = rest.substr(slash + 1);
    if (!key || (part != "full" && part != "mini")) refuse("not_found", "медиа не найдено");
    auto it = uploads.find(*key);
    if (it == uploads.end() || !it->second.complete || it->second.container_tenant_id != id) {
      refuse("not_found", "медиа не найдено");
    }
    const StoredUpload& u = it->second;
    Bytes out;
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
    std::size_t text_len = 2;
    for (std::uint8_t b : out) text_len += (b >= 100 ? 3 : b >= 10 ? 2 : 1) + 1;
    if (text_len + 1024 > config.max_answer_bytes) refuse("too_large", "файл не помещается в один ответ");
    json j = json::object();
    j["bytes"] = kBytesMark;
    return {"MediaData", std::move(j), std::move(out)};
  }

  Answer begin_upload(std::int64_t my, const json& f) {
    std::int64_t id = get_i64(f, "container_tenant_id");
    std::string kind = get_text(f, "media_kind");
    auto filename = get_opt_text(f, "filename");
    std::uint64_t total = get_u64(f, "total_len", std::numeric_limits<std::uint64_t>::max());
    chat_of(id, my);
    if (total > config.max_upload_bytes) refuse("too_large", "файл слишком велик");
    StoredUpload& u = add_upload(id, my, std::move(kind), std::move(filename), total);
    upload_chunk[u.upload_key] = config.chunk_bytes;
    json j = json::object();
    j["upload_key"] = u.upload_key;
    j["chunk_bytes"] = config.chunk_bytes;
    return {"UploadBegun", std::move(j), std::nullopt};
  }

  Answer dispatch(Session& s, const std::string& kind, const json& f, bool bare) {
    static const std::array<std::string_view, 2> no_fields = {"ListChats", "GetProfile"};
    bool fieldless = std::find(no_fields.begin(), no_fields.end(), kind) != no_fields.end();
    if (bare != fieldless) refuse("bad_request", "неверная форма запроса " + kind);
    if (kind == "Login") {
      Answer a = login(s, f);
      contours[s.id()] = a.fields["contour"].get<std::string>();
      return a;
    }
    std::int64_t my = me(s);
    if (kind == "ListChats") return list_chats(my);
    if (kind == "OpenChat") return open_chat(my, f);
    if (kind == "SendMessage") return send_message(my, f);
    if (kind == "MarkRead") return mark_read(my, f);
    if (kind == "FindUsers") return find_users(my, f);
    if (kind == "StartChat") return start_chat(my, f);
    if (kind == "CreateGroup") return create_group(my, f);
    if (kind == "JoinGroup") return join_group(my, f);
    if (kind == "LeaveGroup") return leave_group(my, f);
    if (kind == "DeleteMessage") return delete_message(my, f);
    if (kind == "Typing") return typing(my, f);
    if (kind == "GetProfile") return profile(s, my, std::nullopt);
    if (kind == "UpdateProfile") return profile(s, my, get_text(f, "bio"));
    if (kind == "React") return react(my, f);
    if (kind == "ChatInfo") return chat_info(my, f);
    if (kind == "UploadMedia") return upload_media(my, f);
    if (kind == "SendMediaMessage") return send_media_message(my, f);
    if (kind == "SendAlbumMessage") return send_album_message(my, f);
    if (kind == "DownloadMedia") return download_media(my, f);
    if (kind == "BeginUpload") return begin_upload(my, f);
    refuse("bad_request", "неизвестный вид запроса " + kind);
  }

  void deliver_pushes(Session& s) {
    std::vector<Push> todo = std::move(pushes);
    pushes.clear();
    if (todo.empty()) return;
    auto sessions = s.registry().all();
    for (const Push& p : todo) {
      auto chat = chats.find(p.chat);
      if (chat == chats.end()) continue;
      for (const auto& other : sessions) {
        auto login = logins.find(other->id());
        if (login == logins.end() || !member(chat->second, login->second)) continue;
        json fields = p.fields(login->second);
        if (fields.is_null()) continue;
        other->send(frame_type::Push, to_payload(encode_push(p.kind, fields, config.faults.form)));
      }
    }
  }

  void send_answer(Session& s, std::uint64_t req_id, const std::string& request_kind, Answer a) {
    const MessengerFaults& faults = config.faults;
    bool hit = faults.request != RequestFault::None && (faults.on_kind.empty() || faults.on_kind == request_kind);
    std::string text;
    if (hit) {
      switch (faults.request) {
        case RequestFault::None:
          break;
        case RequestFault::Silence:
          return;
        case RequestFault::CloseMidRequest:
          s.close();
          return;
        case RequestFault::WrongKind: {
          json j = json::object();
          j["container_tenant_id"] = 0;
          a = Answer{a.kind == "GroupLeft" ? "ChatStarted" : "GroupLeft", std::move(j), std::nullopt};
          break;
        }
        case RequestFault::UnknownReqId:
          req_id += 1ull << 63;
          break;
        case RequestFault::MalformedJson:
          break;
      }
    }
    text = encode_answer(req_id, a.kind, a.fields, faults.form, a.media ? &*a.media : nullptr);
    if (text.size() > config.max_answer_bytes) {
      json e = json::object();
      e["code"] = "too_large";
      e["message"] = "ответ не помещается в кадр";
      text = encode_answer(req_id, "Error", e, faults.form, nullptr);
    }
    if (hit && faults.request == RequestFault::MalformedJson) text.pop_back();
    s.send(frame_type::Response, to_payload(text));
  }

  void on_request(Session& s, const Bytes& payload) {
    json req = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      log_line("session " + std::to_string(s.id()) + ": a request that is no JSON object, dropped");
      return;
    }
    auto rid = req.find("req_id");
    if (rid == req.end() || !rid->is_number_unsigned()) {
      log_line("session " + std::to_string(s.id()) + ": a request without a usable req_id, dropped");
      return;
    }
    std::uint64_t req_id = rid->get<std::uint64_t>();
    std::string kind;
    Answer answer;
    pushes.clear();
    try {
      auto body = req.find("body");
      if (body == req.end()) refuse("bad_request", "нет поля body");
      if (body->is_string()) {
        kind = body->get<std::string>();
        answer = dispatch(s, kind, json::object(), true);
      } else if (body->is_object() && body->size() == 1 && body->begin().value().is_object()) {
        kind = body->begin().key();
        answer = dispatch(s, kind, body->begin().value(), false);
      } else {
        refuse("bad_request", "body: ожидался вид запроса");
      }
    } catch (const Refused& r) {
      pushes.clear();
      json e = json::object();
      e["code"] = r.code;
      e["message"] = r.message;
      answer = Answer{"Error", std::move(e), std::nullopt};
    } catch (const std::exception& ex) {
      pushes.clear();
      log_line(std::string("a request failed: ") + ex.what());
      json e = json::object();
      e["code"] = "internal";
      e["message"] = "внутренняя ошибка";
      answer = Answer{"Error", std::move(e), std::nullopt};
    }
    // A typing notice is answered by its pushes alone; a refused one gets its Error.
    if (!answer.kind.empty()) send_answer(s, req_id, kind, std::move(answer));
    deliver_pushes(s);
  }

  // ---- chunked uploads -------------------------------------------------------------------------

  void on_range(Session& s, const Bytes& p) {
    if (p.size() < 9) {
      log_line("session " + std::to_string(s.id()) + ": a range request of " + std::to_string(p.size()) +
               " bytes has no transfer number, dropped");
      return;
    }
    const std::uint8_t op = p[0];
    const std::uint64_t transfer = le(p, 1, 8);
    std::uint64_t extra_1 = 0, extra_2 = 0;
    auto reply = [&](RangeStatus status) {
      Bytes out;
      put_le(out, transfer, 8);
      out.push_back(static_cast<std::uint8_t>(status));
      put_le(out, extra_1, 8);
      put_le(out, extra_2, 8);
      put_le(out, 0, 4);
      s.send(frame_type::RangeReply, std::move(out));
    };
    if (p.size() < 11) return reply(RangeStatus::RangeErr);
    const std::size_t n = le(p, 9, 2);
    if (p.size() < 23 + n) return reply(RangeStatus::RangeErr);
    std::string key_text(p.begin() + 11, p.begin() + 11 + static_cast<std::ptrdiff_t>(n));
    const std::uint64_t offset = le(p, 11 + n, 8);
    const std::uint64_t length = le(p, 19 + n, 4);
    auto key = parse_key_text(key_text);
    auto it = key ? uploads.find(*key) : uploads.end();
    if (it == uploads.end()) return reply(RangeStatus::NotFound);
    StoredUpload& u = it->second;
    ++u.range_requests;
    const MessengerFaults& faults = config.faults;
    if (faults.range != RangeFault::None && u.range_requests == faults.range_chunk) {
      switch (faults.range) {
        case RangeFault::None:
          break;
        case RangeFault::Status:
          return reply(faults.range_status);
        case RangeFault::Silence:
          return;
        case RangeFault::Close:
          s.close();
          return;
      }
    }
    auto login = logins.find(s.id());
    auto chat = chats.find(u.container_tenant_id);
    if (login == logins.end() || login->second != u.account_id || chat == chats.end() ||
        !member(chat->second, u.account_id)) {
      return reply(RangeStatus::Forbidden);
    }
    extra_1 = u.bytes.size();
    extra_2 = u.total_len;
    if (op == 1) return reply(RangeStatus::Ok);
    if (op != 2 && op != 3) return reply(RangeStatus::RangeErr);
    const std::size_t header = (op == 2 ? 55 : 95) + n;
    if (p.size() < header || p.size() - header != length) return reply(RangeStatus::RangeErr);
    if (u.complete || offset != u.bytes.size()) return reply(RangeStatus::RangeErr);
    const std::uint64_t chunk = std::max<std::uint32_t>(1, upload_chunk[u.upload_key]);
    const std::uint64_t end = offset + length;
    if (op == 2 && (length != chunk || end >= u.total_len)) return reply(RangeStatus::RangeErr);
    if (op == 3 && (end != u.total_len || length > chunk || le(p, 55 + n, 8) != u.total_len)) {
      return reply(RangeStatus::RangeErr);
    }
    ByteView data(p.data() + header, length);
    ByteView chunk_sum(p.data() + 23 + n, 32);
    if (!std::ranges::equal(gost::streebog256(data), chunk_sum)) return reply(RangeStatus::ChecksumErr);
    if (op == 3) {
      ByteView file_sum(p.data() + 63 + n, 32);
      if (!std::ranges::equal(digests.digest_with(u.upload_key, data), file_sum)) {
        return reply(RangeStatus::ChecksumErr);
      }
    }
    // The announced length is bounded by max_upload_bytes; taking it at once spares a large
    // upload its repeated regrowth.
    if (u.bytes.empty()) u.bytes.reserve(u.total_len);
    u.bytes.insert(u.bytes.end(), data.begin(), data.end());
    if (op == 3) {
      u.complete = true;
      digests.finish(u.upload_key);
    } else {
      digests.absorb(u.upload_key, ByteView(u.bytes).subspan(offset));
    }
    extra_1 = u.bytes.size();
    reply(RangeStatus::Ok);
  }

  // Last, so that it is destroyed first: its worker may be reading an upload's bytes.
  UploadDigests digests;
};

Messenger::Messenger(MessengerConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  if (impl_->config.demo) impl_->seed_demo();
}

Messenger::~Messenger() = default;

void Messenger::on_frame(Session& session, const RecordedFrame& frame) {
  std::lock_guard lock(impl_->mutex);
  try {
    switch (frame.type) {
      case frame_type::Ping:
        session.send(frame_type::Pong, frame.payload);
        break;
      case frame_type::Request:
        impl_->on_request(session, frame.payload);
        break;
      case frame_type::RangeRequest:
        impl_->on_range(session, frame.payload);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    // Only an exhausted memory gets here; the session goes on.
    impl_->pushes.clear();
    log_line(std::string("a frame could not be handled: ") + e.what());
  }
}

void Messenger::on_ended(Session& session) {
  std::lock_guard lock(impl_->mutex);
  impl_->logins.erase(session.id());
  impl_->contours.erase(session.id());
}

void Messenger::set_faults(MessengerFaults faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->config.faults = std::move(faults);
}

MessengerFaults Messenger::faults() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->config.faults;
}

void Messenger::set_chunk_bytes(std::uint32_t chunk_bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->config.chunk_bytes = chunk_bytes;
}

std::vector<StoredAccount> Messenger::accounts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accounts;
}

std::optional<StoredAccount> Messenger::account(std::string_view nickname) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& a : impl_->accounts) {
    if (a.nickname == nickname) return a;
  }
  return std::nullopt;
}

std::vector<StoredChat> Messenger::chats() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<StoredChat> out;
  for (const auto& [id, c] : impl_->chats) out.push_back(c);
  return out;
}

std::optional<StoredChat> Messenger::chat(std::int64_t container_tenant_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->chats.find(container_tenant_id);
  if (it == impl_->chats.end()) return std::nullopt;
  return it->second;
}

std::vector<StoredUpload> Messenger::uploads() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<StoredUpload> out;
  for (const auto& [k, u] : impl_->uploads) out.push_back(u);
  return out;
}

std::optional<StoredUpload> Messenger::upload(std::int64_t upload_key) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->uploads.find(upload_key);
  if (it == impl_->uploads.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> Messenger::logged_in(std::uint64_t session_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->logins.find(session_id);
  if (it == impl_->logins.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvenna::peer
