// The chat screen as a user meets it, with a ruvo-headless peer through the world's relays:
// texts both ways with their delivery status, a failed send and its retry, a disappearing timer
// set in the window, a file over the limit, a hostile body that stays text, and the banner of a
// text that reaches no relay with its connection check.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>

#include "crypto/VaultError.hpp"
#include "e2e/HeadlessProcess.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "store/AppLock.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/ChatWithPeer.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class ChatWindow : public ChatWithPeer {
 protected:
  static std::function<platform::SymmetricKey()> vaultKey() {
    return [] { return VaultCore::shared().storageKey(); };
  }
  // Takes a text; types it into the composer and presses Return.
  void sendFromWindow(const QString& text) {
    app.type(QStringLiteral("composerField"), text);
    app.key(Qt::Key_Return);
  }
  // The status the own newest message shows ("sending", "sent", "delivered"; empty for none).
  QString shownStatus() {
    QObject* symbol = app.find(QStringLiteral("messageStatusSymbol"));
    return symbol ? symbol->property("statusName").toString() : QString();
  }
};

TEST_F(ChatWindow, TextsGoBothWaysAndTheOwnOneShowsItsWayToDelivered) {
  app.shot(QStringLiteral("opened"));
  // The title bar names the chat.
  app.waitUntil([&] { return app.window().title() == QStringLiteral("Bo"); }, "the window's title");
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

// Takes a window's picture, an item in it and what counts as ink at a point; returns how many
// rows of pixels inside the item hold ink (its drawn height), 0 for none.
int inkRows(const QImage& picture, const QQuickItem& item,
            const std::function<bool(const QImage&, int, int)>& ink) {
  const QRect area =
      item.mapRectToScene(QRectF(0, 0, item.width(), item.height())).toAlignedRect() &
      picture.rect();
  int top = -1;
  int bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!ink(picture, x, y)) continue;
      if (top < 0) top = y;
      bottom = y;
      break;
    }
  }
  return top < 0 ? 0 : bottom - top + 1;
}

bool isDark(const QImage& picture, int x, int y) {
  return picture.pixelColor(x, y).lightness() < 100;
}

// Colour filling a shape: four vivid pixels in a row. The coloured fringes of smoothed black
// text are never that wide.
bool isColourFill(const QImage& picture, int x, int y) {
  for (int i = 0; i < 4; ++i) {
    if (x + i >= picture.width()) return false;
    const QColor c = picture.pixelColor(x + i, y);
    if (c.hsvSaturation() < 120 || c.value() < 120) return false;
  }
  return true;
}

// Emoji alone are drawn in colour and at least as tall as a line of text, beside a text message.
TEST_F(ChatWindow, EmojiAloneAreDrawnInColourAtLeastAsLargeAsALineOfText) {
  const QStringList bodies{"Hello Bo", "😀", "👍👍", "🎉🙂"};
  for (const QString& body : bodies) {
    peer->ok({{"cmd", "send"}, {"contact", peerContact}, {"text", body.toStdString()}});
  }
  app.waitUntil([&] { return shownTexts(QStringLiteral("chatMessage")) == bodies; },
                "the texts shown", kStep);
  // The list scrolls to its end after the rows arrive: read the picture once all are in view.
  auto* list = qobject_cast<QQuickItem*>(app.waitForObject(QStringLiteral("chatMessages")));
  ASSERT_NE(list, nullptr);
  const auto inView = [&] {
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    for (QQuickItem* item : shownItems(QStringLiteral("chatMessage"))) {
      if (!view.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))) {
        return false;
      }
    }
    return true;
  };
  app.waitUntil(inView, "the texts in view", kStep);
  app.shot(QStringLiteral("emoji-beside-text"));
  const QImage picture = app.window().grabWindow();
  QHash<QString, QQuickItem*> shown;
  for (QQuickItem* item : shownItems(QStringLiteral("chatMessage"))) {
    shown.insert(item->property("text").toString(), item);
  }
  const QQuickItem& text = *shown.value(QStringLiteral("Hello Bo"));
  ASSERT_GT(inkRows(picture, text, isDark), 0);
  EXPECT_EQ(inkRows(picture, text, isColourFill), 0);
  const double line =
      text.property("contentHeight").toDouble() / text.property("lineCount").toDouble();
  for (const QString& body : bodies.mid(1)) {
    SCOPED_TRACE(body.toStdString());
    EXPECT_GE(inkRows(picture, *shown.value(body), isColourFill), line);
  }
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

// The title bar shows one line of the chat's name, and no name at all over the lock screen.
TEST_F(ChatWindow, TheTitleNamesTheChatOnOneLineButNotWhileLocked) {
  contact()->setName("Bo\nthe\r\nbuilder\u2028of\u2029boats");
  messenger()->context.save();
  app.waitUntil([&] { return app.window().title() == "Bo the builder of boats"; },
                "the one-line title");
  app.shot(QStringLiteral("one-line-title"));

  const std::string passphrase = "correct horse battery";
  VaultCore::shared().setPassphrase(passphrase);
  app.app().app().appLock().refresh();
  const QKeySequence lock(QString::fromLatin1(DesktopTexts::lockShortcut));
  app.key(static_cast<Qt::Key>(lock[0].key()), lock[0].keyboardModifiers());
  app.waitForObject(QStringLiteral("lockView"));
  EXPECT_EQ(app.window().title(), QStringLiteral("Ruvo"));
  app.shot(QStringLiteral("locked"));

  app.type(QStringLiteral("passphraseField"), QString::fromStdString(passphrase));
  app.key(Qt::Key_Return);
  app.waitForObject(QStringLiteral("composerField"));
  EXPECT_EQ(app.window().title(), QStringLiteral("Bo the builder of boats"));
  app.shot(QStringLiteral("unlocked"));
}

// By keyboard alone: Tab leaves the message field without typing, reaches the chat list, Up and
// Down move through it and Return opens the row.
TEST_F(ChatWindow, TheKeyboardLeavesTheMessageFieldAndMovesThroughTheChatList) {
  const auto invited = messenger()->createInvitation("Cy", 3600);
  auto* list = qobject_cast<QQuickItem*>(app.waitForObject(QStringLiteral("chatList")));
  ASSERT_NE(list, nullptr);
  app.waitUntil([&] { return list->property("count").toInt() == 2; }, "both rows");
  app.type(QStringLiteral("composerField"), QStringLiteral("hi"));
  app.key(Qt::Key_Tab);
  EXPECT_EQ(app.text(QStringLiteral("composerField")), QStringLiteral("hi"));
  auto* field = qobject_cast<QQuickItem*>(app.find(QStringLiteral("composerField")));
  EXPECT_FALSE(field->hasActiveFocus()) << "Tab stayed in the message field";

  for (int i = 0; i < 30 && !list->hasActiveFocus(); ++i) app.key(Qt::Key_Tab);
  ASSERT_TRUE(list->hasActiveFocus()) << "Tab never reached the chat list";
  app.settle(app.window());
  app.shot(QStringLiteral("list-focused"));
  const int bo = list->property("currentIndex").toInt();
  app.key(bo == 0 ? Qt::Key_Down : Qt::Key_Up);
  app.key(Qt::Key_Return);
  app.waitUntil([&] { return app.app().app().router().selectedContact() == invited->id(); },
                "the invitation opened");
  app.waitForObject(QStringLiteral("invitationPanel"));
  EXPECT_EQ(app.window().title(), QStringLiteral("Cy"));
  app.shot(QStringLiteral("opened-by-return"));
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
