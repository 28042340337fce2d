#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "groups/GroupTestSupport.hpp"
#include "messenger/GroupSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/FileAttachment.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {

// The chat fixture with groups made to order as this device holds them: its own member first in
// the current epoch, then the others.
class GroupScreenFixture : public ChatFixture {
 protected:
  // Takes a name, a state, whether this device made the group, how many people its current
  // epoch lists (none: no session at all) and the inviting contact; inserts the group and saves.
  std::shared_ptr<ChatGroup> addGroupOf(const std::string& name,
                                        ChatGroup::State state = ChatGroup::State::active,
                                        bool creator = true, std::optional<int> people = 3,
                                        const std::shared_ptr<Contact>& inviter = nullptr) {
    auto group = ChatGroup::create(QUuid::createUuid(), name, state, creator,
                                   inviter ? std::optional(inviter->id()) : std::nullopt);
    if (people) {
      std::vector<Person> persons{me};
      for (int n = 1; n < *people; ++n)
        persons.push_back(makePerson(static_cast<std::uint8_t>(n + 1)));
      storeGroupSession(*group, sessionFor(group->id(), me, makeEpoch(1, persons, true)));
      group->setCreatorMemberID(creator || persons.size() < 2 ? me.id : persons[1].id);
      group->setEpochStartedAt(now());
    }
    group = context().insert(group);
    context().save();
    return group;
  }

  // Takes a group, a text, the direction, the sender's id and name (an incoming message without
  // an id is a notice of the group) and the date in seconds; adds the message and saves.
  std::shared_ptr<ChatMessage> addGroupMessage(const std::shared_ptr<ChatGroup>& group,
                                               const std::string& body, bool outgoing,
                                               std::optional<QUuid> senderID = std::nullopt,
                                               std::optional<std::string> senderName = std::nullopt,
                                               double date = 1000) {
    auto message =
        ChatMessage::create(QUuid::createUuid(), body, outgoing, dateFromSecondsSince1970(date),
                            outgoing ? ChatMessage::Status::sent : ChatMessage::Status::received);
    message->setSenderID(outgoing ? std::optional(me.id) : senderID);
    if (senderName) message->setSealedSenderName(SealedBox::sealText(*senderName));
    message->setGroup(group);
    context().save();
    return message;
  }

  // Takes a message; gives it a (never sent) file so that it reads as a file message, and saves.
  void makeFileMessage(const std::shared_ptr<ChatMessage>& message) {
    FileAttachment file;
    file.name = message->body();
    file.type = "public.data";
    message->setSealedFile(sealFileAttachment(file));
    context().save();
  }

  // Runs the event loop until the condition holds or 30 s pass; returns whether it held.
  static bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 30'000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return condition();
  }

  Person me = makePerson(1);
};

}  // namespace ruvo::test
