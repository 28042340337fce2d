#include "platform/keyring/SecretServiceKeyring.hpp"

#include "platform/GLibHeaders.hpp"

#include <memory>

namespace ruvo::platform {

namespace {

const SecretSchema* vaultSchema() {
  static const SecretSchema schema = {"org.ruvo.Vault",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct AttributeTable {
  GHashTable* table;
  explicit AttributeTable(const KeyringQuery& query)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The strings outlive the table: they belong to the query.
    g_hash_table_insert(table, const_cast<char*>("service"),
                        const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"),
                        const_cast<char*>(query.account.c_str()));
  }
  ~AttributeTable() { g_hash_table_unref(table); }
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;
};

// Locked items, a dismissed prompt and a refused unlock all mean "not now"; a missing bus or
// service means there is no keyring to talk to.
std::int32_t statusFor(const GError* error) {
  if (error == nullptr) return keyringStatus::internalComponent;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return keyringStatus::interactionNotAllowed;
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
    return keyringStatus::interactionNotAllowed;
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    return keyringStatus::notAvailable;
  }
  return keyringStatus::internalComponent;
}

struct Connection {
  GObjectPtr<SecretService> service;
  std::int32_t status = keyringStatus::success;
};

Connection connect() {
  ErrorHolder error;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
  if (service == nullptr) return {nullptr, statusFor(error.error)};
  return {GObjectPtr<SecretService>(service), keyringStatus::success};
}

// The collection new items go to. Absent when the service has no default collection.
struct DefaultCollection {
  GObjectPtr<SecretCollection> collection;
  std::int32_t status = keyringStatus::success;
};

DefaultCollection defaultCollection(SecretService* service) {
  ErrorHolder error;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
  if (error.error != nullptr) return {nullptr, statusFor(error.error)};
  return {GObjectPtr<SecretCollection>(collection), keyringStatus::success};
}

// What "no such item" means for a search that found nothing: with the default collection
// locked, the item may well be there, hidden.
std::int32_t statusForNothingFound(SecretService* service) {
  DefaultCollection found = defaultCollection(service);
  if (found.status != keyringStatus::success) return found.status;
  if (found.collection && secret_collection_get_locked(found.collection.get())) {
    return keyringStatus::interactionNotAllowed;
  }
  return keyringStatus::itemNotFound;
}

struct Search {
  ItemList items;
  std::int32_t status = keyringStatus::success;
};

Search search(SecretService* service, const KeyringQuery& query, bool loadSecrets) {
  AttributeTable attributes(query);
  ErrorHolder error;
  int flags = SECRET_SEARCH_ALL;
  if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  Search result;
  result.items.list =
      secret_service_search_sync(service, vaultSchema(), attributes.table,
                                 static_cast<SecretSearchFlags>(flags), nullptr, &error.error);
  if (error.error != nullptr) result.status = statusFor(error.error);
  return result;
}

}  // namespace

Keyring::ReadResult SecretServiceKeyring::copyMatching(const KeyringQuery& query) {
  if (!query.dataProtection) return {keyringStatus::itemNotFound, std::nullopt};
  std::lock_guard guard(mutex_);
  Connection connection = connect();
  if (!connection.service) return {connection.status, std::nullopt};
  Search found = search(connection.service.get(), query, true);
  if (found.status != keyringStatus::success) return {found.status, std::nullopt};
  if (found.items.list == nullptr) {
    return {statusForNothingFound(connection.service.get()), std::nullopt};
  }
  auto* item = static_cast<SecretItem*>(found.items.list->data);
  if (secret_item_get_locked(item)) return {keyringStatus::interactionNotAllowed, std::nullopt};
  SecretValue* secret = secret_item_get_secret(item);
  if (secret == nullptr) return {keyringStatus::success, std::nullopt};
  gsize length = 0;
  const gchar* data = secret_value_get(secret, &length);
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(data),
              reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(secret);
  return {keyringStatus::success, std::move(bytes)};
}

std::int32_t SecretServiceKeyring::add(const KeyringQuery& query, const std::string& label,
                                       ByteView value) {
  if (!query.dataProtection) return keyringStatus::internalComponent;
  std::lock_guard guard(mutex_);
  Connection connection = connect();
  if (!connection.service) return connection.status;
  DefaultCollection target = defaultCollection(connection.service.get());
  if (target.status != keyringStatus::success) return target.status;
  // Creating a default collection would ask the user for a new keyring password.
  if (!target.collection) return keyringStatus::interactionNotAllowed;
  if (secret_collection_get_locked(target.collection.get())) {
    return keyringStatus::interactionNotAllowed;
  }
  AttributeTable attributes(query);
  SecretValue* secret =
      secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                       static_cast<gssize>(value.size()), "application/octet-stream");
  ErrorHolder error;
  SecretItem* item = secret_item_create_sync(target.collection.get(), vaultSchema(),
                                             attributes.table, label.c_str(), secret,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error.error);
  secret_value_unref(secret);
  if (item == nullptr) return statusFor(error.error);
  g_object_unref(item);
  return keyringStatus::success;
}

std::int32_t SecretServiceKeyring::remove(const KeyringQuery& query) {
  if (!query.dataProtection) return keyringStatus::itemNotFound;
  std::lock_guard guard(mutex_);
  Connection connection = connect();
  if (!connection.service) return connection.status;
  Search found = search(connection.service.get(), query, false);
  if (found.status != keyringStatus::success) return found.status;
  if (found.items.list == nullptr) return statusForNothingFound(connection.service.get());
  for (GList* node = found.items.list; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) return keyringStatus::interactionNotAllowed;
    ErrorHolder error;
    if (!secret_item_delete_sync(item, nullptr, &error.error)) return statusFor(error.error);
  }
  return keyringStatus::success;
}

}  // namespace ruvo::platform
