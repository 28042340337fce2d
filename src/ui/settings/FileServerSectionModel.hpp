#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace ruvo {

class Messenger;

// The file-server section of the relay tab: the server being typed and whether it may be added,
// removing a server, the footer, and up to which size incoming files download without asking.
// Changes go straight to the settings (no message goes to contacts). Main thread only.
class FileServerSectionModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString newServer READ newServer WRITE setNewServer NOTIFY newServerChanged)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY newServerChanged)
  // The picker's entries: the four choices, and after them "Up to N MB" while the stored size is
  // none of theirs.
  Q_PROPERTY(QStringList downloadChoices READ downloadChoices NOTIFY downloadChanged)
  Q_PROPERTY(int downloadIndex READ downloadIndex WRITE setDownloadIndex NOTIFY downloadChanged)
  Q_PROPERTY(QString footerText READ footerText CONSTANT)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)

 public:
  // The sizes, in MB, of the picker's four choices, in its order.
  static constexpr std::array<std::int64_t, 4> choiceSizes{0, 5, 10, 25};
  // How many servers a file is uploaded to.
  static constexpr int uploadCopies = 2;

  // Takes the messenger of the app's context.
  explicit FileServerSectionModel(QObject* parent = nullptr);
  // Takes the messenger (none: nothing to change), which must outlive the model.
  explicit FileServerSectionModel(Messenger* messenger, QObject* parent = nullptr);

  const QString& newServer() const noexcept { return newServer_; }
  void setNewServer(const QString& text);
  // A valid file-server address once trimmed.
  bool addEnabled() const;
  QStringList downloadChoices() const;
  int downloadIndex() const;
  // Takes an index of the four choices; stores its size. Any other index changes nothing.
  void setDownloadIndex(int index);
  static QString footerText();
  static QString placeholder();

  // Takes nothing; adds the typed server (trimmed) at the end of the list and empties the field.
  // An invalid address or one already listed changes nothing, the text stays.
  Q_INVOKABLE void addServer();
  // Takes a URL; stores the list without every entry equal to it.
  Q_INVOKABLE void removeServer(const QString& url);

 signals:
  void newServerChanged();
  void downloadChanged();

 private:
  QPointer<Messenger> messenger_;
  QString newServer_;
};

}  // namespace ruvo
