// The new-group sheet: which contacts can be ticked, the limit of ten people, the name check,
// the members' order, and that a group whose invitation failed is made once and selected.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ui/groups/NewGroupSheetModel.hpp"
#include "ui/groups/PendingGroupErrors.hpp"
#include "ui/unit/GroupSheetTestSupport.hpp"

namespace ruvo::test {
namespace {

using Role = ContactChoiceModel::Role;

class NewGroupSheetModelTest : public GroupSheetTest {
 protected:
  // Made after the contacts, as the sheet is made when the user asks for it.
  NewGroupSheetModel& sheet() {
    if (!sheet_) {
      sheet_ = std::make_unique<NewGroupSheetModel>(messenger.get(), router);
      tester_ = std::make_unique<QAbstractItemModelTester>(
          sheet_->contacts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    return *sheet_;
  }
  void tick(const Contact& contact, bool ticked = true) {
    sheet().contacts()->setTicked(idText(contact.id()), ticked);
  }
  QStringList listed(int role) { return column(*sheet().contacts(), role); }

  void TearDown() override {
    tester_.reset();
    sheet_.reset();
    GroupSheetTest::TearDown();
  }

 private:
  std::unique_ptr<NewGroupSheetModel> sheet_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(NewGroupSheetModelTest, ListsConnectedContactsNewestFirstAndMarksThoseThatCannotJoin) {
  auto ana = person("Ana", 100);
  auto bo = person("Bo", 300, 1);  // too old a Ruvo for groups
  auto cy = person("Cy", 200);
  cy->setTheirRelays({});  // connected but nowhere to send
  for (const char* state : {"ended", "invited", "blocked", "connecting", "expired"}) {
    person(state, 400)->setStateRaw(state);
  }
  saveAndSettle();

  EXPECT_EQ(listed(Role::NameRole), (QStringList{"Bo", "Cy", "Ana"}));
  EXPECT_EQ(listed(Role::EligibleRole), (QStringList{"false", "false", "true"}));
  EXPECT_EQ(listed(Role::NoteRole),
            (QStringList{"Needs to update Ruvo", "Needs to update Ruvo", ""}));
  EXPECT_EQ(listed(Role::EnabledRole), (QStringList{"false", "false", "true"}));
  EXPECT_FALSE(sheet().showsEmptyText());

  tick(*bo);  // a disabled row keeps its box empty
  EXPECT_EQ(sheet().contacts()->chosenCount(), 0);
  tick(*ana);
  EXPECT_EQ(listed(Role::TickedRole), (QStringList{"false", "false", "true"}));
}

TEST_F(NewGroupSheetModelTest, WithoutConnectedContactsSaysSoAndCannotCreate) {
  person("Ana", 100)->setStateRaw("invited");
  saveAndSettle();
  sheet().setName("Friends");
  EXPECT_EQ(sheet().contacts()->count(), 0);
  EXPECT_TRUE(sheet().showsEmptyText());
  EXPECT_EQ(sheet().emptyText(), "Start a chat with someone first.");
  EXPECT_FALSE(sheet().canCreate());
}

TEST_F(NewGroupSheetModelTest, NineTickedLeaveOnlyTheTickedRowsEnabled) {
  std::vector<std::shared_ptr<Contact>> people;
  for (int i = 0; i < 10; ++i) people.push_back(person("P" + std::to_string(i), 100 - i));
  EXPECT_EQ(sheet().counterText(), "1 of 10 people");
  EXPECT_EQ(sheet().noteText(),
            "Add up to 9 people you already chat with. Each of them is asked first.");
  for (int i = 0; i < 9; ++i) tick(*people[static_cast<std::size_t>(i)]);

  EXPECT_EQ(sheet().counterText(), "10 of 10 people");
  QStringList enabled(9, "true");
  EXPECT_EQ(listed(Role::EnabledRole), enabled + QStringList{"false"});
  tick(*people[9]);
  EXPECT_EQ(sheet().contacts()->chosenCount(), 9);

  tick(*people[0], false);
  EXPECT_EQ(sheet().counterText(), "9 of 10 people");
  EXPECT_EQ(listed(Role::EnabledRole), QStringList(10, "true"));
}

// Only blanks (space separators) and tabs count as empty; line ends pass the sheet's check
// and are refused by the group's own.
TEST_F(NewGroupSheetModelTest, NameNeedsMoreThanBlanksAndTabs) {
  const std::vector<std::pair<QString, bool>> names = {
      {"", false},  {"   ", false}, {QString::fromUtf8("\t \u00A0\u2003\u3000"), false},
      {"\n", true}, {"\r\n", true}, {" a ", true},
  };
  person("Ana", 100);
  for (const auto& [name, content] : names) {
    EXPECT_EQ(NewGroupSheetModel::hasNameContent(name), content) << name.toStdString();
    sheet().setName(name);
    EXPECT_FALSE(sheet().canCreate()) << "nobody ticked yet";
  }
  tick(*messenger->context.fetch<Contact>().front());
  sheet().setName("\n");
  EXPECT_TRUE(sheet().canCreate());
}

// Failures before the group exists leave the sheet as it was, with the reason.
TEST_F(NewGroupSheetModelTest, RefusalsBeforeTheGroupExistsKeepTheSheetOpen) {
  struct Case {
    const char* what;
    QString name;
    std::function<void()> arrange;
    QString error;
  };
  auto ana = person("Ana", 100);
  const std::vector<Case> cases = {
      {"line ends only", "\n", [] {}, "Give the group a name."},
      {"no public relay", "Friends", [&] { rig.settings.setRelays({"wss://10.0.0.7"}); },
       QString::fromUtf8("Groups need at least one public relay. Add one in Settings \u25B8 "
                         "Relays.")},
  };
  for (const Case& c : cases) {
    c.arrange();
    NewGroupSheetModel model(messenger.get(), router);
    QSignalSpy closing(&model, &NewGroupSheetModel::closeRequested);
    model.contacts()->setTicked(idText(ana->id()), true);
    model.setName(c.name);
    model.create();
    EXPECT_EQ(model.error(), c.error) << c.what;
    EXPECT_EQ(closing.count(), 0) << c.what;
    EXPECT_EQ(model.name(), c.name) << c.what;
    EXPECT_EQ(model.contacts()->chosenCount(), 1) << c.what;
    EXPECT_EQ(groupCount(), 0u) << c.what;
  }
}

TEST_F(NewGroupSheetModelTest, MakesTheGroupWithMembersInListOrderAndSelectsIt) {
  auto ana = person("Ana", 100);
  auto bo = person("Bo", 300);
  auto cy = person("Cy", 200);
  QSignalSpy closing(&sheet(), &NewGroupSheetModel::closeRequested);
  QStringList order;
  QObject::connect(&router, &Router::selectedContactChanged, [&] { order << "selected"; });
  QObject::connect(&sheet(), &NewGroupSheetModel::closeRequested, [&] { order << "closed"; });
  tick(*ana);
  tick(*cy);
  tick(*bo);
  const QString longName = QString(70, 'x');
  sheet().setName(longName);
  sheet().create();

  ASSERT_EQ(groupCount(), 1u);
  auto group = messenger->context.fetch<ChatGroup>().front();
  EXPECT_EQ(order, (QStringList{"selected", "closed"}));
  EXPECT_EQ(router.selectedContact(), group->id());
  EXPECT_EQ(group->name(), std::string(64, 'x'));
  EXPECT_EQ(openGroupRoster(*group).invited, (std::vector<QUuid>{bo->id(), cy->id(), ana->id()}));
  EXPECT_TRUE(sheet().error().isEmpty());
  EXPECT_TRUE(PendingGroupErrors::shared().peek(group->id()).isEmpty());
}

// A contact ticked and then no longer connected is still handed over, and the group's check
// says why it can't come.
TEST_F(NewGroupSheetModelTest, ATickedContactThatLeftTheListIsStillRefused) {
  auto ana = person("Ana", 100);
  auto bo = person("Bo", 200);
  sheet().setName("Friends");
  tick(*ana);
  tick(*bo);
  setState(bo, "ended");
  EXPECT_EQ(listed(Role::NameRole), QStringList{"Ana"});
  EXPECT_EQ(sheet().counterText(), "3 of 10 people");

  sheet().create();
  EXPECT_EQ(sheet().error(), "You can only add people you have a working chat with.");
  EXPECT_EQ(groupCount(), 0u);
}

// Once the group is saved, a failed invitation must not leave the sheet open to make a second
// group: the sheet closes, the group is selected and its chat gets the error.
TEST_F(NewGroupSheetModelTest, AFailedInvitationMakesTheGroupOnceAndTellsItsChat) {
  auto ana = person("Ana", 100);
  auto cara = person("Cara", 200);
  breakRatchet(cara);
  QSignalSpy closing(&sheet(), &NewGroupSheetModel::closeRequested);
  sheet().setName("Friends");
  tick(*ana);
  tick(*cara);
  sheet().create();

  ASSERT_EQ(groupCount(), 1u);
  auto group = messenger->context.fetch<ChatGroup>().front();
  EXPECT_EQ(closing.count(), 1);
  EXPECT_EQ(router.selectedContact(), group->id());
  EXPECT_TRUE(sheet().error().isEmpty());
  EXPECT_FALSE(PendingGroupErrors::shared().take(idText(group->id())).isEmpty());
  EXPECT_TRUE(PendingGroupErrors::shared().take(idText(group->id())).isEmpty()) << "taken once";
}

}  // namespace
}  // namespace ruvo::test
