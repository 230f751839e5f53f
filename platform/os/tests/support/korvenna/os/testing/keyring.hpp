// Test helpers for programs run by with_secret_service.sh: which Secret Service the run has, and
// direct looks into the keyring that the code under test must not be trusted to report itself.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace korvenna::os::testing {

// Success when the wrapper started the program in `mode` ("keyring" or "none").
inline ::testing::AssertionResult secret_service_mode_is(const char* mode) {
  const char* actual = std::getenv("KORVENNA_TEST_SECRET_SERVICE");
  if (actual != nullptr && std::strcmp(actual, mode) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "this test runs under with_secret_service.sh " << mode << " (use ctest); "
                                       << "KORVENNA_TEST_SECRET_SERVICE is " << (actual != nullptr ? actual : "unset");
}

// The schema the data-protection key of `app_identifier` is kept under.
struct KeySchema {
  explicit KeySchema(std::string app_identifier) : name(std::move(app_identifier)) {
    schema.name = name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  std::string name;
  SecretSchema schema{};
};

// How many data-protection keys of `app_identifier` the Secret Service holds, asked over D-Bus
// directly (SearchItems), not through the library the code under test uses; -1 on failure.
inline int stored_key_count(const std::string& app_identifier) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << "no session bus: " << (error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return -1;
  }
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", app_identifier.c_str());
  g_variant_builder_add(&attributes, "{ss}", "purpose", "data-protection-key");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    ADD_FAILURE() << "SearchItems failed: " << (error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return -1;
  }
  GVariant* unlocked = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  const int count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return count;
}

// Puts a value of the wrong size where the key of `app_identifier` belongs.
[[nodiscard]] inline bool store_malformed_key(const std::string& app_identifier) {
  KeySchema key(app_identifier);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(&key.schema, SECRET_COLLECTION_DEFAULT, "malformed test key", "short", nullptr, &error,
                                 "purpose", "data-protection-key", nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << "keyring store failed: " << error->message;
    g_error_free(error);
  }
  return stored != FALSE;
}

// Locks the default keyring (which needs no prompt, unlike the way back).
[[nodiscard]] inline bool lock_default_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << "no Secret Service: " << (error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection != nullptr) {
    GList objects{collection, nullptr, nullptr};
    locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error) > 0;
    g_object_unref(collection);
  }
  if (error != nullptr) {
    ADD_FAILURE() << "locking failed: " << error->message;
    g_error_free(error);
  }
  g_object_unref(service);
  return locked;
}

}  // namespace korvenna::os::testing
