#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <array>
#include <memory>
#include <optional>

#include "messenger/Messenger.hpp"
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

// The new-chat sheet: in create mode it makes a one-time invitation and then shows its card; in
// accept mode it takes someone else's invite link (typed, pasted, handed over by the desktop or
// scanned) and connects. The new contact is announced once through `created`; the sheet closes
// when `closeRequested` comes. State starts empty each time the sheet is made. Main thread only.
class NewChatModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
  // The link an accept mode carries, put into the field by `prefill`.
  Q_PROPERTY(QString initialLink READ initialLink WRITE setInitialLink NOTIFY initialLinkChanged)
  Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
  Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged)
  Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY linkChanged)
  // Seconds a new invitation works; one of `lifetimes`.
  Q_PROPERTY(double lifetime READ lifetime WRITE setLifetime NOTIFY lifetimeChanged)
  // The lifetime choices in order, each {seconds, label}.
  Q_PROPERTY(QVariantList lifetimes READ lifetimeChoices CONSTANT)
  // The invitation just made, shown on its card; `created` says whether there is one.
  Q_PROPERTY(bool created READ hasCreated NOTIFY createdChanged)
  Q_PROPERTY(QString createdLink READ createdLink NOTIFY createdChanged)
  Q_PROPERTY(QDateTime createdExpiry READ createdExpiry NOTIFY createdChanged)
  // Empty while the invitation just made waits; once someone used it and the chat is connected,
  // says so, and the used invitation is no longer shown.
  Q_PROPERTY(QString connectedText READ connectedText NOTIFY createdChanged)
  // The last failure's text, shown as given; empty for none.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Mode { Create, Accept };
  Q_ENUM(Mode)

  struct Lifetime {
    double seconds;
    const char* label;
  };
  static constexpr std::array<Lifetime, 3> lifetimes{{
      {3600, QT_TRANSLATE_NOOP("NewChatModel", "1 hour")},
      {86400, QT_TRANSLATE_NOOP("NewChatModel", "24 hours")},
      {604800, QT_TRANSLATE_NOOP("NewChatModel", "7 days")},
  }};

  // Takes the messenger of the app's context.
  explicit NewChatModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: the actions do nothing), which outlives the sheet.
  explicit NewChatModel(Messenger* messenger, QObject* parent = nullptr);

  Mode mode() const noexcept { return mode_; }
  void setMode(Mode mode);
  const QString& initialLink() const noexcept { return initialLink_; }
  void setInitialLink(const QString& link);
  const QString& label() const noexcept { return label_; }
  void setLabel(const QString& label);
  const QString& link() const noexcept { return link_; }
  void setLink(const QString& link);
  // Any character counts, blanks too.
  bool connectEnabled() const noexcept { return !link_.isEmpty(); }
  double lifetime() const noexcept { return lifetime_; }
  void setLifetime(double seconds);
  static QVariantList lifetimeChoices();
  bool hasCreated() const noexcept { return createdLink_.has_value(); }
  QString createdLink() const { return createdLink_.value_or(QString()); }
  const QDateTime& createdExpiry() const noexcept { return createdExpiry_; }
  const QString& connectedText() const noexcept { return connectedText_; }
  const QString& error() const noexcept { return error_; }

  // Takes nothing; when the sheet appears in accept mode with a link, puts it into the field.
  Q_INVOKABLE void prefill();
  // Takes nothing; makes an invitation with the label as typed and the chosen lifetime, shows it
  // and announces the contact; a failure shows the error's own text.
  Q_INVOKABLE void create();
  // Takes nothing; accepts the link as it stands with the label as typed, announces the contact
  // and asks to close; a failure shows its text and the sheet stays.
  Q_INVOKABLE void connectInvite();
  // Takes a text a QR code held; returns true and puts it into the link field unchanged when it
  // is an invite link (expired ones too), false and changes nothing otherwise.
  Q_INVOKABLE bool acceptScannedCode(const QString& text);

  // The failure texts of connecting.
  static QString invalidLinkText();
  static QString expiredText();

 signals:
  void modeChanged();
  void initialLinkChanged();
  void labelChanged();
  void linkChanged();
  void lifetimeChanged();
  void createdChanged();
  void errorChanged();
  // Takes the new contact's id (upper case, no braces); sent once per new contact.
  void contactCreated(const QString& contactId);
  void closeRequested();

 private:
  void setError(const QString& error);
  // Looks the invitation just made up again: says so once its chat is connected.
  void followCreated();

  QPointer<Messenger> messenger_;
  Mode mode_ = Mode::Create;
  QString initialLink_;
  QString label_;
  QString link_;
  double lifetime_ = lifetimes.back().seconds;
  std::optional<QString> createdLink_;
  QDateTime createdExpiry_;
  QUuid createdId_;
  QString connectedText_;
  std::unique_ptr<SaveWatcher> createdWatcher_;
  QString error_;
};

}  // namespace ruvo
