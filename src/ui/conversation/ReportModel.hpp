#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QFuture>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

#include <QCoroTask>

#include "protocol/Date.hpp"

namespace ruvo {

class ChatGroup;
class ChatMessage;
class Contact;
class DialogService;
class LocaleFormat;
class Messenger;
class ModelWatcher;
class SaveWatcher;

// The abuse report sheet: who is reported (a contact, or a member of a group), the messages they
// sent that the user may tick for quoting (the rows, oldest first), the note, "Also block" and
// the writing of the report as an e-mail draft in the user's mail app. The subject is looked up
// by id at every read and action; the rows follow messages that arrive, expire or are deleted.
// The sheet's state starts afresh each time it is made. Main thread only.
class ReportModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  // A contact's id as the router writes ids; or, for a member, the group's id, the member's id
  // and the member's name as the group screens know them.
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY subjectChanged)
  Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY subjectChanged)
  Q_PROPERTY(QString memberId READ memberId WRITE setMemberId NOTIFY subjectChanged)
  Q_PROPERTY(QString memberName READ memberName WRITE setMemberName NOTIFY subjectChanged)
  Q_PROPERTY(bool exists READ exists NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString explanation READ explanation CONSTANT)
  Q_PROPERTY(int count READ rowCount NOTIFY changed)
  Q_PROPERTY(QString noMessagesText READ noMessagesText NOTIFY changed)
  Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
  Q_PROPERTY(bool alsoBlock READ alsoBlock WRITE setAlsoBlock NOTIFY alsoBlockChanged)
  Q_PROPERTY(bool alreadyBlocked READ alreadyBlocked NOTIFY changed)
  Q_PROPERTY(QString alsoBlockText READ alsoBlockText NOTIFY changed)
  // The mail app is being asked: "Write Report Email…" waits.
  Q_PROPERTY(bool writing READ writing NOTIFY writingChanged)
  // The alert "No mail app found" is shown while true.
  Q_PROPERTY(bool couldNotOpenMail READ couldNotOpenMail NOTIFY couldNotOpenMailChanged)
  Q_PROPERTY(QString mailAlertTitle READ mailAlertTitle CONSTANT)
  Q_PROPERTY(QString mailAlertText READ mailAlertText CONSTANT)

 public:
  enum Role { IdRole = Qt::UserRole + 1, QuoteRole, DateTextRole, IncludedRole };
  Q_ENUM(Role)

  // Takes a link; hands it to the desktop's mail app. The future's text is empty when the app
  // was started, else why not.
  using Opener = std::function<QFuture<QString>(const QString& link)>;

  // Takes the messenger and the dialog service of the app's context and the desktop's opener.
  explicit ReportModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nobody to report), the opener and the service that tells a
  // failed opening once the sheet has gone (may be null: nobody tells it); dates in the process's
  // locale and zone.
  ReportModel(Messenger* messenger, Opener opener, DialogService* dialogs = nullptr,
              QObject* parent = nullptr);
  ~ReportModel() override;

  // The address reports go to, fixed when the app is built.
  static QString reportAddress();

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  const QString& groupId() const noexcept { return groupId_; }
  void setGroupId(const QString& id);
  const QString& memberId() const noexcept { return memberId_; }
  void setMemberId(const QString& id);
  const QString& memberName() const noexcept { return memberName_; }
  void setMemberName(const QString& name);

  bool exists() const noexcept { return shown_.exists; }
  QString title() const;
  static QString explanation();
  QString noMessagesText() const;
  const QString& note() const noexcept { return note_; }
  void setNote(const QString& note);
  bool alsoBlock() const noexcept { return alsoBlock_; }
  void setAlsoBlock(bool block);
  bool alreadyBlocked() const noexcept { return shown_.blocked; }
  QString alsoBlockText() const;
  bool writing() const noexcept { return writing_; }
  bool couldNotOpenMail() const noexcept { return couldNotOpenMail_; }
  static QString mailAlertTitle();
  static QString mailAlertText();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Takes a row's message id and whether it is ticked; the ticked ones are quoted.
  Q_INVOKABLE void setIncluded(const QString& messageId, bool included);
  // Takes nothing; writes the report from what the subject's messages are now, blocks the subject
  // when asked (before the mail app is asked, and kept when it fails), then opens the draft:
  // `finished` when the mail app took it, else the alert (the app's own when the sheet has gone
  // meanwhile).
  Q_INVOKABLE void writeReport();
  // Takes nothing; closes the alert, and with it the sheet.
  Q_INVOKABLE void dismissMailAlert();

 signals:
  void subjectChanged();
  void changed();
  void noteChanged();
  void alsoBlockChanged();
  void writingChanged();
  void couldNotOpenMailChanged();
  // The report is written, or the alert was closed: the sheet closes.
  void finished();

 private:
  struct Row {
    QUuid id;
    QString quote;
    Date date;
    bool operator==(const Row&) const = default;
  };
  struct Shown {
    bool exists = false;
    QString name;
    bool blocked = false;
    std::vector<Row> rows;
    bool operator==(const Shown&) const = default;
  };
  // The subject as it is now: who, with their messages; no contact and no group when gone.
  struct Subject {
    std::shared_ptr<Contact> contact;
    std::shared_ptr<ChatGroup> group;
    QUuid member;
    QString name;
    std::vector<std::shared_ptr<ChatMessage>> messages;
    bool blocked = false;
    explicit operator bool() const noexcept { return contact || group; }
  };

  Subject lookUp() const;
  void refresh();
  // Takes the sheet (it may go meanwhile), the service to tell a failure by when it has, and the
  // mail app's opening; ends the writing by the opening's outcome.
  static QCoro::Task<> awaitMailApp(QPointer<ReportModel> self, QPointer<DialogService> dialogs,
                                    QFuture<QString> opening);
  void setWriting(bool writing);
  void setCouldNotOpenMail(bool shown);

  QPointer<Messenger> messenger_;
  Opener opener_;
  QPointer<DialogService> dialogs_;
  std::unique_ptr<LocaleFormat> format_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  QString contactId_;
  QString groupId_;
  QString memberId_;
  QString memberName_;
  Shown shown_;
  QSet<QUuid> included_;
  QString note_;
  bool alsoBlock_ = true;
  bool writing_ = false;
  bool couldNotOpenMail_ = false;
};

}  // namespace ruvo
