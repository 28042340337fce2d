#include <gtest/gtest.h>

#include "model/SchemaDescription.hpp"
#include "model/SchemaV1.hpp"
#include "model/SchemaV2.hpp"

namespace ruvo {
namespace {

using Metadata = PropertyDescription::Metadata;

std::vector<std::string> namesOf(const ModelDescription& model) {
  std::vector<std::string> names;
  for (const auto& p : model.properties) names.push_back(p.name);
  return names;
}

// Every schema: the unique attribute on the first field only, relationships only on the chats'
// message lists, and exactly the recorded defaults the layouts fix.
TEST(SchemaTest, EachLayoutHasItsModelsFieldsDefaultsAndMetadata) {
  const struct {
    const char* what;
    SchemaDescription schema;
    SchemaDescription::Version version;
    std::vector<std::pair<std::string, std::size_t>> models;
    std::size_t recordedDefaults;
  } cases[] = {
      {"live",
       currentSchema(),
       {1, 0, 0},
       {{"Contact", 24},
        {"ChatMessage", 14},
        {"ChatGroup", 17},
        {"OutboxItem", 8},
        {"SeenEvent", 2}},
       9},
      {"V1",
       SchemaV1::schema(),
       {1, 0, 0},
       {{"Contact", 21}, {"ChatMessage", 9}, {"OutboxItem", 7}, {"SeenEvent", 2}},
       3},
      {"V2",
       SchemaV2::schema(),
       {2, 0, 0},
       {{"Contact", 23}, {"ChatMessage", 10}, {"OutboxItem", 7}, {"SeenEvent", 2}},
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.schema.version, c.version);
    ASSERT_EQ(c.schema.models.size(), c.models.size());
    std::size_t defaults = 0;
    for (std::size_t i = 0; i < c.models.size(); ++i) {
      const ModelDescription& model = c.schema.models[i];
      EXPECT_EQ(model.name, c.models[i].first);
      ASSERT_EQ(model.properties.size(), c.models[i].second) << model.name;
      for (std::size_t f = 0; f < model.properties.size(); ++f) {
        const auto& p = model.properties[f];
        EXPECT_EQ(p.metadata == Metadata::unique, f == 0) << model.name << "." << p.name;
        const bool isList = p.name == "messages";
        EXPECT_EQ(p.metadata == Metadata::relationship, isList) << p.name;
        defaults += p.recordedDefault ? 1 : 0;
      }
    }
    EXPECT_EQ(defaults, c.recordedDefaults);
  }
}

TEST(SchemaTest, OldLayoutsKeepTheirFieldOrder) {
  const auto v1 = SchemaV1::schema();
  const auto v2 = SchemaV2::schema();
  EXPECT_EQ(namesOf(v1.models[1]),
            (std::vector<std::string>{"id", "sealedBody", "sealedFile", "fileStateRaw", "outgoing",
                                      "date", "statusRaw", "expiresAt", "contact"}));
  EXPECT_EQ(v2.models[1].properties[8].metadata, Metadata::none);
  EXPECT_EQ(v2.models[1].properties[9].name, "sealedUnsupported");
  const auto& contact = v2.models[0].properties;
  EXPECT_EQ(contact[20].name, "theirFeatureLevel");
  EXPECT_EQ(contact[20].recordedDefault, 1);
  EXPECT_EQ(contact[21].recordedDefault, 0);
  EXPECT_EQ(contact[22].inverse, "ChatMessage.contact");
  EXPECT_FALSE(v2.models[0].property("relaysAnnouncedAt"));
  EXPECT_FALSE(v1.models[0].property("theirFeatureLevel"));
  EXPECT_FALSE(v2.models[2].property("republishAt"));
  EXPECT_FALSE(v2.model("ChatGroup"));
}

TEST(SchemaTest, VersionOneStoreMigratesWithTheAddedFieldsFilled) {
  SchemaV1::Store old;
  SchemaV1::Contact contact;
  contact.id = QUuid::createUuid();
  contact.stateRaw = "connected";
  contact.myRelays = {"wss://a"};
  SchemaV1::ChatMessage message;
  message.id = QUuid::createUuid();
  message.statusRaw = "received";
  contact.messages = {message};
  old.contacts = {contact};
  old.seenEvents = {{"abc", dateFromSecondsSince1970(5)}};

  const SchemaV2::Store migrated = SchemaV2::migrate(old);
  ASSERT_EQ(migrated.contacts.size(), 1u);
  EXPECT_EQ(migrated.contacts[0].theirFeatureLevel, 1);
  EXPECT_EQ(migrated.contacts[0].toldFeatureLevel, 0);
  EXPECT_EQ(migrated.contacts[0].base.myRelays, contact.myRelays);
  ASSERT_EQ(migrated.contacts[0].messages.size(), 1u);
  EXPECT_EQ(static_cast<const SchemaV1::ChatMessage&>(migrated.contacts[0].messages[0]), message);
  EXPECT_FALSE(migrated.contacts[0].messages[0].sealedUnsupported);
  EXPECT_EQ(migrated.seenEvents, old.seenEvents);
}

}  // namespace
}  // namespace ruvo
