#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <memory>
#include <string>

#include "groups/messenger/GroupMessengerSupport.hpp"
#include "model/SealedValues.hpp"
#include "protocol/Date.hpp"
#include "ui/common/Router.hpp"

namespace ruvo::test {

// The group sheets' models over a messenger whose contacts' other ends the test holds, with
// contacts made to order and groups as their creator's or a member's device keeps them.
class GroupSheetTest : public GroupMessengerTest {
 protected:
  // Takes a name, the last activity (seconds since 1970) and the feature level; returns a
  // connected contact that can be sent to, saved.
  std::shared_ptr<Contact> person(const std::string& name, double activity,
                                  std::int64_t level = 4) {
    auto made = contact(name, level);
    made->setLastActivity(dateFromSecondsSince1970(activity));
    messenger->context.save();
    return made;
  }
  // Takes a contact and a stored state word; sets it, saves and lets the models take the notice.
  void setState(const std::shared_ptr<Contact>& contact, const std::string& state) {
    contact->setStateRaw(state);
    saveAndSettle();
  }
  // Takes a contact; makes its ratchet unreadable, so that sealing for it fails.
  void breakRatchet(const std::shared_ptr<Contact>& contact) {
    contact->setSealedRatchet(Bytes(64, 7));
    messenger->context.save();
  }
  // Takes a group and contact ids; records them as invited and not yet answered, saved.
  void markInvited(const std::shared_ptr<ChatGroup>& group, const std::vector<QUuid>& ids) {
    GroupRoster roster = openGroupRoster(*group);
    roster.invited = ids;
    group->setSealedRoster(sealGroupRoster(roster));
    saveAndSettle();
  }
  void saveAndSettle() {
    messenger->context.save();
    pump();
  }
  std::size_t groupCount() { return messenger->context.fetchCount<ChatGroup>(); }

  // Takes a model and a role; returns that role of every row as text, in row order.
  static QStringList column(const QAbstractItemModel& model, int role) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
      values << model.data(model.index(row, 0), role).toString();
    }
    return values;
  }
  // Takes a model, an id role and a contact; returns that contact's row, or -1.
  static int rowOf(const QAbstractItemModel& model, int idRole, const Contact& contact) {
    const QStringList ids = column(model, idRole);
    return static_cast<int>(ids.indexOf(idText(contact.id())));
  }

  Router router;
};

}  // namespace ruvo::test
