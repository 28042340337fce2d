#pragma once

#include <QString>
#include <exception>
#include <filesystem>
#include <system_error>

#include "backup/BackupFailure.hpp"
#include "crypto/VaultError.hpp"
#include "platform/DesktopWords.hpp"

namespace ruvo {

// Takes an error of a backup or a restore; returns what the sheet shows for it: the backup's
// and the vault's own texts (the vault's in this desktop's words), the system's description of a
// file or system error, else the error's own text.
inline QString backupErrorText(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const Backup::Failure*>(&error)) {
    return QString::fromStdString(failure->errorDescription());
  }
  if (const auto* vault = dynamic_cast<const VaultError*>(&error)) {
    return DesktopTexts::adapt(QString::fromStdString(vault->errorDescription()));
  }
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    const QString name = QString::fromStdString(file->path1().filename().string());
    const QString description = QString::fromStdString(file->code().message());
    return name.isEmpty() ? description : QStringLiteral("%1 (%2)").arg(description, name);
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return QString::fromStdString(system->code().message());
  }
  return QString::fromUtf8(error.what());
}

}  // namespace ruvo
