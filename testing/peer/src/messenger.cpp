// The messenger as the peer's frame handler: one lock around everything it keeps, frames routed
// by type (Ping, requests, range requests), and the snapshots tests take. What it does is in the
// parts beside this file: the wire forms (messenger_wire), the store (messenger_store) and its
// records (messenger_records), the demo data (messenger_demo), the request handlers
// (messenger_requests), the chunked uploads (messenger_uploads) and the pictures
// (messenger_media).
#include "korvenna/peer/messenger.hpp"

#include <array>
#include <mutex>

#include "messenger_demo.hpp"
#include "messenger_requests.hpp"
#include "messenger_state.hpp"
#include "messenger_store.hpp"
#include "messenger_uploads.hpp"
#include "messenger_wire.hpp"
#include "name_table.hpp"
#include "state_files.hpp"

namespace korvenna::peer {

namespace {

constexpr std::array<std::pair<AnswerForm, std::string_view>, 3> kForms{
    {{AnswerForm::Object, "object"}, {AnswerForm::Array, "array"}, {AnswerForm::UnknownKeys, "unknown-keys"}}};
constexpr std::array<std::pair<RequestFault, std::string_view>, 7> kRequestFaults{{
    {RequestFault::None, "none"},
    {RequestFault::Silence, "silence"},
    {RequestFault::WrongKind, "wrong-kind"},
    {RequestFault::MalformedJson, "malformed-json"},
    {RequestFault::UnknownReqId, "unknown-req-id"},
    {RequestFault::CloseMidRequest, "close"},
    {RequestFault::Stop, "stop"},
}};
// Indexed by the numeric value of a RangeStatus in range_status_name, so the order of the names
// has to follow the enumerators' values.
constexpr std::array<std::string_view, 6> kStatusNames{"Ok",       "NotFound",    "Forbidden",
                                                       "RangeErr", "ChecksumErr", "Internal"};

}  // namespace

std::string_view answer_form_name(AnswerForm form) {
  return name_in(kForms, form);
}
std::optional<AnswerForm> answer_form_from_name(std::string_view name) {
  return value_in(kForms, name);
}
std::string_view request_fault_name(RequestFault fault) {
  return name_in(kRequestFaults, fault);
}
std::optional<RequestFault> request_fault_from_name(std::string_view name) {
  return value_in(kRequestFaults, name);
}
// A value beyond the table gives "?" instead of an index past its end.
std::string_view range_status_name(RangeStatus status) {
  auto i = static_cast<std::size_t>(status);
  return i < kStatusNames.size() ? kStatusNames[i] : "?";
}
// A status name gives RangeFault::Status with that status: "forbidden" becomes {Status,
// Forbidden}. The names silence, close and none carry no status of their own, so Internal only
// fills the second half of the pair. An unknown name gives nullopt, which a caller can tell apart
// from "none".
std::optional<std::pair<RangeFault, RangeStatus>> range_fault_from_name(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, RangeStatus>, 5> statuses{
      {{"not-found", RangeStatus::NotFound},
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

struct Messenger::Impl {
  // Mutable, because the const snapshot methods have to lock it too.
  mutable std::mutex mutex;
  MessengerConfig config;
  detail::Store store;
  // Last, so that it is destroyed first: its worker may be reading an upload's bytes.
  detail::UploadDigests digests;
};

Messenger::Messenger(MessengerConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  // The clock goes in before any seeding, as the demo data takes its dates from the store's now().
  impl_->store.now_ms = impl_->config.now_ms;
  if (impl_->config.demo) {
    detail::seed_demo(impl_->store);
    // Has to follow seed_demo: it looks up the first four accounts and does nothing while there
    // are fewer.
    detail::seed_demo_bulk(impl_->store, impl_->config.demo_chats, impl_->config.demo_messages,
                           impl_->config.demo_huge);
  }
}

// Defined here because Impl is complete only in this file, and deleting it needs the complete
// type.
Messenger::~Messenger() = default;

// The lock is held until the handler returns, replies included, so frames of different sessions
// are handled one after another and each sees a settled store. The mutex is not recursive: code
// called from here must not call back into the public methods, which lock it again.
void Messenger::on_frame(Session& session, const RecordedFrame& frame) {
  std::lock_guard lock(impl_->mutex);
  try {
    switch (frame.type) {
      case frame_type::Ping:
        // The Pong carries the Ping's payload back unchanged.
        session.send(frame_type::Pong, frame.payload);
        break;
      case frame_type::Request:
        detail::handle_request(impl_->store, impl_->config, session, frame.payload);
        break;
      case frame_type::RangeRequest:
        detail::handle_range(impl_->store, impl_->config.faults, impl_->digests, session, frame.payload);
        break;
      // A frame of another type gets no reply from here and leaves the session as it is.
      default:
        break;
    }
  } catch (const std::exception& e) {
    // Only an exhausted memory gets here; the session goes on.
    detail::messenger_log_line(std::string("a frame could not be handled: ") + e.what());
  }
}

// Drops what is kept per session id. Accounts, chats and uploads stay, so a client that comes back
// finds its data but is no longer logged in.
void Messenger::on_ended(Session& session) {
  std::lock_guard lock(impl_->mutex);
  impl_->store.logins.erase(session.id());
  impl_->store.contours.erase(session.id());
}

// Waits for a frame in progress and holds from the next one on, since on_frame reads the config
// under the same lock.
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

// The snapshots here return copies, and the return value is built before the lock guard is
// destroyed. A test can therefore keep the result while frames go on changing the store.
std::vector<StoredAccount> Messenger::accounts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->store.accounts;
}

std::optional<StoredAccount> Messenger::account(std::string_view nickname) const {
  std::lock_guard lock(impl_->mutex);
  // A scan in the order the accounts were added; the match is exact, and the first one wins.
  for (const auto& a : impl_->store.accounts) {
    if (a.nickname == nickname) return a;
  }
  return std::nullopt;
}

std::vector<StoredChat> Messenger::chats() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<StoredChat> out;
  for (const auto& [id, c] : impl_->store.chats) out.push_back(c);
  return out;
}

std::optional<StoredChat> Messenger::chat(std::int64_t container_tenant_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->store.chats.find(container_tenant_id);
  if (it == impl_->store.chats.end()) return std::nullopt;
  return it->second;
}

// Each copy includes the upload's bytes, so with large uploads this is costly, and frames wait
// meanwhile. For a single upload, upload() copies just that one.
std::vector<StoredUpload> Messenger::uploads() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<StoredUpload> out;
  for (const auto& [k, u] : impl_->store.uploads) out.push_back(u);
  return out;
}

std::optional<StoredUpload> Messenger::upload(std::int64_t upload_key) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->store.uploads.find(upload_key);
  if (it == impl_->store.uploads.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> Messenger::logged_in(std::uint64_t session_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->store.logins.find(session_id);
  if (it == impl_->store.logins.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> Messenger::save_state(const std::filesystem::path& file) const {
  // Declared outside the try block so that the lock ends with that block. The text is one moment's
  // state, and the slower file writing below holds up no frames.
  std::string text;
  try {
    std::lock_guard lock(impl_->mutex);
    text = detail::state_text(impl_->store);
  } catch (const std::exception& e) {
    // A text that is not UTF-8 cannot be written as JSON; the handlers only keep what they read
    // as JSON, so this is an exhausted memory in practice.
    return std::unexpected("the messenger's state cannot be written: " + std::string(e.what()));
  }
  return detail::write_file_atomically(file, text, 0600);
}

std::expected<std::shared_ptr<Messenger>, std::string> Messenger::restore(MessengerConfig config,
                                                                          const std::filesystem::path& file) {
  // Far above what a test's or a local run's messenger holds, media included.
  constexpr std::size_t kMaxStateBytes = std::size_t{2} << 30;
  // The result has two layers: an error when reading fails, and an empty optional when the file is
  // not there. Each gets its own message.
  auto text = detail::read_whole_file(file, kMaxStateBytes, "a messenger state file");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(file.string() + " is not there");
  // Parsed before a Messenger exists, so a refused file leaves no half-filled one behind.
  auto store = detail::store_from_state_text(**text);
  if (!store) return std::unexpected(file.string() + " is refused: " + store.error());
  // The whole store is replaced below, so demo data made by the constructor would only be thrown
  // away.
  config.demo = false;
  auto messenger = std::make_shared<Messenger>(std::move(config));
  Impl& impl = *messenger->impl_;
  // The move below overwrites the store that the constructor gave its clock, so the restored one
  // needs the clock first. No lock is taken, as nobody else has this messenger yet.
  store->now_ms = impl.config.now_ms;
  impl.store = std::move(*store);
  // The new digests know nothing of bytes received before the save, so unfinished uploads hand
  // over what they hold. This comes after the move because the digest worker may still be reading
  // those bytes, which must be in their final place. Complete and empty uploads are skipped.
  for (const auto& [key, u] : impl.store.uploads) {
    if (!u.complete && !u.bytes.empty()) impl.digests.absorb(key, u.bytes);
  }
  return messenger;
}

}  // namespace korvenna::peer
