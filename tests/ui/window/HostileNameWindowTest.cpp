// A peer whose name and message are markup that would fetch an image from a loopback listener:
// every screen of the app that shows them (the chat list row with its preview, the chat's title
// and messages, the invitation panel of an invite labelled so with its cancel dialog and its note
// once expired) shows the text as written, and the listener is never reached.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <deque>

#include "e2e/HeadlessProcess.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "platform/Clock.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kHostileStep = 90s;  // a bound on one step through the relays, never a wait

// Takes a window; returns every visible item below its content (popups too) whose text holds
// `part`, with whether it draws that text as written (a text item in plain format, or a field,
// which has no other).
std::vector<std::pair<QQuickItem*, bool>> itemsShowing(QQuickWindow& window, const QString& part) {
  std::vector<std::pair<QQuickItem*, bool>> found;
  std::deque<QQuickItem*> queue{window.contentItem()};
  while (!queue.empty()) {
    QQuickItem* item = queue.front();
    queue.pop_front();
    if (!item->isVisible()) continue;
    for (QQuickItem* child : item->childItems()) queue.push_back(child);
    const QVariant text = item->property("text");
    if (text.typeId() != QMetaType::QString || !text.toString().contains(part)) continue;
    const QVariant format = item->property("textFormat");
    found.emplace_back(item, !format.isValid() || format.toInt() == Qt::PlainText);
  }
  return found;
}

class HostileNameWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = listener.nextPendingConnection()) {
        ++fetches;
        socket->deleteLater();
      }
    });
    hostile = QStringLiteral("<b>Eve</b><img src=\"http://127.0.0.1:%1/x.png\">")
                  .arg(listener.serverPort());
    const World& world = World::instance();
    relays = {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()};
    app.writeSettings({{"hasChosenPrivacy", true}, {"relays", relays}});
    app.start();
    app.waitForObject(QStringLiteral("contentView"));
  }
  void TearDown() override { app.quit(); }

  Messenger& messenger() {
    Messenger* found = app.app().app().startup().messenger();
    if (!found) throw std::runtime_error("the app has no messenger");
    return *found;
  }
  std::shared_ptr<Contact> contact(const QString& id) {
    return messenger().context.fetchUnique<Contact>(QUuid(id));
  }
  // Takes an objectName; returns whether that item shows the hostile text, as written.
  bool showsHostile(const QString& name) { return app.find(name) && app.text(name) == hostile; }
  // Takes a step; saves a screenshot and checks that every item showing the name shows it as
  // written, and that there is at least one.
  void expectShownAsWritten(const QString& step) {
    app.shot(step);
    const auto shown = itemsShowing(app.window(), QStringLiteral("<b>Eve</b>"));
    EXPECT_FALSE(shown.empty()) << step.toStdString();
    for (const auto& [item, plain] : shown) {
      EXPECT_TRUE(plain) << step.toStdString() << ": " << item->objectName().toStdString()
                         << " draws the name as markup";
    }
  }

  QTcpServer listener;
  int fetches = 0;
  QString hostile;
  std::vector<std::string> relays;
  QTemporaryDir dir;
  AppHarness app;
};

TEST_F(HostileNameWindow, ANameAndTextOfMarkupAreShownAsWrittenAndFetchNothing) {
  HeadlessProcess eve("Eve", dir.path() + "/eve");
  eve.begin(hostile.toStdString(), {{"relays", relays}});
  const Json invitation = eve.ok({{"cmd", "invite"}, {"name", ""}});
  const std::string appAtEve = invitation.at("contact");

  // The user takes Eve's link through the accept sheet.
  app.click(QStringLiteral("newChatButton"));
  app.click(QStringLiteral("useInviteLinkItem"));
  app.paste(QStringLiteral("inviteLinkField"), QString::fromStdString(invitation.at("link")));
  app.shot(QStringLiteral("accept-sheet"));
  app.click(QStringLiteral("connectButton"));
  QObject* selector = app.waitForObject(QStringLiteral("detailSelector"));
  app.waitUntil([&] { return !selector->property("chatId").toString().isEmpty(); },
                "the new chat selected");
  const QString eveID = selector->property("chatId").toString();
  app.waitUntil(
      [&] {
        auto found = contact(eveID);
        return found && found->state() == ContactState::connected &&
               found->name() == hostile.toStdString();
      },
      "Eve connected under her own name", kHostileStep);

  eve.ok({{"cmd", "send"}, {"contact", appAtEve}, {"text", hostile.toStdString()}});
  app.waitUntil([&] { return showsHostile("chatMessage"); }, "Eve's text in the chat",
                kHostileStep);
  app.waitUntil([&] { return showsHostile("chatRowStatus"); }, "Eve's text in her row");
  EXPECT_TRUE(showsHostile(QStringLiteral("chatRowName")));
  EXPECT_TRUE(showsHostile(QStringLiteral("chatTitle")));
  EXPECT_EQ(app.text(QStringLiteral("avatarInitial")), QStringLiteral("<"));
  expectShownAsWritten(QStringLiteral("eve-chat"));

  // An invite the user labelled with the same text: its row, its panel and the cancel dialog.
  const QString invitedID =
      idText(messenger().createInvitation(hostile.toStdString(), 86400)->id());
  app.click("chatRow-" + invitedID);
  app.waitForObject(QStringLiteral("invitationPanel"));
  app.click(QStringLiteral("cancelInviteButton"));
  QObject* dialog = app.waitForObject(QStringLiteral("cancelInviteDialog"));
  app.waitUntil([&] { return dialog->property("opened").toBool(); }, "the cancel dialog");
  expectShownAsWritten(QStringLiteral("invite-cancel-dialog"));
  app.click(QStringLiteral("cancelInviteDialogCancel"));
  app.waitUntil([&] { return !dialog->property("visible").toBool(); }, "the dialog closed");

  // Its time up, the panel names it in its note.
  const auto later = std::chrono::time_point_cast<Date::duration>(platform::Clock::system().now() +
                                                                  std::chrono::hours(24 * 365));
  messenger().expireInvitations(later);
  app.waitUntil([&] { return app.find(QStringLiteral("inviteExpiredDescription")); },
                "the expired invite's note");
  EXPECT_TRUE(app.text(QStringLiteral("inviteExpiredDescription"))
                  .endsWith("connect with " + hostile + "."));
  expectShownAsWritten(QStringLiteral("invite-expired"));

  // Whatever was fetched has had every turn to arrive by now.
  QCoreApplication::processEvents();
  EXPECT_EQ(fetches, 0);
  eve.quit();
}

}  // namespace
}  // namespace ruvo::test
