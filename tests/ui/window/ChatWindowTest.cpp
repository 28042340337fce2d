// The chat screen as a user meets it, with a ruvo-headless peer through the world's relays:
// texts both ways with their delivery status, a failed send and its retry, a disappearing timer
// set in the window, a file over the limit, a hostile body that stays text, and the banner of a
// text that reaches no relay with its connection check.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <deque>

#include "crypto/VaultError.hpp"
#include "e2e/HeadlessProcess.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/WindowWithPeer.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every step is a condition; these only end one that never comes.
constexpr auto kStep = 90s;

class ChatWindow : public WindowWithPeer {
 protected:
  void SetUp() override {
    WindowWithPeer::SetUp();
    if (IsSkipped()) return;
    meet();
  }
  void TearDown() override {
    if (peer) peer->quit();
    WindowWithPeer::TearDown();
  }

  static std::function<platform::SymmetricKey()> vaultKey() {
    return [] { return VaultCore::shared().storageKey(); };
  }
  std::shared_ptr<Contact> contact() { return WindowWithPeer::contact(contactId); }

  // The peer invites, the app accepts as its sheet would, and the chat is opened once both
  // sides are connected.
  void meet() {
    const Json invitation = peer->ok({{"cmd", "invite"}, {"name", ""}});
    const auto made = messenger()->acceptInvitation(invitation.at("link").get<std::string>(), "");
    contactId = idText(made->id());
    peerContact = invitation.at("contact").get<std::string>();
    app.waitUntil([&] { return made->state() == ContactState::connected; }, "connected", kStep);
    app.click("chatRow-" + contactId);
    app.waitForObject(QStringLiteral("composerField"));
    app.waitUntil(
        [&] { return app.find(QStringLiteral("composerField"))->property("enabled").toBool(); },
        "the composer takes input");
  }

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
  // Takes a text; types it into the composer and presses Return.
  void sendFromWindow(const QString& text) {
    app.type(QStringLiteral("composerField"), text);
    app.key(Qt::Key_Return);
  }
  // Takes an objectName; returns the texts of the visible items of that name, in the order of
  // the visual tree.
  QStringList shownTexts(const QString& name) {
    QStringList texts;
    std::deque<QQuickItem*> queue{app.window().contentItem()};
    while (!queue.empty()) {
      QQuickItem* item = queue.front();
      queue.pop_front();
      if (!item->isVisible()) continue;
      if (item->objectName() == name) texts << item->property("text").toString();
      for (QQuickItem* child : item->childItems()) queue.push_back(child);
    }
    return texts;
  }
  // The status the own newest message shows ("sending", "sent", "delivered"; empty for none).
  QString shownStatus() {
    QObject* symbol = app.find(QStringLiteral("messageStatusSymbol"));
    return symbol ? symbol->property("statusName").toString() : QString();
  }

  QString contactId;
  std::string peerContact;
};

TEST_F(ChatWindow, TextsGoBothWaysAndTheOwnOneShowsItsWayToDelivered) {
  app.shot(QStringLiteral("opened"));
  sendFromWindow(QStringLiteral("Hello Bo"));
  EXPECT_EQ(app.text(QStringLiteral("composerField")), QString());
  // The states are seen in their order, never backwards, ending in delivered.
  const QStringList order{"sending", "sent", "delivered"};
  QStringList seen;
  app.waitUntil(
      [&] {
        const QString now = shownStatus();
        if (!now.isEmpty() && (seen.isEmpty() || seen.last() != now)) {
          seen << now;
          app.shot(QStringLiteral("own-") + now);
        }
        return now == QStringLiteral("delivered");
      },
      "the own text delivered", kStep);
  for (qsizetype i = 1; i < seen.size(); ++i) {
    EXPECT_LT(order.indexOf(seen[i - 1]), order.indexOf(seen[i])) << seen.join(',').toStdString();
  }
  untilPeer([](const Json& s) { return peerMessages(s, "in", "Hello Bo") == 1; },
            "the peer holds the text");

  // A body from the peer with markup and a remote image: drawn as its characters, fetching
  // nothing from the listener it names.
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  int requests = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++requests; });
  const std::string hostile =
      "<b>Eve</b><img src=\"http://127.0.0.1:" + std::to_string(listener.serverPort()) +
      "/x.png\">";
  peer->ok({{"cmd", "send"}, {"contact", peerContact}, {"text", hostile}});
  app.waitUntil(
      [&] {
        return shownTexts(QStringLiteral("chatMessage")).contains(QString::fromStdString(hostile));
      },
      "the peer's text shown", kStep);
  app.shot(QStringLiteral("both-ways"));
  EXPECT_EQ(requests, 0);
}

TEST_F(ChatWindow, AFailedSendShowsRetryAndRetrySendsItOnce) {
  // The storage key can be had once more (the new message's text is sealed), then no longer:
  // the message is stored but cannot be sealed for the peer, so it fails.
  app.type(QStringLiteral("composerField"), QStringLiteral("Try again"));
  auto requests = std::make_shared<int>(0);
  StorageKey::install([requests]() -> platform::SymmetricKey {
    if ((*requests)++ > 0) throw VaultError(VaultError::Case::locked);
    return VaultCore::shared().storageKey();
  });
  app.key(Qt::Key_Return);
  app.waitUntil([&] { return app.find(QStringLiteral("chatErrorText")); }, "the alert");
  // The key is back; the message stays failed until the user retries it.
  StorageKey::install(vaultKey());
  EXPECT_EQ(app.text(QStringLiteral("chatErrorDialogTitle")), QStringLiteral("Couldn't send"));
  EXPECT_EQ(app.text(QStringLiteral("composerField")), QStringLiteral("Try again"));
  app.shot(QStringLiteral("alert"));
  app.click(QStringLiteral("chatErrorOk"));
  app.waitForObject(QStringLiteral("retryButton"));
  EXPECT_EQ(app.text(QStringLiteral("retryButton")), QStringLiteral("Not sent – retry"));
  app.shot(QStringLiteral("not-sent"));
  app.click(QStringLiteral("retryButton"));
  app.waitUntil([&] { return shownStatus() == QStringLiteral("delivered"); }, "delivered", kStep);
  untilPeer([](const Json& s) { return peerMessages(s, "in", "Try again") == 1; },
            "the peer holds the retried text once");
  app.shot(QStringLiteral("retried"));
}

TEST_F(ChatWindow, ATimerSetInTheWindowReachesThePeerAndMessagesDisappearOnBothSides) {
  app.click(QStringLiteral("contactMenuButton"));
  app.waitForObject(QStringLiteral("contactMenu"));
  app.shot(QStringLiteral("menu"));
  app.key(Qt::Key_Escape);
  // The submenu's choice, as its item does.
  QObject* chat = app.waitForObject(QStringLiteral("chatViewModel"));
  QMetaObject::invokeMethod(chat, "chooseTimer", Q_ARG(int, 1));
  app.waitUntil([&] { return app.text(QStringLiteral("chatSubtitle")).endsWith("30 seconds"); },
                "the subtitle names the timer");
  untilPeer(
      [](const Json& s) {
        for (const Json& c : s.at("contacts")) {
          if (c.at("timer") == 30) return true;
        }
        return false;
      },
      "the peer's chat has the timer");
  sendFromWindow(QStringLiteral("Gone soon"));
  untilPeer([](const Json& s) { return peerMessages(s, "in", "Gone soon") == 1; },
            "the peer holds the text");
  app.waitForObject(QStringLiteral("messageCountdown"));
  app.shot(QStringLiteral("counting-down"));
  untilPeer([](const Json& s) { return peerMessages(s, "in", "Gone soon") == 0; },
            "gone at the peer", 120s);
  app.waitUntil([&] { return contact()->messages().empty(); }, "gone in the app", 120s);
  app.waitUntil([&] { return !app.find(QStringLiteral("chatMessage")); }, "no bubble left");
  app.shot(QStringLiteral("gone"));
}

TEST_F(ChatWindow, AFileOverTheLimitIsRefusedWithItsNameAndNothingIsSent) {
  const QString path = dir.filePath(QStringLiteral("big.bin"));
  QFile big(path);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(Messenger::largestFile + 1));
  big.close();
  // As the file panel hands it over.
  QObject* composer = app.waitForObject(QStringLiteral("composerModel"));
  QMetaObject::invokeMethod(composer, "sendFiles",
                            Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile(path)}));
  app.waitUntil([&] { return app.find(QStringLiteral("chatErrorText")); }, "the alert");
  EXPECT_EQ(app.text(QStringLiteral("chatErrorText")),
            QStringLiteral("big.bin: Files can be up to 25 MB."));
  app.shot(QStringLiteral("too-large"));
  EXPECT_TRUE(contact()->messages().empty());
  EXPECT_EQ(peer->state().at("messages").size(), 0u);
}

TEST_F(ChatWindow, APastedImageReachesThePeerAsAPng) {
  QImage image(48, 32, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const QString png = dir.filePath(QStringLiteral("copied.png"));
  ASSERT_TRUE(image.save(png));
  // xclip keeps serving the clipboard from the background once it has read the file.
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", png});
  ASSERT_TRUE(xclip.waitForFinished(20000));
  app.waitUntil(
      [] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QStringLiteral("image/png"));
      },
      "the image on the clipboard");
  app.type(QStringLiteral("composerField"), QString());
  app.key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(app.text(QStringLiteral("composerField")), QString()) << "nothing pasted as text";
  untilPeer(
      [](const Json& s) {
        for (const Json& m : s.at("messages")) {
          if (m.at("direction") == "in" && m.at("file").is_object() &&
              m.at("file").at("name") == "Pasted image.png" &&
              m.at("file").at("type") == "public.png") {
            return true;
          }
        }
        return false;
      },
      "the peer holds the pasted image");
  app.shot(QStringLiteral("pasted"));
}

TEST_F(ChatWindow, ATextThatReachesNoRelayRaisesTheBannerAndTheCheckAnswers) {
  // The peer's relays stop answering: the chat's sends go nowhere.
  contact()->setTheirRelays({"wss://nowhere.example"});
  messenger()->context.save();
  sendFromWindow(QStringLiteral("Anyone there?"));
  // Shown at the first 15-second tick after the text waited two minutes.
  app.waitUntil([&] { return app.find(QStringLiteral("slowSendingTitle")); }, "the banner", 180s);
  EXPECT_EQ(app.text(QStringLiteral("slowSendingTitle")), QStringLiteral("Not delivered yet"));
  app.shot(QStringLiteral("banner"));
  app.click(QStringLiteral("checkConnectionButton"));
  app.waitUntil([&] { return app.find(QStringLiteral("slowSendingResult")); }, "the check's answer",
                kStep);
  EXPECT_TRUE(app.text(QStringLiteral("slowSendingResult"))
                  .startsWith(QStringLiteral("Your connection is fine.")));
  app.shot(QStringLiteral("checked"));
}

}  // namespace
}  // namespace ruvo::test
