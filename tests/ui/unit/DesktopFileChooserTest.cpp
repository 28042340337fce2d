// Which platform theme the app asks for, so that file panels are the desktop's own chooser where
// the session is a desktop's and Qt's own panel on a bare X server.
#include <gtest/gtest.h>

#include "platform/system/DesktopFileChooser.hpp"

namespace ruvo::test {
namespace {

TEST(DesktopFileChooser, TheDesktopsPortalUnlessTheUserChoseOrThereIsNoDesktop) {
  struct Row {
    QByteArray chosen;
    QByteArray desktop;
    QByteArray theme;
  };
  const std::vector<Row> rows = {
      {"", "GNOME", "xdgdesktopportal"},
      {"", "KDE", "xdgdesktopportal"},
      {"", "ubuntu:GNOME", "xdgdesktopportal"},
      {"gtk3", "GNOME", ""},
      {"qt5ct", "KDE", ""},
      {"", "", ""},
      {" ", " ", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::DesktopFileChooser::themeFor(row.chosen, row.desktop), row.theme)
        << row.chosen.toStdString() << " / " << row.desktop.toStdString();
  }
}

}  // namespace
}  // namespace ruvo::test
