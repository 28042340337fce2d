#pragma once

#include <functional>
#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>

#include "messenger/Messenger.hpp"
#include "model/FileAttachment.hpp"
#include "ui/common/DialogService.hpp"

namespace ruvo {

class ChatMessage;
class ModelWatcher;
class SaveWatcher;

// The file bubble of one file message: its name, type icon, status line and progress, the one
// action that fits its state, the thumbnail of an image, and opening or saving a decrypted copy.
// Opening shows images and plain text in the app's own preview; any other type goes to the
// desktop's default program, which works outside the app's route: while that route is not direct,
// only after the user agreed. The message is looked up by id at every read and action ("gone" is
// a state); the bubble follows changes of the message and of the transfers. Decrypting and
// decoding run on workers. Main thread only.
class FileBubbleModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The chat the message must belong to (empty: any chat, as in a group) and the message.
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY idsChanged)
  Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY idsChanged)
  Q_PROPERTY(bool exists READ exists NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  // A freedesktop icon name for the file's type.
  Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
  Q_PROPERTY(bool outgoing READ outgoing NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  // The running transfer's fraction, 0 to 1, while `showsProgress`.
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(Action action READ action NOTIFY changed)
  Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
  // Open and Save As… are offered (the context menu has items) exactly when this holds.
  Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
  // Why, under the problem, where the system said (a save's "Permission denied."); else empty.
  Q_PROPERTY(QString problemReason READ problemReason NOTIFY problemChanged)
  Q_PROPERTY(bool hasThumbnail READ hasThumbnail NOTIFY thumbnailChanged)
  Q_PROPERTY(QImage thumbnail READ thumbnail NOTIFY thumbnailChanged)
  // True while a thumbnail is being made.
  Q_PROPERTY(bool thumbnailPending READ thumbnailPending NOTIFY thumbnailChanged)
  // True while a copy is decrypted for opening or saving.
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // The in-app preview: what it shows, the local image's URL or the text.
  Q_PROPERTY(Preview preview READ preview NOTIFY previewChanged)
  Q_PROPERTY(QUrl previewImage READ previewImage NOTIFY previewChanged)
  Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Action { None, Download, Retry, Open };
  Q_ENUM(Action)
  enum class Preview { None, Image, Text };
  Q_ENUM(Preview)

  // Plain text is previewed up to this many bytes.
  static constexpr std::int64_t previewTextLimit = 1'048'576;

  // Takes the path of a local file; hands it to the desktop's program for its type. Returns an
  // empty text, or why no program could be started.
  using Opener = std::function<std::string(const std::string& localPath)>;

  // Takes the messenger and the dialog service of the app's context.
  explicit FileBubbleModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show), the dialog service and the opener of
  // other programs (the services outlive the bubble).
  FileBubbleModel(Messenger* messenger, DialogService& dialogs, Opener opener,
                  QObject* parent = nullptr);
  ~FileBubbleModel() override;

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  const QString& messageId() const noexcept { return messageId_; }
  void setMessageId(const QString& id);
  bool exists() const noexcept { return shown_.exists; }
  const QString& name() const noexcept { return shown_.name; }
  const QString& iconName() const noexcept { return shown_.iconName; }
  bool outgoing() const noexcept { return shown_.outgoing; }
  const QString& statusLine() const noexcept { return shown_.statusLine; }
  bool showsProgress() const noexcept { return shown_.progress.has_value(); }
  double progress() const noexcept { return shown_.progress.value_or(0); }
  Action action() const noexcept { return shown_.action; }
  QString actionText() const;
  bool canOpen() const noexcept { return shown_.canOpen; }
  const QString& problem() const noexcept { return problem_; }
  const QString& problemReason() const noexcept { return problemReason_; }
  bool hasThumbnail() const noexcept { return !thumbnail_.isNull(); }
  const QImage& thumbnail() const noexcept { return thumbnail_; }
  bool thumbnailPending() const noexcept { return thumbnailRun_ != thumbnailDone_; }
  bool busy() const noexcept { return busy_ > 0; }
  Preview preview() const noexcept { return preview_; }
  const QUrl& previewImage() const noexcept { return previewImage_; }
  const QString& previewText() const noexcept { return previewText_; }

  // Takes nothing; does what the action button says: Download, Retry (a failed upload is sent
  // again, a failed download fetched again) or Open.
  Q_INVOKABLE void performAction();
  // Takes nothing; decrypts a private copy and previews it, or hands it to the default program
  // (asking first while the route is not direct). Nothing unless `canOpen`.
  Q_INVOKABLE void open();
  // Takes nothing; asks where to save a decrypted copy, then saves it there.
  Q_INVOKABLE void saveAs();
  // Takes a local path; writes the decrypted file there atomically, on a worker. Nothing unless
  // `canOpen`.
  Q_INVOKABLE void saveTo(const QString& path);
  // Takes nothing; ends the in-app preview.
  Q_INVOKABLE void closePreview();

 signals:
  void idsChanged();
  void changed();
  void problemChanged();
  void thumbnailChanged();
  void busyChanged();
  void previewChanged();

 private:
  struct Shown {
    bool exists = false;
    QString name;
    QString iconName;
    bool outgoing = false;
    QString statusLine;
    std::optional<double> progress;
    Action action = Action::None;
    bool canOpen = false;
    std::optional<std::string> fileState;  // restarts the thumbnail when it changes
    bool operator==(const Shown&) const = default;
  };

  std::shared_ptr<ChatMessage> lookUp() const;
  void refresh();
  void loadThumbnail(const ChatMessage& message);
  // Takes the file's type, name and the private copy's path (and its text, for plain text);
  // previews it or hands it on.
  void show(const std::string& type, const QString& name, const QString& path,
            const std::optional<QString>& text);
  void openElsewhere(const QString& name, const QString& path);
  void setProblem(const QString& text, const QString& reason = {});
  void setBusy(bool busy);

  QPointer<Messenger> messenger_;
  DialogService* dialogs_;
  Opener opener_;
  QString contactId_;
  QString messageId_;
  Shown shown_;
  QString problem_;
  QString problemReason_;
  QImage thumbnail_;
  std::uint64_t thumbnailRun_ = 0;
  std::uint64_t thumbnailDone_ = 0;
  int busy_ = 0;
  Preview preview_ = Preview::None;
  QUrl previewImage_;
  QString previewText_;
  std::unique_ptr<ModelWatcher> watcher_;
  std::unique_ptr<SaveWatcher> saves_;
};

}  // namespace ruvo
