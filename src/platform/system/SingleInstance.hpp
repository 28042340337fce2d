#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/system/DataFolderLock.hpp"

namespace ruvo::platform {

// One running app per data folder and session. The first launch claims the data folder (before
// the vault or the store is touched) and owns a name on the session bus, where it serves the
// freedesktop Application interface; a later launch hands its link (raw text, never re-encoded)
// or a plain activation to the running one and ends. Lives on the GUI thread.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* busName = "org.ruvo.Ruvo";
  static constexpr const char* objectPath = "/org/ruvo/Ruvo";

  // How a launch ends up.
  enum class Outcome {
    primary,    // this process holds the folder: it runs the app
    forwarded,  // the running app took the link or the activation: end with success
    refused,    // another process holds the folder and could not be reached: end with failure
  };

  // Takes the data folder, the link to hand over (may be empty) and the session bus; claims the
  // folder or hands the link to the process that holds it. Returns the outcome and, for a primary
  // launch, the instance that keeps the claim and serves later launches. The folder is created
  // private when missing. Never throws: a folder that cannot be claimed counts as refused.
  struct Claim {
    Outcome outcome = Outcome::refused;
    std::unique_ptr<SingleInstance> instance;
  };
  static Claim claim(const std::filesystem::path& dataFolder, const QString& link,
                     QDBusConnection bus = QDBusConnection::sessionBus());

  ~SingleInstance() override;
  // Whether later launches can reach this one (the bus name was free and is ours).
  bool servesLaterLaunches() const noexcept { return serving_; }

 signals:
  // A later launch handed over a link, exactly as its command line had it.
  void linkReceived(const QString& link);
  // A later launch asked to be shown.
  void activationRequested();

 private:
  friend class ApplicationAdaptor;
  SingleInstance(DataFolderLock lock, QDBusConnection bus);
  void serve();

  DataFolderLock lock_;
  QDBusConnection bus_;
  bool serving_ = false;
};

}  // namespace ruvo::platform
