#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessState.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedBox.hpp"

namespace ruvo::test {
namespace {

// A messenger holding two chats with messages (one of them with a text that needs escaping), an
// empty chat between them, and a group with a message from a member and one of the own.
class HeadlessState : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    messenger = rig.make();
    const Date start = dateFromSecondsSince1970(1.7e9);
    int serial = 0;
    for (const int count : {3, 0, 2}) {
      auto contact = messenger->context.insert(
          Contact::create("Contact " + std::to_string(serial), Contact::State::connected, {}));
      for (int i = 0; i < count; ++i, ++serial) {
        auto message = ChatMessage::create(QUuid::createUuid(),
                                           "text \"" + std::to_string(serial) + "\"\n",
                                           serial % 2 == 0, start + std::chrono::seconds(serial),
                                           ChatMessage::Status::delivered);
        message->setContact(contact);
      }
    }
    auto group = messenger->context.insert(
        ChatGroup::create(QUuid::createUuid(), "Friends", ChatGroup::State::active, false));
    for (const bool outgoing : {false, true}) {
      auto message = ChatMessage::create(QUuid::createUuid(), "in the group", outgoing,
                                         start + std::chrono::seconds(++serial),
                                         ChatMessage::Status::delivered);
      if (!outgoing) {
        message->setSenderID(QUuid::createUuid());
        message->setSealedSenderName(SealedBox::sealText("Bo"));
      }
      message->setGroup(group);
    }
    messenger->context.save();
  }

  // Takes a spill size; returns the parts handed on and, last, what was left in the text.
  std::vector<std::string> partsWith(std::size_t spillAt) {
    std::vector<std::string> parts;
    std::string rest;
    headless::writeSnapshot(
        *messenger, rest,
        {spillAt, [&parts](const std::string& part) { parts.push_back(part); }});
    parts.push_back(rest);
    return parts;
  }

  MessengerRig rig;
  std::unique_ptr<Messenger> messenger;
};

// Handing the text on between entries must not change a byte of it: the separators after a
// hand-over are the easy thing to lose.
TEST_F(HeadlessState, AnAnswerHandedOnInPartsIsTheWholeTextByteForByte) {
  std::string whole;
  headless::writeSnapshot(*messenger, whole);
  const nlohmann::json state = nlohmann::json::parse(whole);
  ASSERT_EQ(state.at("messages").size(), 5u);
  ASSERT_EQ(state.at("groupMessages").size(), 2u);
  EXPECT_EQ(state.dump(), whole);

  struct Case {
    std::size_t spillAt;
    std::size_t parts;  // 0: any number
  };
  for (const Case& c : {Case{0, 8}, Case{1, 8}, Case{300, 0}, Case{whole.size() * 2, 1}}) {
    SCOPED_TRACE(c.spillAt);
    const std::vector<std::string> parts = partsWith(c.spillAt);
    std::string joined;
    for (const std::string& part : parts) joined += part;
    EXPECT_EQ(joined, whole);
    if (c.parts != 0) {
      EXPECT_EQ(parts.size(), c.parts);
    }
  }
}

// The texts are opened ahead of the writer in blocks, on other threads: every entry of a list
// far longer than what is opened ahead at once must still get its own message's text and sender,
// also when the writer is held up handing the text on (a reader slow to take the answer).
TEST_F(HeadlessState, EveryEntryOfALongListShowsItsOwnOpenedText) {
  constexpr int count = 20000;
  auto contact = messenger->context.insert(
      Contact::create("Many", Contact::State::connected, {}));
  auto group = messenger->context.insert(
      ChatGroup::create(QUuid::createUuid(), "Many", ChatGroup::State::active, false));
  const Date start = dateFromSecondsSince1970(1.8e9);
  for (int i = 0; i < count; ++i) {
    auto message =
        ChatMessage::create(QUuid::createUuid(), "many " + std::to_string(i), i % 2 == 0,
                            start + std::chrono::seconds(i), ChatMessage::Status::delivered);
    if (i % 3 == 0) {
      message->setSenderID(QUuid::createUuid());
      message->setSealedSenderName(SealedBox::sealText("member " + std::to_string(i)));
      message->setOutgoing(false);
      message->setGroup(group);
    } else {
      message->setContact(contact);
    }
  }
  messenger->context.save();

  std::string whole;
  std::string rest;
  headless::writeSnapshot(*messenger, rest,
                          {std::size_t{256} << 10, [&whole](const std::string& part) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(30));
                             whole += part;
                           }});
  whole += rest;
  const nlohmann::json state = nlohmann::json::parse(whole);
  const auto numberIn = [](const nlohmann::json& entry, const std::string& prefix) {
    const std::string text = entry.get<std::string>();
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    return std::stoi(text.substr(prefix.size()));
  };
  int last = -1;
  int seen = 0;
  for (const nlohmann::json& entry : state.at("messages")) {
    if (!entry.at("text").get<std::string>().starts_with("many ")) continue;
    const int i = numberIn(entry.at("text"), "many ");
    EXPECT_GT(i, last);
    EXPECT_NE(i % 3, 0);
    last = i;
    ++seen;
  }
  last = -1;
  for (const nlohmann::json& entry : state.at("groupMessages")) {
    if (!entry.at("text").get<std::string>().starts_with("many ")) continue;
    const int i = numberIn(entry.at("text"), "many ");
    EXPECT_GT(i, last);
    EXPECT_EQ(numberIn(entry.at("senderName"), "member "), i);
    last = i;
    ++seen;
  }
  EXPECT_EQ(seen, count);
}

}  // namespace
}  // namespace ruvo::test
