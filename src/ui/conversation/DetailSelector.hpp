#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace ruvo {

class Messenger;
class ModelWatcher;
class Router;
class SaveWatcher;

// What the main window's detail column shows for the selection in the router: the contact with
// that id, else the group with it (declined ones too: the list hides them, a selection still
// finds them), else the "Select a chat" placeholder, also when the selected chat was deleted and
// the selection still names it. Follows the selection, the context's saves and the shown chat's
// name and state. Main thread only.
class DetailSelector : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Kind kind READ kind NOTIFY changed)
  // The shown chat's id (as the router writes ids); empty for the placeholder.
  Q_PROPERTY(QString chatId READ chatId NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  // The main window's title while the chats are shown: the chat's name on one line, or the app's
  // name for the placeholder.
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
  // A contact whose invitation is open or expired: its panel stands in for the conversation.
  Q_PROPERTY(bool showsInvitationPanel READ showsInvitationPanel NOTIFY changed)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Kind { Placeholder, Contact, Group };
  Q_ENUM(Kind)

  // Takes the messenger and router of the app's context.
  explicit DetailSelector(QObject* parent = nullptr);
  DetailSelector(Messenger* messenger, Router& router, QObject* parent = nullptr);
  ~DetailSelector() override;

  Kind kind() const noexcept { return kind_; }
  QString chatId() const;
  const QString& name() const noexcept { return name_; }
  QString windowTitle() const;
  // Takes a name; returns it on one line, as a title bar shows it: every line break (CR LF as one,
  // CR, LF, VT, FF, NEL, U+2028, U+2029) becomes a space.
  static QString oneLine(const QString& name);
  bool showsInvitationPanel() const noexcept { return showsInvitationPanel_; }

 signals:
  void changed();

 private:
  void resolve();

  QPointer<Messenger> messenger_;
  QPointer<Router> router_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  Kind kind_ = Kind::Placeholder;
  QUuid id_;
  QString name_;
  bool showsInvitationPanel_ = false;
};

}  // namespace ruvo
