#include "platform/system/SingleInstance.hpp"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantList>

#include "platform/PrivateFolder.hpp"

namespace ruvo::platform {

namespace {

constexpr const char* applicationInterface = "org.freedesktop.Application";
// A running app answers at once; longer means it hangs, and the launch reports failure.
constexpr int forwardTimeoutMs = 2000;

// Takes the bus and the link; asks the running app to open the link, or to show itself when there
// is none. Returns whether it answered.
bool forward(QDBusConnection& bus, const QString& link) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(SingleInstance::busName), QString::fromLatin1(SingleInstance::objectPath),
      QString::fromLatin1(applicationInterface),
      link.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
  if (link.isEmpty()) {
    call << QVariantMap();
  } else {
    call << QStringList{link} << QVariantMap();
  }
  const QDBusMessage reply = bus.call(call, QDBus::Block, forwardTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

// The freedesktop Application interface of the running app: Open hands over links, Activate
// raises the window; actions are not offered.
class ApplicationAdaptor final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(SingleInstance* owner) : QObject(owner), owner_(owner) {}

 public slots:
  void Activate(const QVariantMap&) { emit owner_->activationRequested(); }
  void Open(const QStringList& uris, const QVariantMap&) {
    for (const QString& uri : uris) emit owner_->linkReceived(uri);
    emit owner_->activationRequested();
  }
  void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

 private:
  SingleInstance* owner_;
};

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& dataFolder,
                                            const QString& link, QDBusConnection bus) {
  Claim result;
  std::optional<DataFolderLock> lock;
  try {
    makePrivateFolder(dataFolder);
    lock = DataFolderLock::acquire(dataFolder);
  } catch (const std::exception&) {
    return result;
  }
  if (!lock) {
    result.outcome = bus.isConnected() && forward(bus, link) ? Outcome::forwarded : Outcome::refused;
    return result;
  }
  result.outcome = Outcome::primary;
  result.instance.reset(new SingleInstance(std::move(*lock), bus));
  result.instance->serve();
  return result;
}

SingleInstance::SingleInstance(DataFolderLock lock, QDBusConnection bus)
    : lock_(std::move(lock)), bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
  if (!serving_) return;
  bus_.unregisterObject(QString::fromLatin1(objectPath));
  bus_.unregisterService(QString::fromLatin1(busName));
}

void SingleInstance::serve() {
  if (!bus_.isConnected()) return;
  auto* adaptor = new ApplicationAdaptor(this);
  if (!bus_.registerObject(QString::fromLatin1(objectPath), adaptor,
                           QDBusConnection::ExportAllSlots)) {
    return;
  }
  // Taken by another data folder's app on this bus: this one runs, but links go to that one.
  if (!bus_.registerService(QString::fromLatin1(busName))) {
    bus_.unregisterObject(QString::fromLatin1(objectPath));
    return;
  }
  serving_ = true;
}

}  // namespace ruvo::platform

#include "SingleInstance.moc"
