/*
 * Fills a model context with made-up contact chats and groups for benchmarks. Each function builds
 * the conversation with its sealed session state, inserts it, then links and inserts its messages
 * from oldest to newest. Names, texts, directions and unread counts follow from the serial number
 * and the message index, so they repeat between runs, while ids and keys are random. A storage key
 * must be installed first, and saving is left to the caller.
 */
#include "app/ChatData.hpp"

#include <QUuid>
#include <array>
#include <string>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Random.hpp"
#include "groups/GroupSession.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo::bench {

namespace {

constexpr std::array names{"Ana",  "Bruno",   "Chiara", "Dmitri", "Eun-ji", "Farah",  "Gustav",
                           "Hana", "Ibrahim", "Jonas",  "Kaito",  "Lucía",  "Mateus", "Noor"};
constexpr std::array phrases{"ok",
                             "See you at eight at the usual place?",
                             "I sent the photos from Sunday, tell me which ones you like best.",
                             "Running late, ten minutes.",
                             "Can you call me back when you have a moment? It is about the "
                             "flat and the letter from the landlord that came this morning.",
                             "👍",
                             "Thanks!"};

}  // namespace

std::shared_ptr<Contact> insertChat(ModelContext& context, std::size_t serial, std::size_t messages,
                                    Date newest) {
  // The number keeps names distinct once the 14 first names wrap round: serial 15 gives "Bruno
  // 16".
  const std::string name =
      std::string(names[serial % names.size()]) + " " + std::to_string(serial + 1);
  auto contact = Contact::create(name, Contact::State::connected, {"wss://relay1.example"});
  contact->setTheirRelays({"wss://relay2.example"});
  contact->setTheirFeatureLevel(Messenger::currentFeatureLevel);
  contact->setToldFeatureLevel(Messenger::currentFeatureLevel);
  // Only the public half goes into the ratchet; the private key is dropped when the function
  // returns.
  platform::X25519PrivateKey theirs;
  contact->setSealedRatchet(sealRatchetState(
      DoubleRatchet::startAsInitiator(platform::secureRandomBytes(32), theirs.publicKey(), false)));
  contact->setSealedAddresses(
      sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
  contact->setLastActivity(newest);
  contact->setUnreadCount(static_cast<std::int64_t>(serial % 4));
  // From here on the pointer that insert returns is used, so the messages link to that object.
  contact = context.insert(contact);
  for (std::size_t i = 0; i < messages; ++i) {
    // One message in three is outgoing, shifted by the serial: indexes 0, 3, 6 for serial 0, but
    // 2, 5, 8 for serial 1.
    const bool outgoing = (i + serial) % 3 == 0;
    // Counts back from the newest: with five messages, index 0 is four minutes older and index 4
    // has the newest date itself.
    const Date date = newest - std::chrono::minutes(static_cast<int>(messages - 1 - i));
    auto message = ChatMessage::create(
        QUuid::createUuid(), phrases[(i + serial) % phrases.size()], outgoing, date,
        outgoing ? ChatMessage::Status::delivered : ChatMessage::Status::received);
    message->setContact(contact);
    context.insert(message);
  }
  return contact;
}

std::shared_ptr<ChatGroup> insertGroup(ModelContext& context, std::size_t serial,
                                       std::size_t messages, Date newest) {
  constexpr std::size_t people = 10;
  const std::string name = "Group " + std::to_string(serial + 1);
  auto group = ChatGroup::create(QUuid::createUuid(), name, ChatGroup::State::active, true);
  GroupEpoch epoch{1, platform::secureRandomBytes(32), {}, {"wss://relay1.example"}, true};
  const Bytes ownSeed = platform::secureRandomBytes(32);
  for (std::size_t i = 0; i < people; ++i) {
    // Member 0 must use ownSeed, since the same seed goes to the session below and has to match
    // the public key listed here.
    const Bytes seed = i == 0 ? ownSeed : platform::secureRandomBytes(32);
    // The nine other members take consecutive entries of the 14 names, so no name repeats within a
    // group.
    const std::string member = i == 0 ? "Me" : names[(serial + i) % names.size()];
    epoch.members.push_back(
        {QUuid::createUuid(), member, platform::Ed25519PrivateKey(seed).publicKey(), std::nullopt});
  }
  const GroupMember me = epoch.members.front();
  storeGroupSession(*group,
                    GroupSession::fromEpoch(group->id(), me.id, ownSeed, std::nullopt, epoch));
  group->setCreatorMemberID(me.id);
  // One minute before the oldest message, which is dated messages - 1 minutes before the newest,
  // so every message falls inside the epoch.
  group->setEpochStartedAt(newest - std::chrono::minutes(static_cast<int>(messages)));
  group->setLastActivity(newest);
  group->setUnreadCount(static_cast<std::int64_t>(serial % 4));
  group = context.insert(group);
  std::vector<QUuid> everyone;
  // Starts at 1 to leave out this device, which does not confirm its own messages.
  for (std::size_t i = 1; i < people; ++i) everyone.push_back(epoch.members[i].id);
  for (std::size_t i = 0; i < messages; ++i) {
    const Date date = newest - std::chrono::minutes(static_cast<int>(messages - 1 - i));
    // The first notice is at index 96 and the next at 193, so a group of 96 messages or fewer has
    // none.
    const bool notice = i % 97 == 96;
    // A notice is always about member 1; other messages rotate through the ten members, so with
    // serial 0 this device sends indexes 0, 10, 20.
    const std::size_t from = notice ? 1 : (i + serial) % people;
    const bool outgoing = !notice && from == 0;
    const GroupMember& sender = epoch.members[from];
    auto message = ChatMessage::create(
        QUuid::createUuid(),
        notice ? sender.name + " joined the group." : phrases[(i + serial) % phrases.size()],
        outgoing, date, outgoing ? ChatMessage::Status::delivered : ChatMessage::Status::received);
    if (outgoing) {
      message->setSenderID(me.id);
      message->setDeliveredTo(everyone);
    } else if (!notice) {
      // Only messages from others carry a sealed sender name. A notice gets neither sender id nor
      // sealed name, as its text already names the member.
      message->setSenderID(sender.id);
      message->setSealedSenderName(SealedBox::sealText(sender.name));
    }
    message->setGroup(group);
    context.insert(message);
  }
  return group;
}

}  // namespace ruvo::bench
