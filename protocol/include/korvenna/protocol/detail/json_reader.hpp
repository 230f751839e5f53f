// The reader machinery behind json_schema.hpp, which includes it after the names it works from
// (Presence, TextRules, Fields, Variants, EnumNames); it is not included on its own.
//
// The tokenizer underneath is nlohmann-json's SAX parser (which checks the JSON grammar, UTF-8 and
// escapes); every decision about values is made here, driven by a stack of frames, one per open
// array or object, so a deep input costs memory only in proportion to what is kept. Each value
// type has a Codec: how a scalar token is read into it, how an array or object that starts where
// it stands is read (most often by opening a frame with the FrameOps of its kind), and how it is
// written.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvenna/protocol/json_error.hpp"
#include "korvenna/protocol/json_writer.hpp"

namespace korvenna::protocol::json::detail {

class Reader;

// One scalar token handed to a value's reader.
struct Scalar {
  enum class Kind : std::uint8_t { Null, Boolean, Signed, Unsigned, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string* text = nullptr;       // String: the decoded text
  const std::string* raw = nullptr;  // Float: the number as written
};

// One entry of a record's field table.
struct Slot {
  std::string_view name;
  Presence presence;
  bool (*read)(Reader&, void* record, Scalar&);
  bool (*begin)(Reader&, void* record, bool is_array);
  void (*write)(JsonWriter&, const void* record);
};

struct Frame;

// How one open array or object reacts to the tokens inside it.
struct FrameOps {
  bool (*on_key)(Reader&, Frame&, std::string& key);
  bool (*on_scalar)(Reader&, Frame&, Scalar&);
  bool (*on_start)(Reader&, Frame&, bool is_array);
  bool (*on_end)(Reader&, Frame&);
};

struct Frame {
  const FrameOps* ops = nullptr;
  void* target = nullptr;
  void* value = nullptr;    // maps: the value of the key just read
  std::uint64_t seen = 0;   // records: one bit per field met in the object form
  std::uint32_t index = 0;  // records: next array position, or the field whose value comes next
  std::uint8_t state = 0;   // kinds: where in {"Kind": fields} the reading stands
  bool array = false;
};

// The driver: owns the frame stack and the first error. The readers below call fail(), enter()
// and skip_next(); read_root() runs it over one text.
class Reader {
 public:
  // Levels of arrays and objects a value may nest.
  static constexpr std::size_t max_depth = 127;

  explicit Reader(TextRules rules = {});

  const TextRules& rules() const { return rules_; }

  // Opens a frame for an array or object that has just started. Fails past max_depth.
  [[nodiscard]] bool enter(const FrameOps* ops, void* target, bool is_array);
  // The value after the current key belongs to no field: pass over it.
  void skip_next();
  // Under distinct_unknown_keys: notes a key of the innermost object that names no field, false
  // when that object had it already.
  [[nodiscard]] bool note_unknown_key(const std::string& key);
  // Records the error (the first one stands) and returns false, so callers can `return fail(..)`.
  bool fail(std::string message);

  // Error texts shared by the value readers.
  bool fail_type(const Scalar& found, std::string_view expected);
  bool fail_container(bool is_array, std::string_view expected);

  // Reads `text` with `root_ops` receiving the single top-level value into `root`. The tokenizer
  // stops at a number beyond the range of a double wherever it stands; when that number was in a
  // skipped value, stopped_in_skipped() says so, and reading the text again into a fresh value
  // with `stand_ins` passes over every such number in skipped values.
  [[nodiscard]] bool run(std::string_view text, const FrameOps* root_ops, void* root, bool stand_ins = false);
  const JsonError& error() const { return error_; }
  bool stopped_in_skipped() const { return stopped_in_skipped_; }

  // Token entry points (called by the tokenizer adapter).
  [[nodiscard]] bool scalar(Scalar& s);
  [[nodiscard]] bool key(std::string& k);
  [[nodiscard]] bool start(bool is_array);
  [[nodiscard]] bool end();
  bool syntax_error(std::size_t position, std::string message, const std::string& token, bool overflow);

  const char* consumed = nullptr;  // advanced by the tokenizer's input as it reads
  // With stand-ins: the byte at p as the tokenizer is to read it (the text's own byte, except
  // inside a skipped number that may lie beyond the range of a double).
  char byte_at(const char* p) { return skip_depth_ == 0 && !skip_next_ ? *p : skipped_byte(p); }

 private:
  char skipped_byte(const char* p);
  void classify(const char* p);
  // The token the tokenizer quotes, which ends at `end`, as the text has it.
  std::string as_sent(const std::string& token, std::size_t end) const;

  TextRules rules_;
  std::vector<Frame> frames_;
  // Under distinct_unknown_keys: the unknown keys met so far, by the depth of their object.
  std::set<std::pair<std::size_t, std::string>> unknown_keys_;
  std::size_t skip_depth_ = 0;
  bool skip_next_ = false;
  // Inside a skipped value: how far its bytes have been looked at, whether that is inside a
  // string, the last byte outside strings and whitespace, where the current number ends, and the
  // digits handed over as a zero of the same length.
  const char* scanned_ = nullptr;
  bool in_string_ = false;
  bool escaped_ = false;
  char last_ = 0;
  const char* number_end_ = nullptr;
  const char* zero_begin_ = nullptr;
  const char* zero_end_ = nullptr;
  bool stopped_in_skipped_ = false;
  bool failed_ = false;
  const char* base_ = nullptr;
  std::string_view text_;
  JsonError error_;
};

// `text` cut to a bounded length on a character boundary, for quoting input in messages.
std::string clip(std::string_view text);
// The found value, for invalid-type messages: null, boolean `true`, integer `5`, ...
std::string describe(const Scalar& s);
// "unknown variant `x`, expected one of `A`, `B`"
std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t n);
// "struct X with N elements" / "... with 1 element"
std::string expecting_text(std::string_view type_name, std::size_t count);

template <class T>
struct Codec;

template <class T>
concept Described = requires { Fields<T>::slots; };

template <class T>
concept DescribedVariant = requires { Variants<T>::name; };

// ---- scalars --------------------------------------------------------------------------------

template <class I>
  requires std::integral<I> && (!std::same_as<I, bool>)
struct Codec<I> {
  static constexpr std::string_view expected() {
    if constexpr (std::same_as<I, std::int64_t>)
      return "i64";
    else if constexpr (std::same_as<I, std::uint64_t>)
      return "u64";
    else if constexpr (std::same_as<I, std::uint32_t>)
      return "u32";
    else if constexpr (std::same_as<I, std::uint8_t>)
      return "u8";
    else
      return "integer";
  }
  static bool out_of_range(Reader& r, const Scalar& s) {
    return r.fail("invalid value: " + describe(s) + ", expected " + std::string(expected()));
  }
  [[nodiscard]] static bool read(Reader& r, I& out, Scalar& s) {
    using L = std::numeric_limits<I>;
    switch (s.kind) {
      case Scalar::Kind::Signed:  // negative numbers, and -0
        if constexpr (std::is_signed_v<I>) {
          if (s.i >= static_cast<std::int64_t>(L::min())) {
            out = static_cast<I>(s.i);
            return true;
          }
        } else if (s.i == 0) {
          out = 0;
          return true;
        }
        return out_of_range(r, s);
      case Scalar::Kind::Unsigned:
        if (s.u <= static_cast<std::uint64_t>(L::max())) {
          out = static_cast<I>(s.u);
          return true;
        }
        return out_of_range(r, s);
      case Scalar::Kind::Float:
        // The tokenizer hands over integers beyond 64 bits as floating point; their text has
        // neither a fraction nor an exponent. Those are range errors, the others type errors.
        if (s.raw != nullptr && s.raw->find_first_of(".eE") == std::string::npos) {
          return out_of_range(r, s);
        }
        return r.fail_type(s, expected());
      default:
        return r.fail_type(s, expected());
    }
  }
  [[nodiscard]] static bool begin(Reader& r, I&, bool is_array) { return r.fail_container(is_array, expected()); }
  static void write(JsonWriter& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected() { return "a boolean"; }
  [[nodiscard]] static bool read(Reader& r, bool& out, Scalar& s) {
    if (s.kind != Scalar::Kind::Boolean) return r.fail_type(s, expected());
    out = s.boolean;
    return true;
  }
  [[nodiscard]] static bool begin(Reader& r, bool&, bool is_array) { return r.fail_container(is_array, expected()); }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected() { return "a string"; }
  [[nodiscard]] static bool read(Reader& r, std::string& out, Scalar& s) {
    if (s.kind != Scalar::Kind::String) return r.fail_type(s, expected());
    // Copied, not moved: the tokenizer keeps its buffer (and its capacity) for the next text.
    out.assign(*s.text);
    return true;
  }
  [[nodiscard]] static bool begin(Reader& r, std::string&, bool is_array) {
    return r.fail_container(is_array, expected());
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expected() { return Codec<T>::expected(); }
  [[nodiscard]] static bool read(Reader& r, std::optional<T>& out, Scalar& s) {
    if (s.kind == Scalar::Kind::Null) {
      out.reset();
      return true;
    }
    return Codec<T>::read(r, out.emplace(), s);
  }
  [[nodiscard]] static bool begin(Reader& r, std::optional<T>& out, bool is_array) {
    return Codec<T>::begin(r, out.emplace(), is_array);
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

// ---- lists ----------------------------------------------------------------------------------

template <class T>
struct ListOps {
  static bool on_key(Reader& r, Frame&, std::string&) { return r.fail("key inside an array"); }
  static bool on_scalar(Reader& r, Frame& f, Scalar& s) {
    auto& list = *static_cast<std::vector<T>*>(f.target);
    return Codec<T>::read(r, list.emplace_back(), s);
  }
  static bool on_start(Reader& r, Frame& f, bool is_array) {
    auto& list = *static_cast<std::vector<T>*>(f.target);
    return Codec<T>::begin(r, list.emplace_back(), is_array);
  }
  static bool on_end(Reader&, Frame&) { return true; }
  static constexpr FrameOps ops{&on_key, &on_scalar, &on_start, &on_end};
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected() { return "a sequence"; }
  [[nodiscard]] static bool read(Reader& r, std::vector<T>&, Scalar& s) { return r.fail_type(s, expected()); }
  [[nodiscard]] static bool begin(Reader& r, std::vector<T>& out, bool is_array) {
    if (!is_array) return r.fail_container(is_array, expected());
    return r.enter(&ListOps<T>::ops, &out, true);
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    if constexpr (std::same_as<T, std::uint8_t>) {
      w.byte_array(v);
    } else {
      w.begin_array();
      for (const auto& e : v) Codec<T>::write(w, e);
      w.end_array();
    }
  }
};

// ---- maps keyed by name ---------------------------------------------------------------------

template <class T, class C>
struct MapOps {
  using Map = std::map<std::string, T, C>;
  static bool on_key(Reader& r, Frame& f, std::string& key) {
    auto [at, added] = static_cast<Map*>(f.target)->try_emplace(key);
    if (!added) return r.fail("duplicate key `" + clip(key) + "`");
    f.value = &at->second;
    return true;
  }
  static bool on_scalar(Reader& r, Frame& f, Scalar& s) { return Codec<T>::read(r, *static_cast<T*>(f.value), s); }
  static bool on_start(Reader& r, Frame& f, bool is_array) {
    return Codec<T>::begin(r, *static_cast<T*>(f.value), is_array);
  }
  static bool on_end(Reader&, Frame&) { return true; }
  static constexpr FrameOps ops{&on_key, &on_scalar, &on_start, &on_end};
};

template <class T, class C>
struct Codec<std::map<std::string, T, C>> {
  static constexpr std::string_view expected() { return "a map"; }
  [[nodiscard]] static bool read(Reader& r, std::map<std::string, T, C>&, Scalar& s) {
    return r.fail_type(s, expected());
  }
  [[nodiscard]] static bool begin(Reader& r, std::map<std::string, T, C>& out, bool is_array) {
    if (is_array) return r.fail_container(is_array, expected());
    return r.enter(&MapOps<T, C>::ops, &out, false);
  }
  static void write(JsonWriter& w, const std::map<std::string, T, C>& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Codec<T>::write(w, value);
    }
    w.end_object();
  }
};

// ---- records --------------------------------------------------------------------------------

template <class R, class F>
R record_of(F R::*);
template <class R, class F>
F field_of(F R::*);

// The slot of member `M` under `name` (json::field).
template <auto M>
constexpr Slot slot_of(std::string_view name, Presence presence) {
  using R = decltype(record_of(M));
  using F = decltype(field_of(M));
  return Slot{
      name,
      presence,
      [](Reader& r, void* rec, Scalar& s) { return Codec<F>::read(r, static_cast<R*>(rec)->*M, s); },
      [](Reader& r, void* rec, bool is_array) { return Codec<F>::begin(r, static_cast<R*>(rec)->*M, is_array); },
      [](JsonWriter& w, const void* rec) { Codec<F>::write(w, static_cast<const R*>(rec)->*M); },
  };
}

// "struct X", or "struct variant Enum::Kind" for the fields of a tagged kind.
template <class R>
std::string record_type_name() {
  if constexpr (requires { Fields<R>::variant_of; }) {
    return "struct variant " + std::string(Fields<R>::variant_of) + "::" + std::string(Fields<R>::name);
  } else {
    return "struct " + std::string(Fields<R>::name);
  }
}

template <class R>
struct RecordOps {
  static constexpr const auto& slots = Fields<R>::slots;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(slots)>>;
  static_assert(count <= 64, "the seen-set holds 64 fields");

  static bool on_key(Reader& r, Frame& f, std::string& key) {
    for (std::size_t i = 0; i < count; ++i) {
      if (slots[i].name == key) {
        if ((f.seen >> i) & 1U) return r.fail("duplicate field `" + key + "`");
        f.seen |= std::uint64_t{1} << i;
        f.index = static_cast<std::uint32_t>(i);
        return true;
      }
    }
    if (r.rules().distinct_unknown_keys && !r.note_unknown_key(key)) {
      return r.fail("duplicate field `" + clip(key) + "`");
    }
    r.skip_next();
    return true;
  }
  static bool too_long(Reader& r) {
    return r.fail("invalid length: more than " + std::to_string(count) + " elements, expected " +
                  expecting_text(record_type_name<R>(), count));
  }
  static bool on_scalar(Reader& r, Frame& f, Scalar& s) {
    std::size_t i = f.index;
    if (f.array) {
      if (i >= count) return too_long(r);
      ++f.index;
    }
    return slots[i].read(r, f.target, s);
  }
  static bool on_start(Reader& r, Frame& f, bool is_array) {
    std::size_t i = f.index;
    if (f.array) {
      if (i >= count) return too_long(r);
      ++f.index;
    }
    return slots[i].begin(r, f.target, is_array);
  }
  static bool on_end(Reader& r, Frame& f) {
    if (f.array) {
      for (std::size_t i = f.index; i < count; ++i) {
        if (slots[i].presence != Presence::Defaulted) {
          return r.fail("invalid length " + std::to_string(f.index) + ", expected " +
                        expecting_text(record_type_name<R>(), count));
        }
      }
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!((f.seen >> i) & 1U) && slots[i].presence == Presence::Required) {
        return r.fail("missing field `" + std::string(slots[i].name) + "`");
      }
    }
    return true;
  }
  static constexpr FrameOps ops{&on_key, &on_scalar, &on_start, &on_end};

  static void write_fields(JsonWriter& w, const R& v) {
    w.begin_object();
    for (const Slot& s : slots) {
      w.key(s.name);
      s.write(w, &v);
    }
    w.end_object();
  }
};

template <Described R>
struct Codec<R> {
  static std::string expected() { return record_type_name<R>(); }
  [[nodiscard]] static bool read(Reader& r, R&, Scalar& s) { return r.fail_type(s, expected()); }
  [[nodiscard]] static bool begin(Reader& r, R& out, bool is_array) {
    if (is_array && !r.rules().array_form) return r.fail_container(is_array, expected());
    return r.enter(&RecordOps<R>::ops, &out, is_array);
  }
  static void write(JsonWriter& w, const R& v) { RecordOps<R>::write_fields(w, v); }
};

// ---- tagged kinds ---------------------------------------------------------------------------
//
// Variants<V> names the enumeration (`static constexpr std::string_view name`); V derives from
// std::variant<Kinds...>, and every kind has `kind_name` and a Fields<> description whose
// `variant_of` is the same name.

template <class... A>
std::tuple<A...> kinds_of(const std::variant<A...>&);

template <class V>
struct VariantOps {
  using Kinds = decltype(kinds_of(std::declval<const V&>()));
  static constexpr std::size_t count = std::tuple_size_v<Kinds>;

  template <std::size_t I>
  using Kind = std::tuple_element_t<I, Kinds>;

  struct Entry {
    std::string_view name;
    bool fieldless;
    void (*emplace)(void* v);
    bool (*begin)(Reader&, void* v, bool is_array);
    std::string (*type_name)();
  };

  template <std::size_t I>
  static constexpr Entry entry() {
    using K = Kind<I>;
    return Entry{
        K::kind_name,
        RecordOps<K>::count == 0,
        [](void* v) { static_cast<V*>(v)->template emplace<I>(); },
        [](Reader& r, void* v, bool is_array) {
          return Codec<K>::begin(r, static_cast<V*>(v)->template emplace<I>(), is_array);
        },
        &record_type_name<K>,
    };
  }
  template <std::size_t... I>
  static constexpr std::array<Entry, count> make_entries(std::index_sequence<I...>) {
    return {entry<I>()...};
  }
  static constexpr std::array<Entry, count> entries = make_entries(std::make_index_sequence<count>{});

  template <std::size_t... I>
  static constexpr std::array<std::string_view, count> make_names(std::index_sequence<I...>) {
    return {Kind<I>::kind_name...};
  }
  static constexpr std::array<std::string_view, count> names = make_names(std::make_index_sequence<count>{});

  static constexpr std::size_t npos = count;
  static std::size_t find(std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    return npos;
  }

  // Frame states inside {"Kind": fields}.
  static constexpr std::uint8_t want_kind = 0, want_fields = 1, want_end = 2;

  static bool on_key(Reader& r, Frame& f, std::string& key) {
    if (f.state != want_kind) {
      return r.fail("expected value: a kind's object holds exactly one key, found `" + clip(key) + "`");
    }
    std::size_t i = find(key);
    if (i == npos) return r.fail(unknown_variant(key, names.data(), count));
    f.index = static_cast<std::uint32_t>(i);
    f.state = want_fields;
    return true;
  }
  static bool on_scalar(Reader& r, Frame& f, Scalar& s) { return r.fail_type(s, entries[f.index].type_name()); }
  static bool on_start(Reader& r, Frame& f, bool is_array) {
    const Entry& e = entries[f.index];
    if (e.fieldless) return r.fail_container(is_array, "unit variant");
    f.state = want_end;
    return e.begin(r, f.target, is_array);
  }
  static bool on_end(Reader& r, Frame& f) {
    if (f.state == want_kind) return r.fail("expected value: an empty object names no kind");
    return true;
  }
  static constexpr FrameOps ops{&on_key, &on_scalar, &on_start, &on_end};
};

template <DescribedVariant V>
struct Codec<V> {
  using Ops = VariantOps<V>;
  static std::string expected() { return "enum " + std::string(Variants<V>::name); }
  [[nodiscard]] static bool read(Reader& r, V& out, Scalar& s) {
    if (s.kind != Scalar::Kind::String) return r.fail_type(s, expected());
    std::size_t i = Ops::find(*s.text);
    if (i == Ops::npos) return r.fail(unknown_variant(*s.text, Ops::names.data(), Ops::count));
    const auto& e = Ops::entries[i];
    if (!e.fieldless) return r.fail("invalid type: unit variant, expected struct variant");
    e.emplace(&out);
    return true;
  }
  [[nodiscard]] static bool begin(Reader& r, V& out, bool is_array) {
    if (is_array) return r.fail_container(is_array, expected());
    return r.enter(&Ops::ops, &out, false);
  }
  static void write(JsonWriter& w, const V& v) {
    std::visit(
        [&w](const auto& kind) {
          using K = std::remove_cvref_t<decltype(kind)>;
          if constexpr (RecordOps<K>::count == 0) {
            w.string(K::kind_name);
          } else {
            w.begin_object();
            w.key(K::kind_name);
            Codec<K>::write(w, kind);
            w.end_object();
          }
        },
        static_cast<const typename V::variant&>(v));
  }
};

// ---- plain enumerations written as their names ------------------------------------------------
//
// EnumNames<E> gives `name` and `names` (indexed by the enumerator's value).

template <class E>
  requires std::is_enum_v<E> && requires { EnumNames<E>::names; }
struct Codec<E> {
  static std::string expected() { return "enum " + std::string(EnumNames<E>::name); }
  [[nodiscard]] static bool read(Reader& r, E& out, Scalar& s) {
    if (s.kind != Scalar::Kind::String) return r.fail_type(s, expected());
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == *s.text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return r.fail(unknown_variant(*s.text, names.data(), names.size()));
  }
  [[nodiscard]] static bool begin(Reader& r, E&, bool is_array) { return r.fail_container(is_array, expected()); }
  static void write(JsonWriter& w, E v) { w.string(EnumNames<E>::names[static_cast<std::size_t>(v)]); }
};

// ---- whole texts ----------------------------------------------------------------------------

template <class T>
struct RootOps {
  static bool on_key(Reader& r, Frame&, std::string&) { return r.fail("key outside an object"); }
  static bool on_scalar(Reader& r, Frame& f, Scalar& s) { return Codec<T>::read(r, *static_cast<T*>(f.target), s); }
  static bool on_start(Reader& r, Frame& f, bool is_array) {
    return Codec<T>::begin(r, *static_cast<T*>(f.target), is_array);
  }
  static bool on_end(Reader& r, Frame&) { return r.fail("unbalanced end"); }
  static constexpr FrameOps ops{&on_key, &on_scalar, &on_start, &on_end};
};

// json::read_json.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_root(std::string_view text, TextRules rules) {
  T value{};
  Reader reader(rules);
  if (reader.run(text, &RootOps<T>::ops, &value)) return value;
  if (!reader.stopped_in_skipped()) return std::unexpected(reader.error());
  // Rare (no sender of ours writes such numbers), so only then is the text read the slower way.
  value = T{};
  if (reader.run(text, &RootOps<T>::ops, &value, /*stand_ins=*/true)) return value;
  return std::unexpected(reader.error());
}

}  // namespace korvenna::protocol::json::detail
