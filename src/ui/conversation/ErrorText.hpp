#pragma once

#include <QString>
#include <exception>

#include "crypto/VaultError.hpp"
#include "messenger/Messenger.hpp"
#include "platform/DesktopWords.hpp"

namespace ruvo {

// Takes an error the messenger threw; returns the text the user reads for it: the description
// of a file or vault error (the vault's said in this desktop's words), else the error's own text.
inline QString errorText(const std::exception& error) {
  if (const auto* file = dynamic_cast<const Messenger::FileError*>(&error)) {
    return QString::fromStdString(file->errorDescription());
  }
  if (const auto* vault = dynamic_cast<const VaultError*>(&error)) {
    return DesktopTexts::adapt(QString::fromStdString(vault->errorDescription()));
  }
  return QString::fromUtf8(error.what());
}

}  // namespace ruvo
