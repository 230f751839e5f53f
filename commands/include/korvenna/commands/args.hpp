// The payload of one page command and the readers of its page arguments.
//
// The page sends either a JSON argument object (keys in snake_case) or, for the raw-body
// command, the request's bytes with its headers. A command body reads all its arguments, in
// their listed order, with a StickyArgReader and checks once: the first refusal is kept, and its
// text is the answer.
//
//   StickyArgReader args(invocation.payload, "open_chat");
//   auto chat = args.i64("container_tenant_id");
//   auto limit = args.u32("limit");
//   if (!args.ok()) return invocation.reply.refuse(args.refusal());
//   ... chat and limit hold the page's values from here on
//
// ArgReader is the same reading one argument at a time, each read with its own result.
//
// Reading rules, the page contract:
// - i64 / u32: a JSON number written as an integer within the type's range; 5.0, 1e2, "5",
//   -1 (for u32), true and null are refused.
// - boolean: true or false only. text: a string only.
// - optional i64 / optional text: a missing key or null is absent; anything else as the plain
//   type.
// - bytes: an array of integers 0..255. album items: an array of AlbumItemArg, each an object
//   {"upload_id": i64, "blurhash": text or null} (other keys ignored) or an array [upload_id]
//   or [upload_id, blurhash]; [] and arrays of three or more are refused.
// - Keys the command does not read are ignored. A payload that is not an object has no keys:
//   every required argument is missing, every optional one absent. A raw body has no arguments
//   at all: every read, optional ones included, is refused. A JSON body that does not parse is
//   refused at the first read (a command reading nothing never notices it).
// - Where a key is given twice, the last value counts.
//
// A refusal names the key, the command and the reason:
//   "invalid argument `limit` of command `open_chat`: invalid value: integer `-1`, expected u32"
//
// Payloads are immutable once made and cheap to copy (the parsed document is shared), so a
// command's task can take its own copy.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvenna::commands {

// A request header of the raw-body form; names are kept in lower case.
struct RawHeader {
  std::string name;
  std::string value;

  friend bool operator==(const RawHeader&, const RawHeader&) = default;
};

struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::vector<RawHeader> headers;

  // The value of a header (name compared without regard to ASCII case), or none when absent.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

class Payload {
 public:
  // No payload at all: like JSON null (no keys).
  Payload();
  // The page's JSON text, parsed now. A text that is not JSON is kept as such: reading any
  // argument of it is refused with the parser's reason.
  [[nodiscard]] static Payload from_json(std::string_view text);
  [[nodiscard]] static Payload from_raw(RawBody body);

  [[nodiscard]] bool is_raw() const;
  // The raw body, or null for the JSON form.
  [[nodiscard]] const RawBody* raw() const;

  struct Data;
  [[nodiscard]] const Data& data() const { return *data_; }

 private:
  explicit Payload(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// One element of `send_album_message`'s items.
struct AlbumItemArg {
  std::int64_t upload_id = 0;
  std::optional<std::string> blurhash;

  friend bool operator==(const AlbumItemArg&, const AlbumItemArg&) = default;
};

// A refused argument: the whole text the page receives.
struct ArgError {
  std::string text;

  friend bool operator==(const ArgError&, const ArgError&) = default;
};

template <class T>
using ArgResult = std::expected<T, ArgError>;

class ArgReader {
 public:
  // The reader keeps references: payload and command name must outlive it.
  ArgReader(const Payload& payload, std::string_view command) : payload_(payload), command_(command) {}

  [[nodiscard]] ArgResult<std::int64_t> i64(std::string_view key) const;
  [[nodiscard]] ArgResult<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] ArgResult<bool> boolean(std::string_view key) const;
  [[nodiscard]] ArgResult<std::string> text(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] ArgResult<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  [[nodiscard]] ArgResult<std::vector<AlbumItemArg>> album_items(std::string_view key) const;

 private:
  const Payload& payload_;
  std::string_view command_;
};

// ArgReader with a memory: every read gives the value, or the type's empty value once an
// argument has been refused, and the first refusal is kept. Reads after a refusal do not look at
// the payload, so the text stays the first refused argument's, as if the body had stopped there.
class StickyArgReader {
 public:
  // Keeps references, as ArgReader does.
  StickyArgReader(const Payload& payload, std::string_view command) : reader_(payload, command) {}

  std::int64_t i64(std::string_view key) { return read(&ArgReader::i64, key); }
  std::uint32_t u32(std::string_view key) { return read(&ArgReader::u32, key); }
  bool boolean(std::string_view key) { return read(&ArgReader::boolean, key); }
  std::string text(std::string_view key) { return read(&ArgReader::text, key); }
  std::optional<std::int64_t> optional_i64(std::string_view key) { return read(&ArgReader::optional_i64, key); }
  std::optional<std::string> optional_text(std::string_view key) { return read(&ArgReader::optional_text, key); }
  std::vector<std::uint8_t> bytes(std::string_view key) { return read(&ArgReader::bytes, key); }
  std::vector<AlbumItemArg> album_items(std::string_view key) { return read(&ArgReader::album_items, key); }

  // True while no argument has been refused.
  [[nodiscard]] bool ok() const { return !refusal_; }
  // The first refusal's whole text; empty while ok().
  [[nodiscard]] std::string refusal() const { return refusal_ ? refusal_->text : std::string(); }

 private:
  template <class T>
  T read(ArgResult<T> (ArgReader::*reader)(std::string_view) const, std::string_view key) {
    if (refusal_) return T{};
    ArgResult<T> got = (reader_.*reader)(key);
    if (!got) {
      refusal_ = std::move(got.error());
      return T{};
    }
    return std::move(*got);
  }

  ArgReader reader_;
  std::optional<ArgError> refusal_;
};

}  // namespace korvenna::commands
