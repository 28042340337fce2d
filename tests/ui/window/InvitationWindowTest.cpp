// Two people meet through the new-chat sheet of the real app and a ruvo-headless peer, through
// the world's relays: the app invites (the card shows the link as a QR code that a scanner reads
// back from the screen) and the peer accepts; then the peer invites and the app accepts a pasted
// link, or the peer's invite drawn as a QR code and saved as an image, scanned with "Scan from
// Image…" (under Xvfb there is no camera, and the scanner says so). The first two show the sheet
// over the app themselves; the scan opens it from the main window's menu. Last, the peer's link
// reaches the running app through a second launch of `ruvo`, as the desktop hands it over, and
// the sheet the main window opens for it connects.
#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "e2e/HeadlessProcess.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "platform/qr/QrDecoder.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/QrScannerModel.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/QrImages.hpp"
#include "ui/window/SecondLaunch.hpp"
#include "ui/window/WindowWithPeer.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every step is a condition; these only end one that never comes.
constexpr auto kInvitationConnect = 90s;

class InvitationWindow : public WindowWithPeer {
 protected:
  // Takes the "New Chat" menu's entry; opens the new-chat sheet from the menu, as the user does,
  // and returns it once open.
  QObject* showSheet(const QString& menuItem) {
    app.click(QStringLiteral("newChatButton"));
    app.waitForObject(menuItem);
    app.click(menuItem);
    QObject* sheet = app.waitForObject(QStringLiteral("newChatSheet"));
    app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the sheet open");
    return sheet;
  }
  // The chats the sheet made: each new one becomes the selection.
  QString selection() { return app.app().app().router().selectedContactText(); }

  // Takes a contact's id and a state; waits until the app's contact is in that state.
  void waitForState(const QString& id, Contact::State state) {
    app.waitUntil(
        [&] {
          auto found = contact(id);
          return found && found->state() == state;
        },
        "the contact becomes " + rawValue(state), kInvitationConnect);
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
        "the peer's contact becomes " + state, kInvitationConnect);
  }
};

TEST_F(InvitationWindow, TheAppInvitesWithACardWhoseQrCodeReadsBackAndThePeerConnects) {
  app.shot(QStringLiteral("chats"));
  QObject* sheet = showSheet(QStringLiteral("createInviteLinkItem"));
  app.shot(QStringLiteral("new-invite"));

  app.type(QStringLiteral("inviteLabelField"), QStringLiteral("Bo"));
  app.click(QStringLiteral("createInviteButton"));
  app.waitUntil([&] { return !selection().isEmpty(); }, "the invitation is made");
  const QString id = selection();
  const std::string link = contact(id)->invitationLink().value();
  EXPECT_EQ(contact(id)->name(), "Bo");

  app.waitForObject(QStringLiteral("inviteCard"));
  EXPECT_EQ(app.text(QStringLiteral("inviteQrCode")).toStdString(), link);
  // A week's invitation, read a moment after it was made, as a person reads it.
  EXPECT_TRUE(app.text(QStringLiteral("inviteExpiryLabel")).startsWith("Expires next week ("))
      << app.text(QStringLiteral("inviteExpiryLabel")).toStdString();
  const QImage shown =
      shownItem(app, app.shot(QStringLiteral("invite-card")), QStringLiteral("inviteQrCode"));
  EXPECT_EQ(platform::decodeQrCodes(shown), QStringList{QString::fromStdString(link)});

  peer->ok({{"cmd", "accept"}, {"link", link}, {"name", ""}});
  waitForState(id, Contact::State::connected);
  waitForPeer("", "connected");
  // The used invitation gives way to the news that the chat is connected.
  app.waitUntil([&] { return !app.find(QStringLiteral("inviteCard")); }, "the card gone");
  EXPECT_EQ(app.text(QStringLiteral("inviteConnectedText")),
            "Bo connected. You can close this and start chatting.");
  app.shot(QStringLiteral("connected"));

  app.click(QStringLiteral("doneButton"));
  app.waitUntil([&] { return !sheet->property("visible").toBool(); }, "the sheet closes");
  EXPECT_EQ(selection(), id);
  EXPECT_EQ(messenger()->context.fetch<Contact>().size(), 1U) << "nothing more was made";
  app.shot(QStringLiteral("done"));
}

TEST_F(InvitationWindow, ThePeerInvitesAndAPastedLinkConnectsAChatThePeerSees) {
  const Json invitation = peer->ok({{"cmd", "invite"}, {"name", ""}});
  const std::string link = invitation.at("link");
  const std::string appAtPeer = invitation.at("contact");

  QObject* sheet = showSheet(QStringLiteral("useInviteLinkItem"));
  app.shot(QStringLiteral("use-invite"));
  app.paste(QStringLiteral("inviteLinkField"), QString::fromStdString(link));
  app.type(QStringLiteral("acceptLabelField"), QStringLiteral("Bo"));
  app.shot(QStringLiteral("link-pasted"));

  app.click(QStringLiteral("connectButton"));
  app.waitUntil([&] { return !selection().isEmpty(); }, "the chat is made");
  app.waitUntil([&] { return !sheet->property("visible").toBool(); }, "the sheet closes");
  app.shot(QStringLiteral("sheet-closed"));
  const QString id = selection();
  EXPECT_EQ(contact(id)->name(), "Bo");

  waitForPeer(appAtPeer, "connected");
  waitForState(id, Contact::State::connected);
}

TEST_F(InvitationWindow, APeersLinkGivenToASecondLaunchOpensTheAcceptSheetAndConnects) {
  const Json invitation = peer->ok({{"cmd", "invite"}, {"name", ""}});
  const QString link = QString::fromStdString(invitation.at("link").get<std::string>());
  const std::string appAtPeer = invitation.at("contact");

  // Settled: the store is on disk with nothing waiting to be written, so any change to the data
  // folder from here on would be the second launch's.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  app.waitUntil(
      [&] {
        const EncryptedStore* store = app.app().app().startup().store();
        return store && store->dirtyFiles().empty() && !filesBelow(data + "/Store").empty();
      },
      "the store was written");
  const auto before = filesBelow(data);
  app.shot(QStringLiteral("chats"));

  EXPECT_EQ(launchRuvo({link}).exitCode, 0);
  EXPECT_EQ(filesBelow(data), before) << "the second launch touched the data folder";

  app.waitForObject(QStringLiteral("connectButton"));
  EXPECT_EQ(app.text(QStringLiteral("inviteLinkField")), link);
  app.type(QStringLiteral("acceptLabelField"), QStringLiteral("Bo"));
  app.shot(QStringLiteral("link-handed-over"));

  app.click(QStringLiteral("connectButton"));
  // The main window selects the chat it made.
  const Router& router = app.app().app().router();
  app.waitUntil([&] { return router.selectedContact().has_value(); }, "the new chat is selected");
  const QString id = router.selectedContactText();
  app.waitUntil([&] { return app.find(QStringLiteral("newChatSheet")) == nullptr; },
                "the sheet closes");
  const auto made = contact(id);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), "Bo");
  app.shot(QStringLiteral("chat-made"));

  waitForPeer(appAtPeer, "connected");
  // Looked up afresh each time: the list may make its rows anew.
  const auto rowText = [&](const char* part) {
    const QObject* row = app.find("chatRow-" + id);
    const QObject* label = row ? row->findChild<QObject*>(QLatin1String(part)) : nullptr;
    return label ? label->property("text").toString() : QString();
  };
  app.waitUntil([&] { return rowText("chatRowStatus") == QStringLiteral("Connected"); },
                "the chat row shows the chat connected", kInvitationConnect);
  EXPECT_EQ(rowText("chatRowName"), QStringLiteral("Bo"));
  app.shot(QStringLiteral("connected"));
}

TEST_F(InvitationWindow, APeersInviteScannedFromAnImageConnectsAndTheMissingCameraIsSaid) {
  const Json invitation = peer->ok({{"cmd", "invite"}, {"name", ""}});
  const QString link = QString::fromStdString(invitation.at("link").get<std::string>());
  const std::string appAtPeer = invitation.at("contact");
  const QString png = dir.filePath("Bo's invite.png");
  saveQrCode(link, png);

  app.click(QStringLiteral("newChatButton"));
  app.click(QStringLiteral("useInviteLinkItem"));
  QPointer<QObject> sheet = app.waitForObject(QStringLiteral("newChatSheet"));
  app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the sheet opens");
  app.shot(QStringLiteral("use-invite"));

  app.click(QStringLiteral("scanQrCodeButton"));
  QPointer<QObject> scanner = app.waitForObject(QStringLiteral("qrScannerSheet"));
  app.waitUntil([&] { return scanner->property("opened").toBool(); }, "the scanner opens");
  app.waitForObject(QStringLiteral("cameraUnavailable"));
  EXPECT_EQ(app.text(QStringLiteral("cameraUnavailableText")),
            QrScannerModel::cameraUnavailableText());
  app.shot(QStringLiteral("no-camera"));

  // The user picks the image in the window's file panel: it opens with that file selected.
  scanImageFile(app, png);

  app.waitUntil([&] { return !scanner || !scanner->property("visible").toBool(); },
                "the scanner closes");
  app.waitUntil([&] { return app.text(QStringLiteral("inviteLinkField")) == link; },
                "the scanned link fills the field");
  app.shot(QStringLiteral("link-scanned"));

  app.type(QStringLiteral("acceptLabelField"), QStringLiteral("Bo"));
  app.click(QStringLiteral("connectButton"));
  app.waitUntil([&] { return !sheet || !sheet->property("opened").toBool(); }, "the sheet closes");
  std::shared_ptr<Contact> bo;
  app.waitUntil(
      [&] {
        for (const auto& contact : messenger()->context.fetch<Contact>()) {
          if (contact->name() == "Bo") bo = contact;
        }
        return bo != nullptr;
      },
      "the chat with Bo is made");
  const QString id = idText(bo->id());
  waitForState(id, Contact::State::connected);
  waitForPeer(appAtPeer, "connected");
  // The chat list redraws on a later turn.
  app.waitUntil(
      [&] {
        QObject* row = app.find("chatRow-" + id);
        return row && row->property("statusText").toString() != "Connecting…";
      },
      "the chat list shows Bo connected");
  app.shot(QStringLiteral("connected"));
}

}  // namespace
}  // namespace ruvo::test
