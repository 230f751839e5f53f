// The peer's in-memory messenger: accounts, chats, messages, reactions, read marks, uploads and
// media, answering JSON requests (frames 0x10) and chunked uploads (frames 0x40), and pushing
// chat events to every connected session of a chat's members. It writes and reads the JSON
// itself (nlohmann-json), never through the client's protocol code, so the two sides check each
// other.
//
// Threading: on_frame and on_ended run on the peer's network thread. Everything the messenger
// keeps sits behind one mutex, so tests may look at it (and switch faults) from their own thread
// while sessions run. Not from inside a Peer::wait_until predicate, though: that runs under the
// report store's lock, which a handler takes while it holds the messenger's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvenna/peer/bytes.hpp"
#include "korvenna/peer/peer.hpp"

namespace korvenna::peer {

enum class RangeStatus : std::uint8_t {
  Ok = 0,
  NotFound = 1,
  Forbidden = 2,
  RangeErr = 3,
  ChecksumErr = 4,
  Internal = 5
};

// How every answer and push is written. Object is the form the client's writer would use;
// Array writes every record and field set as an array of its values (the body keeps its one-key
// object); UnknownKeys adds keys the client does not know to the envelope, the fields and every
// record.
enum class AnswerForm { Object, Array, UnknownKeys };

// What happens to the answer of a request the fault applies to. The request itself is carried
// out in every case, and its pushes go out but for Stop.
enum class RequestFault {
  None,
  Silence,          // no answer at all
  WrongKind,        // a well-formed answer of another kind (GroupLeft, or ChatStarted for LeaveGroup)
  MalformedJson,    // the answer's JSON text with its last byte cut off
  UnknownReqId,     // the answer under a number the client never used
  CloseMidRequest,  // no answer; the connection is closed
  Stop,             // the server stops once the request is carried out (stored): neither its answer
                    // nor its pushes go out, every connection is closed, then MessengerConfig::on_stop
};

// What happens to the k-th range request of each upload.
enum class RangeFault {
  None,
  Status,   // answered with `range_status`, nothing stored
  Silence,  // not answered, nothing stored
  Close,    // not answered; the connection is closed
};

struct MessengerFaults {
  AnswerForm form = AnswerForm::Object;
  RequestFault request = RequestFault::None;
  // The request kind the fault applies to ("ListChats", "Login", ...); empty: every kind.
  std::string on_kind;
  RangeFault range = RangeFault::None;
  RangeStatus range_status = RangeStatus::Internal;
  std::uint64_t range_chunk = 1;  // 1 is each upload's first range request
};

// The ways the peer can end an established connection, for tests of what a client does once its
// connection is gone: a session fault (Peer::set_faults) fired once the login has been answered,
// or a request fault that closes the connection on a later request of a kind the test picks.
struct ConnectionEnd {
  const char* name;
  SessionFault after_login;
  RequestFault on_request;
};
inline constexpr ConnectionEnd kConnectionEnds[] = {
    {"end of stream", SessionFault::None, RequestFault::CloseMidRequest},
    {"Close frame", SessionFault::Close, RequestFault::None},
    {"corrupt frame", SessionFault::UnsealedResponse, RequestFault::None},
    {"read error", SessionFault::AbruptClose, RequestFault::None},
};

std::string_view answer_form_name(AnswerForm form);
[[nodiscard]] std::optional<AnswerForm> answer_form_from_name(std::string_view name);  // object, array, unknown-keys
std::string_view request_fault_name(RequestFault fault);
[[nodiscard]] std::optional<RequestFault> request_fault_from_name(
    std::string_view name);                              // none, silence, wrong-kind, ..., close, stop
std::string_view range_status_name(RangeStatus status);  // Ok, NotFound, ...
// For --fault-range: not-found, forbidden, range-err, checksum-err, internal (a status), silence,
// close, or none.
[[nodiscard]] std::optional<std::pair<RangeFault, RangeStatus>> range_fault_from_name(std::string_view name);

struct MessengerConfig {
  // The chunk size offered in every UploadBegun (0 is sent as 0; the client then uses 1).
  std::uint32_t chunk_bytes = 1024 * 1024;
  bool demo = true;  // seed the demo accounts, chats and messages
  // Demo data in bulk for measurements (only beside `demo`): this many more groups of the four demo
  // accounts, and one more group of Анна and Борис holding this many messages (none when 0).
  std::uint32_t demo_chats = 0;
  std::uint32_t demo_messages = 0;
  // And one more group of Анна and Борис whose last message is this many characters long (none
  // when 0): what a member of a chat can send when nothing limits a message's length.
  std::uint32_t demo_huge = 0;
  // A BeginUpload announcing more is refused; uploads are held in memory.
  std::uint64_t max_upload_bytes = 256ull * 1024 * 1024;
  // The client's frame payload limit: a MediaData answer that would not fit is answered with an
  // Error instead.
  std::size_t max_answer_bytes = 16u * 1024 * 1024;
  std::function<std::int64_t()> now_ms;  // empty: the system clock
  MessengerFaults faults;
  // What RequestFault::Stop does after it closed every connection (called on the network thread,
  // under the messenger's lock): korvenna_peer stops as on SIGTERM; empty: nothing more, the peer
  // goes on accepting connections.
  std::function<void()> on_stop;
};

// The demo accounts every fresh messenger holds (when MessengerConfig::demo is set).
struct DemoAccount {
  std::string_view display_name;
  std::string_view nickname;
  std::string_view phone;
  std::string_view email;
  std::string_view password;
};
const std::vector<DemoAccount>& demo_accounts();

// The messenger's state file in the peer's state folder (korvenna_peer --keep-state).
inline constexpr std::string_view kMessengerStateFile = "messenger.json";

// Snapshots of what the messenger keeps, for tests.
struct StoredAccount {
  std::int64_t account_id = 0;
  std::int64_t tenant_id = 0;
  std::string display_name;
  std::string nickname;
  std::string phone;
  std::string email;
  std::optional<std::string> bio;

  bool operator==(const StoredAccount&) const = default;
};

struct StoredAttachment {
  std::int64_t attachment_id = 0;
  std::string media_kind;
  std::optional<std::string> mini_ref;
  std::string full_ref;
  std::optional<std::string> blurhash;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t size_bytes = 0;
  std::optional<std::string> filename;

  bool operator==(const StoredAttachment&) const = default;
};

struct StoredReaction {
  std::string emoji;
  std::vector<std::int64_t> accounts;  // in the order they reacted

  bool operator==(const StoredReaction&) const = default;
};

struct StoredMessage {
  std::int64_t message_id = 0;
  std::int64_t seq = 0;
  std::int64_t author_account = 0;
  std::string text;
  std::int64_t timestamp_ms = 0;
  std::optional<std::int64_t> reply_to;
  std::vector<StoredAttachment> attachments;
  std::vector<StoredReaction> reactions;  // in the order the emoji first appeared

  bool operator==(const StoredMessage&) const = default;
};

struct StoredMember {
  std::int64_t account_id = 0;
  std::optional<std::string> role;
  bool is_owner = false;

  bool operator==(const StoredMember&) const = default;
};

struct StoredChat {
  std::int64_t container_tenant_id = 0;
  std::string type_code;  // "d" direct (also the own notes chat), "g", "gt", "c"
  std::string title;      // for groups and channels; direct chats take the other member's name
  bool is_self = false;
  std::vector<StoredMember> members;
  std::vector<StoredMessage> messages;        // in seq order, deleted ones removed
  std::map<std::int64_t, std::int64_t> read;  // account -> up_to_seq
  std::int64_t next_seq = 1;

  bool operator==(const StoredChat&) const = default;
};

struct StoredUpload {
  std::int64_t upload_key = 0;
  std::int64_t container_tenant_id = 0;
  std::int64_t account_id = 0;
  std::string media_kind;
  std::optional<std::string> filename;
  std::uint64_t total_len = 0;
  Bytes bytes;  // what has been accepted so far
  bool complete = false;
  std::uint64_t range_requests = 0;  // every range request naming this upload, faulty ones included

  bool operator==(const StoredUpload&) const = default;
};

class Messenger : public FrameHandler {
 public:
  explicit Messenger(MessengerConfig config = {});
  ~Messenger() override;
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  void on_frame(Session& session, const RecordedFrame& frame) override;
  void on_ended(Session& session) override;

  void set_faults(MessengerFaults faults);
  MessengerFaults faults() const;
  void set_chunk_bytes(std::uint32_t chunk_bytes);

  std::vector<StoredAccount> accounts() const;
  [[nodiscard]] std::optional<StoredAccount> account(std::string_view nickname) const;
  std::vector<StoredChat> chats() const;
  [[nodiscard]] std::optional<StoredChat> chat(std::int64_t container_tenant_id) const;
  std::vector<StoredUpload> uploads() const;
  [[nodiscard]] std::optional<StoredUpload> upload(std::int64_t upload_key) const;
  // The account a session has logged in as.
  [[nodiscard]] std::optional<std::int64_t> logged_in(std::uint64_t session_id) const;

  // Writes everything the messenger keeps but its logins (accounts with their passwords, chats,
  // members, messages, reactions, read marks, uploads with their bytes, the id counters) to
  // `file`, through a new file beside it and a rename.
  [[nodiscard]] std::expected<void, std::string> save_state(const std::filesystem::path& file) const;
  // A messenger holding what save_state wrote, instead of the demo data; unfinished uploads go on
  // where they were. A file that is damaged or not such a file is refused whole, with the reason.
  [[nodiscard]] static std::expected<std::shared_ptr<Messenger>, std::string> restore(
      MessengerConfig config, const std::filesystem::path& file);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A PNG file (8-bit RGB, stored deflate blocks) of the given size; the demo pictures are made
// with it.
Bytes make_png(std::uint32_t width, std::uint32_t height,
               const std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3])>& pixel);

}  // namespace korvenna::peer
