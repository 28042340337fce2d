// Groups in the real window with ruvo-headless peers: a group a peer makes arrives as an
// invitation, which the user joins or declines; in a joined group texts and files go both ways,
// the own message tells how many confirmed it, and a member's leave is told once; names of markup
// show as written everywhere and fetch nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/FileAttachment.hpp"
#include "ui/window/ChatWithPeer.hpp"

namespace ruvo::test {
namespace {

// The app has met Bo; its chat is left closed (the group rows are what the tests open).
class GroupChatWindow : public ChatWithPeer {
 protected:
  GroupChatWindow() { leaveChatClosed = true; }

  // Takes a state and a group id; returns the group's entry (null when absent).
  static Json groupIn(const Json& state, const std::string& id) {
    for (const Json& group : state.at("groups")) {
      if (group.at("id") == id) return group;
    }
    return nullptr;
  }
  // Takes a state, a group id, a direction and a text; returns how many such group messages it
  // holds.
  static int groupMessages(const Json& state, const std::string& group,
                           const std::string& direction, const std::string& text) {
    int count = 0;
    for (const Json& message : state.at("groupMessages")) {
      if (message.at("group") == group && message.at("direction") == direction &&
          message.at("text") == text) {
        ++count;
      }
    }
    return count;
  }
  // Takes two peers; the first invites the second and both wait until they are connected and
  // know each other's feature level. Returns the second's id at the first.
  std::string pair(HeadlessProcess& first, HeadlessProcess& second) {
    const Json invitation = first.ok({{"cmd", "invite"}, {"name", ""}});
    const std::string secondAtFirst = invitation.at("contact");
    const std::string firstAtSecond =
        second.ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
    const auto connected = [](HeadlessProcess& side, const std::string& id) {
      const Json state = side.state();
      for (const Json& contact : state.at("contacts")) {
        if (contact.at("id") == id)
          return contact.at("state") == "connected" && contact.at("level") == 4;
      }
      return false;
    };
    try {
      app.waitUntil(
          [&] { return connected(first, secondAtFirst) && connected(second, firstAtSecond); },
          "the peers are connected", kStep);
    } catch (const std::exception&) {
      ADD_FAILURE() << first.state().at("contacts").dump() << "\n"
                    << second.state().at("contacts").dump();
      throw;
    }
    return secondAtFirst;
  }
  // Waits until Bo knows the app's feature level (a group invitation needs it).
  void untilBoKnowsTheAppsLevel() {
    untilPeer(
        [&](const Json& state) {
          for (const Json& contact : state.at("contacts")) {
            if (contact.at("id") == peerContact) return contact.at("level") == 4;
          }
          return false;
        },
        "Bo knows the app's level");
  }
  // Takes a group id; waits for its row in the chat list and opens it.
  void open(const std::string& id) {
    const QString row = "chatRow-" + QString::fromStdString(id);
    app.waitForObject(row, kStep);
    app.click(row);
  }
  // Takes a notice's text; returns how many rows of the shown chat read it.
  int notices(const QString& text) {
    return static_cast<int>(shownTexts("groupNotice").count(text));
  }
  // Takes a text; returns the shown group row of the own message with that text (null: none).
  QQuickItem* ownRow(const QString& text) {
    for (QQuickItem* row : shownItems(QStringLiteral("groupMessageRow"))) {
      if (row->property("outgoing").toBool() && row->property("body").toString() == text)
        return row;
    }
    return nullptr;
  }

  // Takes an objectName; returns that item's text, empty while there is none.
  QString textOf(const QString& name) {
    QObject* found = app.find(name);
    return found ? found->property("text").toString() : QString();
  }

  std::string group;
};

TEST_F(GroupChatWindow, AJoinedGroupCarriesTextsAndFilesBothWaysAndTellsALeaveOnce) {
  auto cy = std::make_unique<HeadlessProcess>("Cy", dir.path() + "/cy");
  const World& world = World::instance();
  cy->begin("Cy",
            {{"relays",
              {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()}},
             {"fileServers",
              {world.fileServer("files1").url.toStdString(),
               world.fileServer("files2").url.toStdString()}}});
  const std::string cyAtBo = pair(*peer, *cy);
  untilBoKnowsTheAppsLevel();
  group =
      peer->ok({{"cmd", "group-create"}, {"name", "Friends"}, {"contacts", {peerContact, cyAtBo}}})
          .at("group");
  const QString groupId = QString::fromStdString(group);

  // The invitation: its row, then its panel.
  open(group);
  app.waitUntil([&] { return textOf("groupInvitationTitle") == "Join Friends?"; }, "the panel",
                kStep);
  EXPECT_TRUE(app.text("groupInvitationText").startsWith("Bo invited you."))
      << app.text("groupInvitationText").toStdString();
  EXPECT_TRUE(shownTexts("chatRowStatus").contains("Invitation from Bo"));
  app.shot("invitation");

  app.click(QStringLiteral("joinGroupButton"));
  app.waitUntil([&] { return notices("You joined the group.") == 1; }, "joined", kStep);
  app.shot("joined");
  cy->ok({{"cmd", "group-join"}, {"group", group}});
  app.waitUntil([&] { return textOf("chatSubtitle") == "3 people · end-to-end encrypted"; },
                "Cy is in", kStep);

  // A text from the app reaches both and counts both receipts.
  app.type(QStringLiteral("composerField"), QStringLiteral("hello all"));
  app.key(Qt::Key_Return);
  untilPeer([&](const Json& state) { return groupMessages(state, group, "in", "hello all") == 1; },
            "Bo has the text");
  app.waitUntil([&] { return groupMessages(cy->state(), group, "in", "hello all") == 1; },
                "Cy has the text", kStep);
  app.waitUntil(
      [&] {
        QQuickItem* row = ownRow(QStringLiteral("hello all"));
        return row && row->property("deliveryText").toString() == "Delivered to 2 of 2";
      },
      "both receipts are in", kStep);
  QQuickItem* own = ownRow(QStringLiteral("hello all"));
  const QPointF middle = own->mapToScene(QPointF(own->width() - 40, own->height() / 2));
  QTest::mouseMove(&app.window(), middle.toPoint());
  // The bubble's hover help says the same.
  QObject* help = own->findChild<QObject*>(QStringLiteral("deliveryToolTip"));
  ASSERT_TRUE(help);
  EXPECT_TRUE(QTest::qWaitFor([&] { return help->property("visible").toBool(); }, 20000));
  EXPECT_EQ(help->property("text").toString(), "Delivered to 2 of 2");
  app.shot("delivered");

  // A text and a file from Bo; a file from the app.
  peer->ok({{"cmd", "group-send"}, {"group", group}, {"text", "hi from Bo"}});
  app.waitUntil([&] { return shownTexts("groupSenderName").contains("Bo"); }, "Bo's text", kStep);
  const QString boFile = dir.path() + "/notes.txt";
  {
    QFile out(boFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("notes from Bo\n");
  }
  peer->ok({{"cmd", "group-send-file"}, {"group", group}, {"path", boFile.toStdString()}});
  app.waitUntil([&] { return shownTexts("fileName").contains("notes.txt"); }, "Bo's file", kStep);
  const QString ownFile = dir.path() + "/photo.bin";
  {
    QFile out(ownFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(4096, 'x'));
  }
  QObject* chat = app.find(QStringLiteral("groupChatModel"));
  ASSERT_TRUE(chat);
  QMetaObject::invokeMethod(chat, "attachFiles",
                            Q_ARG(QList<QUrl>, {QUrl::fromLocalFile(ownFile)}));
  untilPeer(
      [&](const Json& state) {
        for (const Json& message : state.at("groupMessages")) {
          if (message.at("group") == group && message.at("direction") == "in" &&
              !message.at("file").is_null() && message.at("file").at("name") == "photo.bin") {
            return true;
          }
        }
        return false;
      },
      "Bo has the app's file", std::chrono::seconds(120));
  app.shot("files");
  // Each file once, in the group and on the screen.
  const auto stored = messenger()->groupWithID(QUuid(groupId));
  ASSERT_TRUE(stored);
  int boFiles = 0;
  for (const auto& message : stored->messages()) {
    const auto attached = message->file();
    if (attached && attached->name == "notes.txt") ++boFiles;
  }
  EXPECT_EQ(boFiles, 1);
  EXPECT_EQ(shownTexts("fileName").count(QStringLiteral("notes.txt")), 1);

  // Cy leaves: told once, and the group is two.
  cy->ok({{"cmd", "group-leave"}, {"group", group}});
  app.waitUntil([&] { return textOf("chatSubtitle") == "2 people · end-to-end encrypted"; },
                "the epoch without Cy", kStep);
  app.waitUntil([&] { return notices("Cy left the group.") >= 1; }, "the leave", kStep);
  EXPECT_EQ(notices("Cy left the group."), 1);
  app.shot("left");
  cy->quit();
}

TEST_F(GroupChatWindow, GroupsNamedInMarkupShowAsWrittenAndAnInvitationCanBeDeclined) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  int fetches = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = listener.nextPendingConnection()) {
      ++fetches;
      socket->deleteLater();
    }
  });
  const QString hostile = QStringLiteral("<b>Eve</b><img src=\"http://127.0.0.1:%1/x.png\">")
                              .arg(listener.serverPort());
  peer->ok({{"cmd", "set"}, {"key", "displayName"}, {"value", hostile.toStdString()}});
  untilBoKnowsTheAppsLevel();

  // Declined: the row and the selection go.
  const std::string declined = peer->ok({{"cmd", "group-create"},
                                         {"name", hostile.toStdString()},
                                         {"contacts", {peerContact}}})
                                   .at("group");
  open(declined);
  app.waitUntil([&] { return textOf("groupInvitationTitle") == "Join " + hostile + "?"; },
                "the panel", kStep);
  EXPECT_TRUE(shownTexts("chatRowName").contains(hostile));
  EXPECT_TRUE(shownTexts("chatRowStatus").contains("Invitation from Bo"));
  app.shot("hostile-invitation");
  app.click(QStringLiteral("declineGroupButton"));
  app.waitUntil([&] { return !app.find("chatRow-" + QString::fromStdString(declined)); },
                "the row goes", kStep);
  app.waitForObject(QStringLiteral("selectChatPlaceholder"));
  app.shot("declined");

  // Joined: the title, the window's title, the sender and the members' names as written.
  group = peer->ok({{"cmd", "group-create"},
                    {"name", hostile.toStdString()},
                    {"contacts", {peerContact}}})
              .at("group");
  open(group);
  app.click(QStringLiteral("joinGroupButton"));
  app.waitUntil([&] { return notices("You joined the group.") == 1; }, "joined", kStep);
  peer->ok({{"cmd", "group-send"}, {"group", group}, {"text", hostile.toStdString()}});
  app.waitUntil([&] { return shownTexts("groupSenderName").contains(hostile); }, "the text", kStep);
  EXPECT_EQ(app.text("chatTitle"), hostile);
  EXPECT_EQ(app.text("composerPlaceholder"), "Message " + hostile);
  EXPECT_EQ(app.window().title(), hostile);
  EXPECT_TRUE(shownTexts("chatRowName").contains(hostile));
  for (QQuickItem* item : shownItems(QStringLiteral("groupSenderName"))) {
    EXPECT_EQ(item->property("textFormat").toInt(), Qt::PlainText);
  }
  app.click(QStringLiteral("groupMenuButton"));
  app.click(QStringLiteral("deleteGroupItem"));
  app.waitUntil([&] { return textOf("deleteGroupDialogTitle") == "Delete " + hostile + "?"; },
                "the confirmation", kStep);
  app.shot("hostile-group");
  app.click(QStringLiteral("deleteGroupCancel"));
  app.waitUntil([&] { return !app.find(QStringLiteral("deleteGroupDialogTitle")); }, "closed");
  EXPECT_EQ(fetches, 0);
}

}  // namespace
}  // namespace ruvo::test
