// The new-chat sheet's decisions over a messenger on the test rig: what "Create Invite" makes,
// what "Connect" does with each kind of link and failure, the prefill and the scanned-code test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "messenger/MessengerTestSupport.hpp"
#include "model/Contact.hpp"
#include "protocol/Invitation.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/NewChatModel.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Mode = NewChatModel::Mode;

// Runs NewChatModel the way the sheet does: a test makes a model in one mode, fills in the label,
// lifetime or link, and calls create() or connectInvite(). Success is told by signals:
// contactCreated carries the new contact's id as text, which contact() looks up in the messenger's
// context, and closeRequested tells whether the sheet would close. Failure is told by error(),
// with no contact announced. Time stands still until a test advances rig.clock, so expiry dates
// can be compared exactly and links can be made to run out without waiting.
class NewChat : public MessengerFixture {
 protected:
  // Takes a lifetime; returns the link of an invitation someone else made now.
  std::string foreignLink(double lifetime = 3600) {
    // Built without the messenger, so no contact is stored for it and the link counts as a
    // stranger's. Going through messenger->createInvitation would make it this device's own, which
    // connecting refuses with another text.
    return Invitation::make({"wss://relay1.example"}, 4, lifetime, now()).first.link();
  }
  std::shared_ptr<Contact> contact(const QString& id) {
    return context().fetchUnique<Contact>(QUuid(id));
  }
  // A fresh model per call, so no error, link or created invitation carries over from one case to
  // the next.
  std::unique_ptr<NewChatModel> sheet(Mode mode) {
    auto model = std::make_unique<NewChatModel>(messenger.get());
    model->setMode(mode);
    return model;
  }
};

TEST_F(NewChat, CreateMakesAnInvitationWithTheLabelAsTypedAndTheChosenLifetime) {
  struct Case {
    const char* what;
    QString label;
    std::optional<double> lifetime;  // none: untouched
    std::string name;
    double seconds;
  };
  // The label is not trimmed: two blanks stay the contact's name, and an empty label alone becomes
  // "New contact". An untouched lifetime is a week, 7 × 86400 = 604800 seconds.
  const std::vector<Case> cases = {
      {"empty label, default lifetime", "", std::nullopt, "New contact", 604800},
      {"blanks kept", "  ", 3600, "  ", 3600},
      {"a name, one day", "Ana", 86400, "Ana", 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = sheet(Mode::Create);
    QSignalSpy created(model.get(), &NewChatModel::contactCreated);
    QSignalSpy closing(model.get(), &NewChatModel::closeRequested);
    model->setLabel(c.label);
    if (c.lifetime) model->setLifetime(*c.lifetime);
    model->create();

    // Must stop the test on failure, since the next line reads the first recorded signal.
    ASSERT_EQ(created.count(), 1);
    auto made = contact(created.at(0).at(0).toString());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), c.name);
    EXPECT_EQ(made->state(), Contact::State::invited);
    EXPECT_EQ(*made->inviteExpiresAt(), now() + std::chrono::duration<double>(c.seconds));
    // The card shows the invitation; the sheet stays open for it.
    EXPECT_TRUE(model->hasCreated());
    EXPECT_EQ(model->createdLink().toStdString(), made->invitationLink().value());
    // The model hands out a date and time, so the two are compared in whole seconds since 1970.
    EXPECT_EQ(model->createdExpiry().toSecsSinceEpoch(),
              static_cast<qint64>(secondsSince1970(*made->inviteExpiresAt())));
    EXPECT_EQ(model->error(), "");
    EXPECT_EQ(closing.count(), 0);
  }
}

TEST_F(NewChat, OnceTheInvitationIsUsedTheSheetSaysTheChatIsConnected) {
  auto model = sheet(Mode::Create);
  QSignalSpy created(model.get(), &NewChatModel::contactCreated);
  model->setLabel(QStringLiteral("Ana"));
  model->create();
  ASSERT_EQ(created.count(), 1);
  auto made = contact(created.at(0).at(0).toString());
  EXPECT_EQ(model->connectedText(), "");

  // Saves that leave it waiting change nothing.
  made->setName("Ana B.");
  context().save();
  // Gives a reaction that is queued on the event loop its chance to run; without this the next
  // check could pass merely because nothing had been delivered yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(model->connectedText(), "");

  made->setState(Contact::State::connected);
  context().save();
  // The spy is made after the save, so the change has to arrive through the event loop while
  // wait() runs it, for at most 30 seconds. A signal sent from inside save() would be missed here.
  QSignalSpy changed(model.get(), &NewChatModel::createdChanged);
  EXPECT_TRUE(changed.wait(30000));
  // The text uses the contact's name at this moment, the changed "Ana B.", and not the label typed
  // into the sheet.
  EXPECT_EQ(model->connectedText(), "Ana B. connected. You can close this and start chatting.");
  EXPECT_TRUE(model->hasCreated());
}

TEST_F(NewChat, TheLifetimeChoicesAreAnHourADayAndAWeek) {
  const QVariantList choices = NewChatModel::lifetimeChoices();
  ASSERT_EQ(choices.size(), 3);
  const std::vector<std::pair<double, QString>> expected = {
      {3600, "1 hour"}, {86400, "24 hours"}, {604800, "7 days"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const QVariantMap choice = choices.at(static_cast<qsizetype>(i)).toMap();
    EXPECT_EQ(choice.value("seconds").toDouble(), expected[i].first);
    EXPECT_EQ(choice.value("label").toString(), expected[i].second);
  }
  // A new model starts on the longest of the three choices, a week.
  EXPECT_EQ(NewChatModel(messenger.get()).lifetime(), 604800);
}

TEST_F(NewChat, ACreateThatFailsShowsTheErrorsOwnTextAndMakesNothing) {
  // Set before create() so that making the invitation itself fails; the model passes the error's
  // text on unchanged and no contact is left behind.
  locked = true;
  auto model = sheet(Mode::Create);
  QSignalSpy created(model.get(), &NewChatModel::contactCreated);
  model->create();
  EXPECT_EQ(model->error(), "Ruvo is locked.");
  EXPECT_FALSE(model->hasCreated());
  EXPECT_EQ(created.count(), 0);
  EXPECT_EQ(context().fetchCount<Contact>(), 0u);
}

TEST_F(NewChat, ConnectAcceptsTheLinkAsItStandsOrSaysWhyNot) {
  // Lives 60 seconds, so the two minutes added below end it. The other two links made before the
  // jump live an hour and are still valid afterwards, so they are refused for their own reasons
  // and not as expired.
  const std::string expiring = foreignLink(60);
  const std::string own = messenger->createInvitation("", 3600)->invitationLink().value();
  const std::string acceptedBefore = foreignLink();
  messenger->acceptInvitation(acceptedBefore, "");
  rig.clock.advance(2min);
  struct Case {
    const char* what;
    std::string link;
    QString error;  // empty: connects
  };
  // An empty error marks the one case that connects. It shows that blanks and line breaks around a
  // link are dropped, while characters stuck to its end make it invalid.
  const std::vector<Case> cases = {
      {"blanks only", "   ", NewChatModel::invalidLinkText()},
      {"not a link", "hello there", NewChatModel::invalidLinkText()},
      {"a cut-off link", foreignLink().substr(0, 200), NewChatModel::invalidLinkText()},
      // Read alike but for its last line, it would connect to nobody.
      {"a link with characters typed after it", foreignLink() + "Cy",
       NewChatModel::invalidLinkText()},
      {"expired", expiring, NewChatModel::expiredText()},
      {"this device's own open invitation", own,
       "This is your own invite link. Send it to the person you want to chat with."},
      {"a link accepted before", acceptedBefore, "You have already accepted this invite."},
      {"surrounding blanks and line breaks", " \n" + foreignLink() + "\n  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = sheet(Mode::Accept);
    QSignalSpy created(model.get(), &NewChatModel::contactCreated);
    QSignalSpy closing(model.get(), &NewChatModel::closeRequested);
    model->setLink(QString::fromStdString(c.link));
    model->setLabel("Bo");
    // Holds for the bad links too: the button asks just for some text, and the link is judged when
    // connectInvite() runs.
    EXPECT_TRUE(model->connectEnabled());
    model->connectInvite();
    EXPECT_EQ(model->error(), c.error);
    if (!c.error.isEmpty()) {
      // The sheet stays open with the link as it was.
      EXPECT_EQ(created.count(), 0);
      EXPECT_EQ(closing.count(), 0);
      EXPECT_EQ(model->link().toStdString(), c.link);
      continue;
    }
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(closing.count(), 1);
    auto made = contact(created.at(0).at(0).toString());
    ASSERT_NE(made, nullptr);
    // Accepting leaves the contact connecting, not connected: the other side has yet to answer. An
    // invitation made here starts as invited instead.
    EXPECT_EQ(made->state(), Contact::State::connecting);
    EXPECT_EQ(made->name(), "Bo");
  }
}

TEST_F(NewChat, ConnectIsEnabledByAnyCharacterBlanksToo) {
  // Enabling looks at the raw text, so a single blank is enough; connecting with blanks then gives
  // the invalid-link text.
  auto model = sheet(Mode::Accept);
  EXPECT_FALSE(model->connectEnabled());
  model->setLink(" ");
  EXPECT_TRUE(model->connectEnabled());
  model->setLink("");
  EXPECT_FALSE(model->connectEnabled());
}

TEST_F(NewChat, PrefillPutsTheHandedOverLinkIntoTheFieldOnlyInAcceptMode) {
  const QString link = "ruvo://invite#handed-over";
  auto accept = sheet(Mode::Accept);
  accept->setInitialLink(link);
  accept->prefill();
  EXPECT_EQ(accept->link(), link);

  // With no link handed over, prefill() leaves the field empty. In create mode, below, it ignores
  // a link that was handed over.
  auto empty = sheet(Mode::Accept);
  empty->prefill();
  EXPECT_EQ(empty->link(), "");

  auto create = sheet(Mode::Create);
  create->setInitialLink(link);
  create->prefill();
  EXPECT_EQ(create->link(), "");
}

TEST_F(NewChat, AScannedInviteFillsTheFieldVerbatimAndAnythingElseChangesNothing) {
  auto model = sheet(Mode::Accept);
  model->setLink("typed");
  EXPECT_FALSE(model->acceptScannedCode("https://example.com"));
  // Sharing the start of the app's own scheme is not enough: a verification code is no invitation.
  // A refused scan returns false and keeps what was typed.
  EXPECT_FALSE(model->acceptScannedCode("ruvo-verify:123456"));
  EXPECT_EQ(model->link(), "typed");

  // Expired invitations pass: connecting tells.
  const QString scanned = QString::fromStdString(foreignLink(60)) + "\n";
  // Two minutes outlast the 60 seconds the scanned invitation had.
  rig.clock.advance(2min);
  EXPECT_TRUE(model->acceptScannedCode(scanned));
  // The line break at the end is kept, as connecting drops it anyway. A scan fills the field and
  // does no more: there is no error and no contact yet.
  EXPECT_EQ(model->link(), scanned);
  EXPECT_EQ(model->error(), "");
  EXPECT_EQ(context().fetchCount<Contact>(), 0u);
}

}  // namespace
}  // namespace ruvo::test
