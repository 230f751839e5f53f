// Test helpers for programs run by with_secret_service.sh: which Secret Service the run has, and
// direct looks into the keyring that the code under test must not be trusted to report itself.
#pragma once

#include <libsecret/secret.h>

#include <gtest/gtest.h>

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
  return ::testing::AssertionFailure()
         << "this test runs under with_secret_service.sh " << mode << " (use ctest); "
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

// How many data-protection keys of `app_identifier` the keyring holds; -1 when it cannot say.
inline int stored_key_count(const std::string& app_identifier) {
  KeySchema key(app_identifier);
  GError* error = nullptr;
  GList* found = secret_password_search_sync(&key.schema, SECRET_SEARCH_ALL, nullptr, &error,
                                             "purpose", "data-protection-key", nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << "keyring search failed: " << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return count;
}

// Puts a value of the wrong size where the key of `app_identifier` belongs.
inline bool store_malformed_key(const std::string& app_identifier) {
  KeySchema key(app_identifier);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      &key.schema, SECRET_COLLECTION_DEFAULT, "malformed test key", "short", nullptr, &error,
      "purpose", "data-protection-key", nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << "keyring store failed: " << error->message;
    g_error_free(error);
  }
  return stored != FALSE;
}

// Locks the default keyring (which needs no prompt, unlike the way back).
inline bool lock_default_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << "no Secret Service: " << (error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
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
