/*
 * Keeps a tickable contact list in step with the store. The rows are a cached copy, while the
 * ticks live apart from them as ids in `chosen_`, so they survive a rebuild of the rows unless
 * vanished ticks are to be dropped. A save that names a contact or a chat group leads to
 * `reload()`, which weighs the fresh rows against the shown ones and signals either changed data
 * or a reset. `isEnabled()` rules both what the view shows as tickable and what `setTicked()`
 * accepts. `chosenListed()` bypasses the cached rows and filters a new read of the store by the
 * ticks.
 */
#include "ui/groups/ContactChoiceModel.hpp"

#include <algorithm>

#include "groups/GroupLookups.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/GroupRoster.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

namespace {

constexpr const char* connectedState = "connected";
// Group invitations need this feature level of the contact's Ruvo.
constexpr std::int64_t groupFeatureLevel = 2;

// Groups count as well as contacts, since a group's roster decides who is left out of the list. A
// notice that names only other entities causes no reload.
bool touchesChoice(const DidSave& notice) {
  const auto relevant = [](const PersistentIdentifier& id) {
    return id.entity == Entity::contact || id.entity == Entity::chatGroup;
  };
  return std::any_of(notice.inserted.begin(), notice.inserted.end(), relevant) ||
         std::any_of(notice.updated.begin(), notice.updated.end(), relevant) ||
         std::any_of(notice.deleted.begin(), notice.deleted.end(), relevant);
}

}  // namespace

std::vector<std::shared_ptr<Contact>> ContactChoiceModel::contactsByActivity(
    ModelContext& context) {
  auto contacts = context.fetch<Contact>();
  // The comparison is strict, as a sort needs. Of activities 5, 9, 5 the 9 comes first and the two
  // 5s stay in fetch order.
  std::stable_sort(contacts.begin(), contacts.end(), [](const auto& a, const auto& b) {
    return a->lastActivity() > b->lastActivity();
  });
  return contacts;
}

bool ContactChoiceModel::isEligible(const Contact& contact) {
  return contact.canSend() && contact.theirFeatureLevel() >= groupFeatureLevel;
}

ContactChoiceModel::ContactChoiceModel(Messenger* messenger, std::optional<QUuid> group,
                                       int maxChosen, bool dropsVanishedTicks, QObject* parent)
    : QAbstractListModel(parent),
      messenger_(messenger),
      group_(group),
      maxChosen_(maxChosen),
      dropsVanishedTicks_(dropsVanishedTicks) {
  // Without a messenger there is no watcher and no row; later calls still work because
  // `listedContacts()` tests the pointer again.
  if (!messenger_) return;
  saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                         [this](const DidSave& notice) {
                                           if (touchesChoice(notice)) reload();
                                         });
  // Set without model signals, as no view can be attached during construction.
  rows_ = listed();
}

ContactChoiceModel::~ContactChoiceModel() = default;

std::vector<std::shared_ptr<Contact>> ContactChoiceModel::listedContacts() const {
  std::vector<std::shared_ptr<Contact>> contacts;
  if (!messenger_) return contacts;
  GroupRoster roster;
  // With no group set, the roster stays empty and the two roster checks below let everyone
  // through.
  if (group_) {
    // A group that is gone leaves nobody to invite.
    const auto group = groupWithID(messenger_->context, *group_);
    if (!group) return contacts;
    roster = openGroupRoster(*group);
  }
  for (auto& contact : contactsByActivity(messenger_->context)) {
    if (contact->stateRaw() != connectedState) continue;
    const QUuid id = contact->id();
    if (std::find(roster.invited.begin(), roster.invited.end(), id) != roster.invited.end()) {
      continue;
    }
    if (std::any_of(roster.contacts.begin(), roster.contacts.end(),
                    [&](const auto& entry) { return entry.second == id; })) {
      continue;
    }
    // Moving out is fine here: the loop runs over a temporary vector and visits each element once.
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

std::vector<ContactChoiceModel::Row> ContactChoiceModel::listed() const {
  std::vector<Row> rows;
  for (const auto& contact : listedContacts()) {
    // Name and eligibility are copied, so `data()` never reads the store and a row stays as it was
    // until the next `reload()`.
    rows.push_back({contact->id(), QString::fromStdString(contact->name()), isEligible(*contact)});
  }
  return rows;
}

void ContactChoiceModel::reload() {
  std::vector<Row> fresh = listed();
  // A reset makes views rebuild, so it is kept for a change in the ids or their order. A, B
  // becoming B, A resets; a new name for A only sends `dataChanged`.
  const bool sameIds = std::equal(fresh.begin(), fresh.end(), rows_.begin(), rows_.end(),
                                  [](const Row& a, const Row& b) { return a.id == b.id; });
  if (sameIds) {
    rows_ = std::move(fresh);
    if (!rows_.empty()) emit dataChanged(index(0), index(count() - 1));
  } else {
    const int before = count();
    beginResetModel();
    rows_ = std::move(fresh);
    endResetModel();
    // One contact replaced by another resets the model but leaves the count alone, so a listener
    // that cares about that must watch `modelReset` too.
    if (count() != before) emit countChanged();
  }
  // Ticks that are kept go on counting toward `maxChosen_` while their contact is unlisted.
  if (!dropsVanishedTicks_) return;
  // Must follow the replacement of `rows_`, which it compares against. With ticks C, A, B and rows
  // A, C left, `chosen_` becomes C, A, still in the order of ticking.
  const auto vanished = std::remove_if(chosen_.begin(), chosen_.end(), [this](const QUuid& id) {
    return std::none_of(rows_.begin(), rows_.end(), [&](const Row& row) { return row.id == id; });
  });
  if (vanished == chosen_.end()) return;
  chosen_.erase(vanished, chosen_.end());
  choiceChanged();
}

// The switch itself clears no tick; whether ticks outside the new list go is settled by
// `dropsVanishedTicks_` in `reload()`.
void ContactChoiceModel::setGroup(std::optional<QUuid> group) {
  if (group_ == group) return;
  group_ = group;
  reload();
}

// A lower limit unticks nobody. With three ticked and a limit of 2, the three stay ticked, and the
// unticked rows are enabled again only once the count is down to 1.
void ContactChoiceModel::setMaxChosen(int maxChosen) {
  if (maxChosen_ == maxChosen) return;
  maxChosen_ = maxChosen;
  if (!rows_.empty()) emit dataChanged(index(0), index(count() - 1), {EnabledRole});
}

int ContactChoiceModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : count();
}

bool ContactChoiceModel::isChosen(const QUuid& id) const {
  return std::find(chosen_.begin(), chosen_.end(), id) != chosen_.end();
}

bool ContactChoiceModel::isEnabled(const Row& row) const {
  if (!row.eligible) return false;
  // With a limit of 0 no unticked row is enabled.
  return isChosen(row.id) || chosenCount() < maxChosen_;
}

QVariant ContactChoiceModel::data(const QModelIndex& index, int role) const {
  // Turns away invalid indexes, those of another model and rows past the end, because the vector
  // access below does no check of its own.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole:
      // The form handed to the view comes back through `setTicked()`, which parses it to a
      // `QUuid`, so letter case plays no part in the match.
      return row.id.toString(QUuid::WithoutBraces).toUpper();
    case NameRole:
    case Qt::DisplayRole:
      return row.name;
    case EligibleRole:
      return row.eligible;
    case NoteRole:
      return row.eligible ? QString() : tr("Needs to update Ruvo");
    case TickedRole:
      return isChosen(row.id);
    case EnabledRole:
      return isEnabled(row);
    default:
      return {};
  }
}

QHash<int, QByteArray> ContactChoiceModel::roleNames() const {
  return {{IdRole, "id"},     {NameRole, "name"},     {EligibleRole, "eligible"},
          {NoteRole, "note"}, {TickedRole, "ticked"}, {EnabledRole, "enabled"}};
}

void ContactChoiceModel::setTicked(const QString& id, bool ticked) {
  const QUuid parsed = QUuid::fromString(id);
  const auto row =
      std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == parsed; });
  // Unknown ids, disabled rows and repeated requests end here without a signal. So an id enters
  // `chosen_` only once and only below the limit, and the erase below can rely on finding it.
  if (row == rows_.end() || !isEnabled(*row) || isChosen(parsed) == ticked) return;
  if (ticked) {
    chosen_.push_back(parsed);
  } else {
    chosen_.erase(std::find(chosen_.begin(), chosen_.end(), parsed));
  }
  choiceChanged();
}

void ContactChoiceModel::choiceChanged() {
  // Every row's enabled flag follows how many are ticked.
  if (!rows_.empty()) emit dataChanged(index(0), index(count() - 1), {TickedRole, EnabledRole});
  emit chosenChanged();
}

// The result can be shorter than `chosenCount()`, even empty, when a ticked contact has gone and
// no reload has followed yet.
std::vector<std::shared_ptr<Contact>> ContactChoiceModel::chosenListed() const {
  std::vector<std::shared_ptr<Contact>> contacts = listedContacts();
  contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                [this](const auto& contact) { return !isChosen(contact->id()); }),
                 contacts.end());
  return contacts;
}

}  // namespace ruvo
