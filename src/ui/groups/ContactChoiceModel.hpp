#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace ruvo {

class Contact;
class Messenger;
class ModelContext;
class SaveWatcher;

// The contacts a group sheet lets the user tick: every connected contact, newest activity first
// (for a group: only those neither invited to it nor in it yet). A contact that can't be sent to
// or whose Ruvo is too old for groups is listed but can't be ticked; once `maxChosen` are
// ticked, only ticked rows stay enabled, so they can be unticked. The list follows the store's
// saves while the sheet is open. Main thread only.
class ContactChoiceModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("A group sheet's model makes its contact list.")
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(int chosenCount READ chosenCount NOTIFY chosenChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    NameRole,
    EligibleRole,
    NoteRole,  // "Needs to update Ruvo" under a contact that can't be ticked; else empty
    TickedRole,
    EnabledRole,
  };
  Q_ENUM(Role)

  // The contacts of a context, newest activity first; equal dates keep the order they were made.
  static std::vector<std::shared_ptr<Contact>> contactsByActivity(ModelContext& context);
  // Takes a contact; returns true when it may be invited into a group (it can be sent to and its
  // Ruvo knows groups).
  static bool isEligible(const Contact& contact);

  // Takes the messenger (may be null: an empty list), the group whose invitees and members are
  // left out (none: every connected contact) and how many may be ticked; whether ticks of
  // contacts that leave the list are dropped (else they are kept, unseen).
  ContactChoiceModel(Messenger* messenger, std::optional<QUuid> group, int maxChosen,
                     bool dropsVanishedTicks, QObject* parent = nullptr);
  ~ContactChoiceModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  int chosenCount() const { return static_cast<int>(chosen_.size()); }

  // Takes the group (none: every connected contact) or the limit; lists anew.
  void setGroup(std::optional<QUuid> group);
  void setMaxChosen(int maxChosen);

  // Takes a listed contact's id and whether it is ticked; an enabled row changes, others stay.
  Q_INVOKABLE void setTicked(const QString& id, bool ticked);
  // The ticked ids, in the order they were ticked.
  const std::vector<QUuid>& chosen() const noexcept { return chosen_; }
  // Takes nothing; returns the contacts the list holds now that are ticked, in list order (read
  // from the store at the call: a contact gone since the last notice is left out).
  std::vector<std::shared_ptr<Contact>> chosenListed() const;
  // Takes nothing; lists anew from the store now (the saves' notices come on a later turn).
  void reload();

 signals:
  void countChanged();
  void chosenChanged();

 private:
  struct Row {
    QUuid id;
    QString name;
    bool eligible = false;
  };

  // Takes nothing; returns the contacts to list now, in order.
  std::vector<std::shared_ptr<Contact>> listedContacts() const;
  std::vector<Row> listed() const;
  bool isChosen(const QUuid& id) const;
  bool isEnabled(const Row& row) const;
  void choiceChanged();

  QPointer<Messenger> messenger_;
  std::optional<QUuid> group_;
  int maxChosen_;
  bool dropsVanishedTicks_;
  std::vector<Row> rows_;
  std::vector<QUuid> chosen_;
  std::unique_ptr<SaveWatcher> saves_;
};

}  // namespace ruvo
