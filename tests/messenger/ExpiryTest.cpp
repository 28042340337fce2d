// Housekeeping: disappearing messages and their files, and the memory of handled events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/FileTransfer.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "model/ChatGroup.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

class Expiry : public MessengerFixture {
 protected:
  void SetUp() override {
    MessengerFixture::SetUp();
    contact = messenger->context.insert(Contact::create("Ana", Contact::State::connected, {}));
    messenger->context.save();
    messenger->context.addDidSaveObserver([this](const DidSave&) { ++saves; });
  }
  // Takes a deadline (none: never expires); returns a saved message of the contact's chat.
  std::shared_ptr<ChatMessage> message(std::optional<Date> expiresAt, bool withFile = false) {
    auto made = ChatMessage::create(QUuid::createUuid(), "hi", true, now(),
                                    ChatMessage::Status::sent, expiresAt);
    if (withFile) made->setSealedFile(Bytes(40, 1));
    made->setContact(contact);
    messenger->context.save();
    return made;
  }
  bool exists(const std::shared_ptr<ChatMessage>& m) const {
    return messenger->messageWithID(m->id()) != nullptr;
  }

  std::shared_ptr<Contact> contact;
  int saves = 0;
};

TEST_F(Expiry, AMessageGoesOnlyOnceItsDeadlineHasPassed) {
  const Date tick = now();
  const auto due = message(tick);
  const auto past = message(tick - 1s);
  const auto lasting = message(std::nullopt);
  auto group = ChatGroup::create(QUuid::createUuid(), "Team", ChatGroup::State::active, true);
  group = messenger->context.insert(group);
  auto groupMessage = ChatMessage::create(QUuid::createUuid(), "hi", false, tick,
                                          ChatMessage::Status::received, tick - 1s);
  groupMessage->setGroup(group);
  messenger->context.save();
  saves = 0;

  messenger->deleteExpiredMessages(tick);
  EXPECT_TRUE(exists(due)) << "a deadline equal to the tick waits for the next one";
  EXPECT_FALSE(exists(past));
  EXPECT_FALSE(exists(groupMessage));
  EXPECT_TRUE(group->messages().empty());
  EXPECT_TRUE(exists(lasting));
  EXPECT_EQ(contact->messages().size(), 2u);
  EXPECT_EQ(saves, 1);

  messenger->deleteExpiredMessages(tick + 5s);
  EXPECT_FALSE(exists(due));
  EXPECT_TRUE(exists(lasting));
  EXPECT_EQ(saves, 2);

  messenger->deleteExpiredMessages(tick + 86400s * 365);
  EXPECT_TRUE(exists(lasting));
  EXPECT_EQ(saves, 2) << "a tick with nothing expired saves nothing";
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST_F(Expiry, AnExpiringFileMessageTakesItsLocalCopiesWithIt) {
  const auto file = message(now() - 1s, true);
  // A file never downloaded has no local copies: nothing to remove is no failure.
  const auto absent = message(now() - 1s, true);
  const auto kept = message(now() + 60s, true);
  std::filesystem::create_directories(FileTransfer::filesDirectory());
  auto copiesOf = [](const QUuid& id) {
    std::vector<std::filesystem::path> paths{FileTransfer::blobURL(id)};
    for (int part = 0; part < 8; ++part) paths.push_back(FileTransfer::partURL(id, part));
    return paths;
  };
  for (const auto& id : {file->id(), kept->id()}) {
    for (const auto& path : copiesOf(id)) std::ofstream(path) << "x";
  }

  messenger->deleteExpiredMessages(now());
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(absent));
  EXPECT_EQ(contact->messages(), std::vector<std::shared_ptr<ChatMessage>>{kept});
  for (const auto& path : copiesOf(file->id())) EXPECT_FALSE(std::filesystem::exists(path));
  for (const auto& path : copiesOf(kept->id())) EXPECT_TRUE(std::filesystem::exists(path));
  FileTransfer::deleteLocalCopies(kept->id());
}

// The start finds what each of its steps acts on in one pass over the messages: a message its
// expiry deletes is gone for the later steps, which must neither mark nor resume it (a change
// to a deleted message would bring it back at the next save), while the others still get theirs.
TEST_F(Expiry, TheStartLeavesAMessageItDeletedToItsLaterSteps) {
  const auto sendingThenExpired = [&](std::optional<Date> expiresAt, bool withFile) {
    auto made = message(expiresAt, withFile);
    made->setStatusRaw(rawValue(ChatMessage::Status::sending));
    if (withFile) made->setFileStateRaw(rawValue(ChatMessage::FileState::downloading));
    messenger->context.save();
    return made;
  };
  const auto expiredText = sendingThenExpired(now() - 1s, false);
  const auto expiredFile = sendingThenExpired(now() - 1s, true);
  const auto stranded = sendingThenExpired(std::nullopt, false);

  messenger->start();
  EXPECT_FALSE(exists(expiredText));
  EXPECT_FALSE(exists(expiredFile));
  EXPECT_EQ(contact->messages(), std::vector<std::shared_ptr<ChatMessage>>{stranded});
  EXPECT_EQ(stranded->statusRaw(), rawValue(ChatMessage::Status::failed));
  EXPECT_EQ(expiredFile->fileStateRaw(), rawValue(ChatMessage::FileState::downloading))
      << "no download is resumed for a deleted message";
  EXPECT_TRUE(messenger->transfers().empty());
  EXPECT_FALSE(messenger->context.hasChanges());
  messenger->stop();
}

// Seen records are kept fifteen days, and longer while listening still reaches back further
// (the retention period plus two days of created_at spread): an event that a relay can still
// hand back must still be known, or it would be applied twice.
TEST_F(Expiry, SeenEventsGoOnlyOnceNoRelayCanHandThemBack) {
  for (const auto& [retentionDays, kept] :
       std::vector<std::pair<std::int64_t, std::chrono::seconds>>{{1, 1296000s},
                                                                  {14, 14 * 86400s + 172800s}}) {
    SCOPED_TRACE(retentionDays);
    rig.settings.setRetentionDays(retentionDays);
    messenger->context.removeAll<SeenEvent>();
    const Date start = now();
    messenger->context.insert(SeenEvent::create("at-cutoff", start - kept));
    messenger->context.insert(SeenEvent::create("older", start - kept - 1s));
    messenger->context.insert(SeenEvent::create("fifteen-days-and-more", start - 1296001s));
    messenger->context.insert(SeenEvent::create("recent", start - 60s));
    messenger->context.save();

    messenger->pruneSeenEvents();
    EXPECT_NE(messenger->context.fetchUnique<SeenEvent>("at-cutoff"), nullptr);
    EXPECT_EQ(messenger->context.fetchUnique<SeenEvent>("older"), nullptr);
    EXPECT_EQ(messenger->context.fetchUnique<SeenEvent>("fifteen-days-and-more") != nullptr,
              retentionDays == 14);
    EXPECT_NE(messenger->context.fetchUnique<SeenEvent>("recent"), nullptr);
    EXPECT_FALSE(messenger->context.hasChanges());
  }
}

}  // namespace
}  // namespace ruvo::test
