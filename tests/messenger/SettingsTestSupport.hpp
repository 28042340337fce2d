#pragma once

#include <QTemporaryDir>
#include <filesystem>

#include "messenger/UserDefaults.hpp"

namespace ruvo::test {

// A defaults file of its own in a scratch folder.
struct ScratchDefaults {
  QTemporaryDir folder;
  std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "settings.json";
  UserDefaults defaults{file};
};

}  // namespace ruvo::test
