/*
 * Looks up a 32-byte key in the default Secret Service collection and, when asked to, makes and
 * stores one. Control runs in one line through fetch_data_key: open the service as a subclass
 * whose prompt methods fail, resolve the default collection, check its lock, search it, then
 * either copy out the first match or create an item. Each step depends on the object the previous
 * one returned, and small owning wrappers release these on every return. Library errors are turned
 * into a ProtectionError on the way out, where the quark set by the prompt overrides is recognised
 * again.
 */
#include "data_key.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string>

namespace korvenna::os::detail {
namespace {

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "data-protection-key";

// The Secret Service client this layer talks through. It is libsecret's own, except that every
// prompt the service asks for is refused at once: the user is never shown a dialog (and a
// process without a display never waits for one).
GQuark prompt_refused_quark() {
  // GLib keeps the pointer instead of copying the text, which a literal allows; the same text
  // yields the same quark at each call, so service_failure can compare domains.
  return g_quark_from_static_string("korvenna-prompt-refused");
}
constexpr const char* kPromptRefusedText = "the Secret Service wants to show a prompt";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
  g_set_error_literal(error, prompt_refused_quark(), 1, kPromptRefusedText);
  return nullptr;
}

// The refusal reaches the caller through its callback, as the async contract demands; the task
// stays alive until that has run, so our own reference can be dropped here.
void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(self, nullptr, callback, user_data);
  g_task_return_new_error(task, prompt_refused_quark(), 1, "%s", kPromptRefusedText);
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// Both the blocking and the asynchronous route are overridden, since leaving one out would bring
// back libsecret's own prompting there. Slots not set here keep the parent's implementation.
void no_prompt_class_init(gpointer klass, gpointer) {
  auto* service_class = static_cast<SecretServiceClass*>(klass);
  service_class->prompt_sync = refuse_prompt_sync;
  service_class->prompt_async = refuse_prompt_async;
  service_class->prompt_finish = refuse_prompt_finish;
}

GType no_prompt_service_type() {
  // A type name can be registered once per process, so the static local does it on the first call.
  // Instance and class sizes are the parent's because no fields are added.
  static const GType type =
      g_type_register_static_simple(SECRET_TYPE_SERVICE, "KorvennaNoPromptSecretService", sizeof(SecretServiceClass),
                                    no_prompt_class_init, sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  // Frees the list nodes and drops the reference held on each item; an empty list is a null
  // pointer, which is fine here.
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

ProtectionError failure(ProtectionError::Kind kind, const GError* error) {
  return ProtectionError{kind, error != nullptr ? std::string(error->message) : std::string()};
}

// A failed call on a reachable service: a refused prompt and a locked collection get their own
// kinds, everything else is the service's failure.
ProtectionError service_failure(const GError* error) {
  if (error != nullptr && error->domain == prompt_refused_quark()) {
    return ProtectionError{ProtectionError::Kind::PromptRefused, {}};
  }
  // g_error_matches accepts a null error and returns false, so that case ends as ServiceFailure
  // with an empty detail.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    return ProtectionError{ProtectionError::Kind::KeyringLocked, {}};
  }
  return failure(ProtectionError::Kind::ServiceFailure, error);
}

}  // namespace

DataKey::~DataKey() {
  // A plain memset before the object dies could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::expected<void, ProtectionError> fetch_data_key(std::string_view app_identifier, bool create, DataKey& key) {
  using Kind = ProtectionError::Kind;
  // A string_view need not end in a zero byte, and the schema keeps a bare pointer, so this copy
  // must outlive every use of the schema.
  const std::string schema_name(app_identifier);
  SecretSchema schema{};
  schema.name = schema_name.c_str();
  // With no flags a search matches the schema name as well as the attributes, which keeps keys of
  // different identifiers apart although they share the same purpose value.
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};

  GError* raw_error = nullptr;
  GRef<SecretService> service(
      secret_service_open_sync(no_prompt_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!service) {
    return std::unexpected(failure(Kind::ServiceUnreachable, error.get()));
  }

  // GLib expects a null error slot before each call; the earlier error, if any, now belongs to the
  // smart pointer.
  raw_error = nullptr;
  GRef<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, nullptr, &raw_error));
  error.reset(raw_error);
  // The error is tested first because a null collection without an error means something else: no
  // default is assigned.
  if (error) {
    return std::unexpected(service_failure(error.get()));
  }
  if (!collection) {
    return std::unexpected(ProtectionError{Kind::NoDefaultKeyring, {}});
  }
  // Unlocking is the one thing that would prompt; a locked keyring is reported instead.
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(ProtectionError{Kind::KeyringLocked, {}});
  }

  // The table has no free functions and merely borrows the two constants, so the const_casts lead
  // to no write or release.
  std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>(kPurposeAttribute), const_cast<char*>(kPurposeValue));

  raw_error = nullptr;
  ItemList found;
  found.items = secret_collection_search_sync(
      collection.get(), &schema, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw_error);
  error.reset(raw_error);
  if (error) {
    return std::unexpected(service_failure(error.get()));
  }
  // Every branch of the body returns, so the first match decides the result and creation is
  // reached only when the search found nothing.
  for (GList* node = found.items; node != nullptr; node = node->next) {
    ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(node->data)));
    if (!value) {
      return std::unexpected(ProtectionError{Kind::KeyringLocked, {}});
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // A stored value of, say, 31 bytes fails here and does not fall through to creation, which
    // would overwrite the existing item.
    if (data == nullptr || length != key.bytes().size()) {
      return std::unexpected(ProtectionError{Kind::KeyMalformed, {}});
    }
    std::copy_n(reinterpret_cast<const std::uint8_t*>(data), length, key.bytes().begin());
    return {};
  }

  if (!create) {
    return std::unexpected(ProtectionError{Kind::KeyMissing, {}});
  }
  if (RAND_bytes(key.bytes().data(), static_cast<int>(key.bytes().size())) != 1) {
    return std::unexpected(ProtectionError{Kind::CryptoFailure, "no random bytes for the key"});
  }
  // secret_value_new copies the bytes into the library's own wiped memory.
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(key.bytes().data()),
                                  static_cast<gssize>(key.bytes().size()), "application/octet-stream"));
  const std::string label = schema_name + " data protection key";
  raw_error = nullptr;
  // Stored under the same schema and attributes the search uses, so the next fetch finds it. If
  // storing fails, `key` already holds the new bytes, so a caller may use it only after success.
  GRef<SecretItem> item(secret_item_create_sync(collection.get(), &schema, attributes.get(), label.c_str(), value.get(),
                                                SECRET_ITEM_CREATE_REPLACE, nullptr, &raw_error));
  error.reset(raw_error);
  if (!item) {
    return std::unexpected(service_failure(error.get()));
  }
  return {};
}

}  // namespace korvenna::os::detail
