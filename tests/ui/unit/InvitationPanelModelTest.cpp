// The invitation panel in place of a chat: which view each state of the contact gives, that it
// follows the contact by itself, and what removing the invite does to the selection and the
// contact.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "messenger/MessengerTestSupport.hpp"
#include "model/Contact.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/InvitationPanelModel.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using PanelMode = InvitationPanelModel::Mode;

// Shows invitations in panels and checks the view each one gives, then how an open panel reacts
// when its contact expires, is renamed or is deleted. Changes reach a panel through the event
// loop, so the tests process events before reading it again. Removing an invite goes through the
// panel to both the contact and the shared router, and the selection clears even when the contact
// has to stay.
class InvitationPanel : public MessengerFixture {
 protected:
  std::shared_ptr<Contact> invite(const std::string& label) {
    return messenger->createInvitation(label, 3600);
  }
  // Takes a contact; shows it in a new panel, selected as the chat screen would have it.
  std::unique_ptr<InvitationPanelModel> panelFor(const std::shared_ptr<Contact>& contact) {
    router.setSelectedContact(contact->id());
    auto panel = std::make_unique<InvitationPanelModel>(messenger.get(), router);
    panel->setContactId(idText(contact->id()));
    return panel;
  }

  Router router;
};

TEST_F(InvitationPanel, EachStateOfTheContactGivesItsView) {
  auto waiting = invite("Ana");
  auto expired = invite("Bo");
  // Only the state is changed, so the expired view comes from the state and not from comparing
  // times.
  expired->setState(Contact::State::expired);
  auto unopenable = invite("Cy");
  // Three bytes that do not open as a link; the panel treats them like a link that is absent.
  unopenable->setSealedInvitationLink(Bytes{1, 2, 3});
  auto noLink = invite("Di");
  noLink->setSealedInvitationLink(std::nullopt);
  context().save();

  auto card = panelFor(waiting);
  EXPECT_EQ(card->mode(), PanelMode::Card);
  // If the waiting contact had no link, value() would throw and fail the test here.
  EXPECT_EQ(card->link().toStdString(), waiting->invitationLink().value());
  // The panel's time is read in whole seconds, so the cast drops any fraction from the contact's
  // time before comparing.
  EXPECT_EQ(card->expiresAt().toSecsSinceEpoch(),
            static_cast<qint64>(secondsSince1970(*waiting->inviteExpiresAt())));
  EXPECT_EQ(card->expiredDescription(), "");

  auto gone = panelFor(expired);
  EXPECT_EQ(gone->mode(), PanelMode::Expired);
  EXPECT_EQ(gone->expiredDescription(),
            "Nobody used this invite in time, and its keys have been destroyed. Create a new "
            "one to connect with Bo.");

  for (const auto& contact : {unopenable, noLink}) {
    auto panel = panelFor(contact);
    EXPECT_EQ(panel->mode(), PanelMode::Unavailable) << contact->name();
    EXPECT_EQ(panel->link(), "");
  }
  InvitationPanelModel unknown(messenger.get(), router);
  // A random id that belongs to no contact.
  unknown.setContactId(QUuid::createUuid().toString(QUuid::WithoutBraces));
  EXPECT_EQ(unknown.mode(), PanelMode::Unavailable);
}

TEST_F(InvitationPanel, FollowsTheContactWhenItsInvitationExpiresOrItIsDeleted) {
  auto contact = invite("Ana");
  auto panel = panelFor(contact);
  // Attached once the panel shows its contact, so only the changes that follow are counted.
  QSignalSpy changes(panel.get(), &InvitationPanelModel::changed);

  // Passing a time a day ahead puts the invitation past its expiry without any waiting.
  messenger->expireInvitations(now() + 24h);
  QCoreApplication::processEvents();
  EXPECT_EQ(panel->mode(), PanelMode::Expired);
  // One expiry gives one signal, even though both the view and its text change.
  EXPECT_EQ(changes.count(), 1);

  // A change not saved yet shows too.
  contact->setName("Ana Bell");
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel->expiredDescription().endsWith("connect with Ana Bell."))
      << panel->expiredDescription().toStdString();

  // The test still holds the object, so the panel has to learn of the removal from the context.
  context().remove(contact);
  context().save();
  QCoreApplication::processEvents();
  EXPECT_EQ(panel->mode(), PanelMode::Unavailable);
}

TEST_F(InvitationPanel, RemovingClearsTheSelectionAndDeletesTheInvitation) {
  for (const bool expire : {false, true}) {
    SCOPED_TRACE(expire ? "expired" : "waiting");
    auto contact = invite("Ana");
    // Done before the panel is made, so in this turn it opens on the expired view.
    if (expire) messenger->expireInvitations(now() + 24h);
    auto panel = panelFor(contact);
    // Copied because the next line gives up the test's hold on the contact, whose id is needed for
    // the lookup.
    const QUuid id = contact->id();
    contact.reset();

    panel->removeInvite();
    EXPECT_FALSE(router.selectedContact());
    // No events are run first, so the contact must be gone when removeInvite returns.
    EXPECT_EQ(context().fetchUnique<Contact>(id), nullptr);
  }
}

TEST_F(InvitationPanel, AContactThatBecameConnectingMeanwhileIsLeftButTheSelectionClears) {
  auto contact = invite("Ana");
  auto panel = panelFor(contact);
  // Changed behind the open panel, and no events are run before the removal, so what counts is the
  // contact's state at that moment and not the view shown earlier.
  contact->setState(Contact::State::connecting);
  context().save();

  panel->removeInvite();
  EXPECT_FALSE(router.selectedContact());
  // Looked up again because the pointer held here would stay valid even if the contact had been
  // deleted.
  ASSERT_NE(context().fetchUnique<Contact>(contact->id()), nullptr);
  EXPECT_EQ(contact->state(), Contact::State::connecting);
}

}  // namespace
}  // namespace ruvo::test
