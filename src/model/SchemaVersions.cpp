#include <algorithm>
#include <initializer_list>
#include <string>

#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SchemaV1.hpp"
#include "model/SchemaV2.hpp"
#include "model/SeenEvent.hpp"

namespace ruvo {

namespace {

// The old layouts differ from the current models only by fields the current ones inserted, so
// each is the current property list without those fields.
ModelDescription without(ModelDescription model, std::initializer_list<const char*> fields) {
  std::erase_if(model.properties, [&](const PropertyDescription& p) {
    return std::any_of(fields.begin(), fields.end(), [&](const char* f) { return p.name == f; });
  });
  return model;
}

SchemaDescription oldLayout(SchemaDescription::Version version, bool withVersion2Fields) {
  ModelDescription contact = without(Contact::schemaMetadata(), {"relaysAnnouncedAt"});
  ModelDescription message = without(ChatMessage::schemaMetadata(),
                                     {"group", "senderID", "sealedSenderName", "deliveredTo"});
  if (!withVersion2Fields) {
    contact = without(contact, {"theirFeatureLevel", "toldFeatureLevel"});
    message = without(message, {"sealedUnsupported"});
  }
  return {version,
          {contact, message, without(OutboxItem::schemaMetadata(), {"republishAt"}),
           SeenEvent::schemaMetadata()}};
}

}  // namespace

SchemaDescription::Version SchemaV1::versionIdentifier() { return {1, 0, 0}; }
SchemaDescription SchemaV1::schema() { return oldLayout(versionIdentifier(), false); }

SchemaDescription::Version SchemaV2::versionIdentifier() { return {2, 0, 0}; }
SchemaDescription SchemaV2::schema() { return oldLayout(versionIdentifier(), true); }

SchemaV2::Store SchemaV2::migrate(const SchemaV1::Store& store) {
  Store migrated;
  migrated.outboxItems = store.outboxItems;
  migrated.seenEvents = store.seenEvents;
  migrated.contacts.reserve(store.contacts.size());
  for (const SchemaV1::Contact& old : store.contacts) {
    Contact contact;
    contact.base = old;
    contact.base.messages.clear();
    for (const SchemaV1::ChatMessage& message : old.messages) {
      contact.messages.push_back(ChatMessage{message, std::nullopt});
    }
    migrated.contacts.push_back(std::move(contact));
  }
  return migrated;
}

}  // namespace ruvo
