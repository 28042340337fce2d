#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <memory>
#include <string>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Random.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::test {

// Takes a context and a name; stores a connected contact that can be sent to (a ratchet, an
// address book and a relay of its own; nobody holds its other end) and saves. Needs a storage
// key.
inline std::shared_ptr<Contact> insertSendableContact(ModelContext& context,
                                                      const std::string& name) {
  platform::X25519PrivateKey theirKey;
  auto ratchet =
      DoubleRatchet::startAsInitiator(platform::secureRandomBytes(32), theirKey.publicKey(), false);
  auto contact = Contact::create(name, Contact::State::connected, {"wss://mine.example"});
  contact->setTheirRelays({"wss://relay1.example"});
  contact->setTheirFeatureLevel(4);
  contact->setSealedRatchet(sealRatchetState(ratchet));
  contact->setSealedAddresses(
      sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
  contact = context.insert(contact);
  context.save();
  return contact;
}

// A messenger on the rig whose context the screens' models read, with chats made to order.
class ChatFixture : public MessengerFixture {
 protected:
  // Takes a name, a stored state word and the last activity (seconds since 1970); inserts the
  // contact without saving.
  std::shared_ptr<Contact> addContact(const std::string& name, const std::string& state,
                                      double activity) {
    auto contact = Contact::create(name, Contact::State::connected, {});
    contact->setStateRaw(state);
    contact->setLastActivity(dateFromSecondsSince1970(activity));
    return context().insert(contact);
  }
  // Takes a name, a stored state word and the last activity; inserts the group without saving.
  std::shared_ptr<ChatGroup> addGroup(const std::string& name, const std::string& state,
                                      double activity) {
    auto group = ChatGroup::create(QUuid::createUuid(), name, ChatGroup::State::active, true);
    group->setStateRaw(state);
    group->setLastActivity(dateFromSecondsSince1970(activity));
    return context().insert(group);
  }
  // Takes a chat, a text and a date; adds a received message to it without saving.
  std::shared_ptr<ChatMessage> addMessage(const std::shared_ptr<Contact>& contact,
                                          const std::string& text, double date) {
    auto message =
        ChatMessage::create(QUuid::createUuid(), text, false, dateFromSecondsSince1970(date),
                            ChatMessage::Status::received);
    message->setContact(contact);
    return message;
  }
  // Takes a model and a role; returns that role of every row as text, in row order.
  static QStringList column(const QAbstractItemModel& model, int role) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
      values << model.data(model.index(row, 0), role).toString();
    }
    return values;
  }
};

}  // namespace ruvo::test
