// Two people meet through the new-chat sheet of the real app and a ruvo-headless peer, through
// the world's relays: the app invites (the card shows the link as a QR code that a scanner reads
// back from the screen) and the peer accepts; then the peer invites and the app accepts a pasted
// link. Until the main window presents the sheet itself, the test shows it over the app.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "e2e/HeadlessProcess.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "platform/qr/QrDecoder.hpp"
#include "store/VaultCore.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/WindowWithPeer.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every step is a condition; these only end one that never comes.
constexpr auto kConnect = 90s;

class InvitationWindow : public WindowWithPeer {
 protected:
  // Takes a mode; shows the new-chat sheet over the app's window, made in the app's engine as
  // the main window makes it, and returns it.
  QObject* showSheet(const QString& mode) {
    QQmlEngine& engine = app.app().engine();
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport Ruvo.Conversation\n"
                                     "Item { anchors.fill: parent; NewChatSheet { mode: \"%1\" } }")
                          .arg(mode)
                          .toUtf8(),
                      QUrl());
    QObject* made = component.beginCreate(engine.rootContext());
    auto* holder = qobject_cast<QQuickItem*>(made);
    if (!holder) throw std::runtime_error(component.errorString().toStdString());
    holder->setParent(app.window().contentItem());
    holder->setParentItem(app.window().contentItem());
    component.completeCreate();
    return app.waitForObject(QStringLiteral("newChatSheet"));
  }

  // Takes a contact's id and a state; waits until the app's contact is in that state.
  void waitForState(const QString& id, Contact::State state) {
    app.waitUntil(
        [&] {
          auto found = contact(id);
          return found && found->state() == state;
        },
        "the contact becomes " + rawValue(state), kConnect);
  }

  // Takes a contact id at the peer (empty: any) and a state; waits until the peer's contact is in
  // that state. The peer is asked between turns of the app's event loop, so the app keeps working
  // (and answering the peer) meanwhile.
  void waitForPeer(const std::string& id, const std::string& state) {
    app.waitUntil(
        [&] {
          const Json seen = peer->state();
          for (const Json& contact : seen.at("contacts")) {
            if ((id.empty() || contact.at("id") == id) && contact.at("state") == state) {
              return true;
            }
          }
          return false;
        },
        "the peer's contact becomes " + state, kConnect);
  }
};

TEST_F(InvitationWindow, TheAppInvitesWithACardWhoseQrCodeReadsBackAndThePeerConnects) {
  app.shot(QStringLiteral("chats"));
  QObject* sheet = showSheet(QStringLiteral("create"));
  QSignalSpy created(sheet, SIGNAL(created(QString)));
  app.shot(QStringLiteral("new-invite"));

  app.type(QStringLiteral("inviteLabelField"), QStringLiteral("Bo"));
  app.click(QStringLiteral("createInviteButton"));
  app.waitUntil([&] { return created.count() == 1; }, "the invitation is made");
  const QString id = created.at(0).at(0).toString();
  const std::string link = contact(id)->invitationLink().value();
  EXPECT_EQ(contact(id)->name(), "Bo");

  app.waitForObject(QStringLiteral("inviteCard"));
  EXPECT_EQ(app.text(QStringLiteral("inviteQrCode")).toStdString(), link);
  EXPECT_TRUE(app.text(QStringLiteral("inviteExpiryLabel")).startsWith("Expires in 6 days ("))
      << app.text(QStringLiteral("inviteExpiryLabel")).toStdString();
  const QImage screen(app.shot(QStringLiteral("invite-card")));
  auto* code = qobject_cast<QQuickItem*>(app.find(QStringLiteral("inviteQrCode")));
  ASSERT_NE(code, nullptr);
  const QRectF area = code->mapRectToScene(code->boundingRect());
  const qreal scale = screen.width() / static_cast<qreal>(app.window().width());
  const QImage shown = screen.copy(QRectF(area.topLeft() * scale, area.size() * scale).toRect());
  EXPECT_EQ(platform::decodeQrCodes(shown), QStringList{QString::fromStdString(link)});

  peer->ok({{"cmd", "accept"}, {"link", link}, {"name", ""}});
  waitForState(id, Contact::State::connected);
  waitForPeer("", "connected");
  app.shot(QStringLiteral("connected"));

  app.click(QStringLiteral("doneButton"));
  app.waitUntil([&] { return !sheet->property("visible").toBool(); }, "the sheet closes");
  EXPECT_EQ(created.count(), 1);
  app.shot(QStringLiteral("done"));
}

TEST_F(InvitationWindow, ThePeerInvitesAndAPastedLinkConnectsAChatThePeerSees) {
  const Json invitation = peer->ok({{"cmd", "invite"}, {"name", ""}});
  const std::string link = invitation.at("link");
  const std::string appAtPeer = invitation.at("contact");

  QObject* sheet = showSheet(QStringLiteral("accept"));
  QSignalSpy created(sheet, SIGNAL(created(QString)));
  app.shot(QStringLiteral("use-invite"));
  app.paste(QStringLiteral("inviteLinkField"), QString::fromStdString(link));
  app.type(QStringLiteral("acceptLabelField"), QStringLiteral("Bo"));
  app.shot(QStringLiteral("link-pasted"));

  app.click(QStringLiteral("connectButton"));
  app.waitUntil([&] { return created.count() == 1; }, "the chat is made");
  app.waitUntil([&] { return !sheet->property("visible").toBool(); }, "the sheet closes");
  app.shot(QStringLiteral("sheet-closed"));
  const QString id = created.at(0).at(0).toString();
  EXPECT_EQ(contact(id)->name(), "Bo");

  waitForPeer(appAtPeer, "connected");
  waitForState(id, Contact::State::connected);
}

}  // namespace
}  // namespace ruvo::test
