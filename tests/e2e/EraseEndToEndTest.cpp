// Erasing everything: Ana, who chats with Bo through the world's relays, erases; her data,
// config, cache and runtime folders are left empty, her keyring holds no item of the app, and a
// new start on the same folders finds nothing of hers.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

constexpr double kEraseStep = 45;

TEST(Erase, AnaErasesEverythingAndStartsAfresh) {
  RUVO_REQUIRE_WORLD();
  QTemporaryDir dir;
  const QString anaFolder = dir.path() + "/ana";
  HeadlessProcess ana("Ana", anaFolder);
  HeadlessProcess bo("Bo", dir.path() + "/bo");
  const std::vector<std::string> relays = {World::instance().relay("relay1").url.toStdString()};
  ana.begin("Ana", {{"relays", relays}});
  bo.begin("Bo", {{"relays", relays}});
  const Json invitation = ana.ok({{"cmd", "invite"}, {"name", ""}});
  const std::string boAtAna = invitation.at("contact");
  const std::string anaAtBo =
      bo.ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
  ana.waitFor({{"contacts", {{"id", boAtAna}, {"state", "connected"}}}}, kEraseStep);
  deliver(ana, boAtAna, bo, anaAtBo, "Hello Bo", kEraseStep);
  deliver(bo, anaAtBo, ana, boAtAna, "Hi Ana", kEraseStep);
  EXPECT_EQ(ana.ok({{"cmd", "has-local-data"}}), (Json{{"hasLocalData", true}}));

  // Her key is in her keyring, read while she is away.
  ana.quit();
  ASSERT_EQ(keyringItems(anaFolder), QStringList{"label = Ruvo storage key"});
  ana.launch();

  const QStringList folders = {anaFolder + "/data/data/Ruvo/Ruvo",
                               anaFolder + "/data/config/Ruvo/Ruvo",
                               anaFolder + "/data/cache/Ruvo/Ruvo", anaFolder + "/data/run/ruvo"};
  EXPECT_TRUE(namesIn(folders[0]).contains("Store"));
  EXPECT_TRUE(namesIn(folders[1]).contains("settings.json"));
  std::vector<bool> existed;
  for (const QString& folder : folders) existed.push_back(QDir(folder).exists());
  EXPECT_EQ(ana.ok({{"cmd", "erase"}}), (Json{{"ok", true}}));
  ana.waitForEnd();

  // The folders that were there stay, empty.
  for (qsizetype i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(QDir(folders[i]).exists(), existed[static_cast<std::size_t>(i)])
        << folders[i].toStdString();
    EXPECT_EQ(namesIn(folders[i]), QStringList()) << folders[i].toStdString();
  }
  EXPECT_EQ(keyringItems(anaFolder), QStringList());

  ana.launch();
  EXPECT_EQ(ana.ok({{"cmd", "has-local-data"}}), (Json{{"hasLocalData", false}}));
  EXPECT_EQ(ana.state()["messages"].size(), 0u);
  ana.quit();
}

}  // namespace
}  // namespace ruvo::test
