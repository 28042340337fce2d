#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ui/common/Router.hpp"
#include "ui/window/WindowWithPeer.hpp"

namespace ruvo::test {

// The app and its ruvo-headless peer "Bo" met and connected, with their chat open in the window
// and the composer taking input (unless a test leaves the chat closed).
class ChatWithPeer : public WindowWithPeer {
 protected:
  using Json = nlohmann::json;

  // Every step is a condition; this only ends one that never comes.
  static constexpr std::chrono::seconds kStep{90};

  void SetUp() override {
    WindowWithPeer::SetUp();
    if (IsSkipped()) return;
    meet();
  }
  void TearDown() override {
    if (peer) peer->quit();
    WindowWithPeer::TearDown();
  }

  std::shared_ptr<Contact> contact() { return WindowWithPeer::contact(contactId); }

  // Takes a test of the peer's state; waits until it holds, asking the peer between turns of the
  // app's event loop (a wait on the peer would stop the app answering it).
  void untilPeer(const std::function<bool(const Json&)>& holds, const std::string& what,
                 std::chrono::milliseconds patience = kStep) {
    app.waitUntil([&] { return holds(peer->state()); }, what, patience);
  }
  static int peerMessages(const Json& state, const std::string& direction,
                          const std::string& text) {
    int count = 0;
    for (const Json& message : state.at("messages")) {
      if (message.at("direction") == direction && message.at("text") == text) ++count;
    }
    return count;
  }
  // Takes an objectName and an item (null: the window's content); returns the visible items of
  // that name under it, in the order of the visual tree.
  QList<QQuickItem*> shownItems(const QString& name, QQuickItem* root = nullptr) {
    QList<QQuickItem*> items;
    std::deque<QQuickItem*> queue{root ? root : app.window().contentItem()};
    while (!queue.empty()) {
      QQuickItem* item = queue.front();
      queue.pop_front();
      if (!item->isVisible()) continue;
      if (item->objectName() == name) items << item;
      for (QQuickItem* child : item->childItems()) queue.push_back(child);
    }
    return items;
  }
  // Takes an objectName; returns the texts of the visible items of that name.
  QStringList shownTexts(const QString& name) {
    QStringList texts;
    for (QQuickItem* item : shownItems(name)) texts << item->property("text").toString();
    return texts;
  }

  QString contactId;
  std::string peerContact;
  // Set in a test's constructor: meet, but leave the chat closed.
  bool leaveChatClosed = false;

 private:
  // The peer invites, the app accepts as its sheet would, and the chat is opened once both
  // sides are connected.
  void meet() {
    const Json invitation = peer->ok({{"cmd", "invite"}, {"name", ""}});
    const auto made = messenger()->acceptInvitation(invitation.at("link").get<std::string>(), "");
    contactId = idText(made->id());
    peerContact = invitation.at("contact").get<std::string>();
    app.waitUntil([&] { return made->state() == ContactState::connected; }, "connected", kStep);
    if (leaveChatClosed) return;
    app.click("chatRow-" + contactId);
    app.waitForObject(QStringLiteral("composerField"));
    app.waitUntil(
        [&] { return app.find(QStringLiteral("composerField"))->property("enabled").toBool(); },
        "the composer takes input");
  }
};

}  // namespace ruvo::test
