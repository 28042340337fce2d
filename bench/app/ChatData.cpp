#include "app/ChatData.hpp"

#include <QUuid>
#include <array>
#include <string>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Random.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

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
  const std::string name =
      std::string(names[serial % names.size()]) + " " + std::to_string(serial + 1);
  auto contact = Contact::create(name, Contact::State::connected, {"wss://relay1.example"});
  contact->setTheirRelays({"wss://relay2.example"});
  contact->setTheirFeatureLevel(Messenger::currentFeatureLevel);
  contact->setToldFeatureLevel(Messenger::currentFeatureLevel);
  platform::X25519PrivateKey theirs;
  contact->setSealedRatchet(sealRatchetState(
      DoubleRatchet::startAsInitiator(platform::secureRandomBytes(32), theirs.publicKey(), false)));
  contact->setSealedAddresses(
      sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
  contact->setLastActivity(newest);
  contact->setUnreadCount(static_cast<std::int64_t>(serial % 4));
  contact = context.insert(contact);
  for (std::size_t i = 0; i < messages; ++i) {
    const bool outgoing = (i + serial) % 3 == 0;
    const Date date = newest - std::chrono::minutes(static_cast<int>(messages - 1 - i));
    auto message = ChatMessage::create(
        QUuid::createUuid(), phrases[(i + serial) % phrases.size()], outgoing, date,
        outgoing ? ChatMessage::Status::delivered : ChatMessage::Status::received);
    message->setContact(contact);
    context.insert(message);
  }
  return contact;
}

}  // namespace ruvo::bench
