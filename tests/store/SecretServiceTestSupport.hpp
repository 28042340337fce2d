/*
 * Brings the default collection into a known state for keyring tests with libsecret's blocking
 * calls: one helper polls until it is unlocked, the other locks it. Both report trouble as fatal
 * gtest failures, which return only from the helper, so a caller that must stop wraps the call in
 * ASSERT_NO_FATAL_FAILURE.
 */
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <thread>

namespace ruvo::test {

// gnome-keyring answers on the bus before it has unlocked its login collection: wait for that.
inline void waitForUnlockedDefaultCollection() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service != nullptr) {
      SecretCollection* collection = secret_collection_for_alias_sync(
          service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
      // The alias may not point to a collection yet. That gives null and counts as not ready, just
      // like a locked collection.
      const bool ready = collection != nullptr && !secret_collection_get_locked(collection);
      if (collection != nullptr) g_object_unref(collection);
      g_object_unref(service);
      if (ready) return;
    }
    if (error != nullptr) g_error_free(error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "the test keyring never became ready";
}

// Locks the default collection the way a screen lock would, without any prompt.
inline void lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects it locked, so 1 stands for the single collection in the
  // list.
  ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

}  // namespace ruvo::test
