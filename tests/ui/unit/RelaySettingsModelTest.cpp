// The relay tab over the messenger's rig: the health line of a server, adding and removing
// relays and file servers (trimmed, refused, duplicates), the lists' rows with their connection
// dots, "Check Now" while a check runs, the automatic removals in their order, and the
// automatic-download picker.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "files/Blossom.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/LocaleFormat.hpp"
#include "ui/settings/FileServerListModel.hpp"
#include "ui/settings/FileServerSectionModel.hpp"
#include "ui/settings/RelayHealthLabel.hpp"
#include "ui/settings/RelayListModel.hpp"
#include "ui/settings/RelaySettingsModel.hpp"
#include "ui/settings/RemovalListModel.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Record = RelayHealthBook::Record;

Date at(double secondsSince1970) { return dateFromSecondsSince1970(secondsSince1970); }

// Reads the addresses through the model's role, as a view would. Comparing this with texts() of
// the settings shows whether the rows follow the stored list.
QStringList urls(const QAbstractItemModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) {
    out << model.index(row, 0).data(ServerListModel::UrlRole).toString();
  }
  return out;
}

QStringList texts(const std::vector<std::string>& list) {
  QStringList out;
  for (const auto& url : list) out << QString::fromStdString(url);
  return out;
}

TEST(RelayHealthLabel, SaysWhatTheRecordSays) {
  const LocaleFormat format;
  const Date now = at(1'800'000'000);
  const Date earlier = at(1'800'000'000 - 300);
  // The expected phrase comes from the same formatter as the label's, for a date 300 seconds
  // before `now`, so the test holds in any locale.
  const QString ago = format.relativeDate(earlier, now);
  ServerCatalog catalog;
  catalog.defaults = {"wss://default.example"};
  catalog.retired = {"wss://retired.example"};
  catalog.listed = {"wss://listed.example"};
  const QString mine = QStringLiteral(" (added by you; not removed automatically)");

  Record failing;
  failing.failingSince = earlier;
  // Error and last success are set together, so this record could be read both ways: the label
  // must choose the failure.
  Record failingWithError = failing;
  failingWithError.lastError = "The relay didn't answer.";
  failingWithError.lastSuccess = earlier;
  Record working;
  working.lastSuccess = earlier;
  // A check date alone says neither that the server works nor that it fails, so the label treats
  // it like no record.
  Record checkedOnly;
  checkedOnly.lastChecked = earlier;

  struct Case {
    const char* what;
    std::string url;
    std::optional<Record> record;
    QString text;
    bool warning;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"never probed", "wss://mine.example", std::nullopt, "Not checked yet", false, false},
      {"neither date", "wss://mine.example", checkedOnly, "Not checked yet", false, false},
      {"failing, no error, added by the user", "wss://mine.example", failing,
       "Failing " + ago + ": unknown" + mine, true, false},
      {"failing wins over an older success", "wss://default.example", failingWithError,
       "Failing " + ago + ": The relay didn't answer.", true, false},
      {"a retired server is no user's own", "wss://retired.example", failing,
       "Failing " + ago + ": unknown", true, false},
      {"a listed server", "wss://listed.example", failing, "Failing " + ago + ": unknown", true,
       true},
      {"listed whatever its status", "wss://listed.example", std::nullopt, "Not checked yet", false,
       true},
      {"working", "wss://mine.example", working, "Working · checked " + ago, false, false},
  };
  for (const Case& c : cases) {
    const RelayHealthLabel label = RelayHealthLabel::make(c.url, c.record, catalog, now, format);
    EXPECT_EQ(label.statusText, c.text) << c.what;
    EXPECT_EQ(label.level == RelayHealthLabel::Level::warning, c.warning) << c.what;
    EXPECT_EQ(label.listed, c.listed) << c.what;
  }
}

TEST(RelaySettingsModel, TrimsSpacesAndTabsButNotLineBreaks) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("  wss://a.example\t"), QStringLiteral("wss://a.example")},
      {QStringLiteral("\u00a0\u2003wss://a.example\u202f"), QStringLiteral("wss://a.example")},
      {QStringLiteral("wss://a.example\n"), QStringLiteral("wss://a.example\n")},
      {QStringLiteral(" \t "), QString()},
  };
  for (const auto& [typed, trimmed] : cases) {
    EXPECT_EQ(RelaySettingsModel::trimmedAddress(typed), trimmed) << typed.toStdString();
  }
}

TEST(RemovalListModel, NewestFirstAndRelaysFirstAtEqualDates) {
  RelayHealthBook relays;
  relays.removals = {{"wss://relay.example", at(36'000), "failing for a day"}};
  RelayHealthBook files;
  files.removals = {{"https://noon.example", at(43'200), "failing"},
                    {"https://ten.example", at(36'000), "failing"}};
  // Noon (43,200 s) is later than ten o'clock (36,000 s) and comes first, although it is a file
  // server's. The two removals at 36,000 s tie, and there the relay goes before the file server.
  const auto ordered = RemovalListModel::ordered(relays, files);
  ASSERT_EQ(ordered.size(), 3U);
  EXPECT_EQ(ordered[0].url, "https://noon.example");
  EXPECT_EQ(ordered[1].url, "wss://relay.example");
  EXPECT_EQ(ordered[2].url, "https://ten.example");
}

class RelaySettingsTest : public MessengerFixture {
 protected:
  // The settings the messenger works on. Tests change them here to see the models follow, and read
  // them here to see what the models stored.
  AppSettings& settings() { return rig.settings; }
};

TEST_F(RelaySettingsTest, AddsOnlyValidNewRelaysAndKeepsTheTextOtherwise) {
  RelaySettingsModel model(messenger.get());
  RelayListModel list(*messenger, rig.clock);
  // Checks the model's signals against its rows at every change and aborts on a mismatch, so it
  // has to be attached before the list changes.
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QStringList before = texts(settings().relays());
  ASSERT_EQ(urls(list), before);

  struct Case {
    QString typed;
    bool enabled;
    bool added;
  };
  // `enabled` and `added` differ for a duplicate: an address that is already listed is well
  // formed, so the button is enabled, yet pressing it adds nothing.
  const std::vector<Case> cases = {
      {QStringLiteral("https://relay.example"), false, false},
      {QStringLiteral("wss://relay.example\n"), false, false},
      {QString::fromStdString(settings().relays().front()), true, false},  // already listed
      {QStringLiteral(" \twss://new.example\u00a0"), true, true},
  };
  QStringList expected = before;
  for (const Case& c : cases) {
    model.setNewRelay(c.typed);
    EXPECT_EQ(model.addEnabled(), c.enabled) << c.typed.toStdString();
    // Called even when the button is disabled: addRelay() has to refuse bad input by itself.
    model.addRelay();
    if (c.added) expected << QStringLiteral("wss://new.example");
    EXPECT_EQ(texts(settings().relays()), expected) << c.typed.toStdString();
    // The field is emptied only after a relay was added; otherwise the text stays exactly as
    // typed, untrimmed, for the user to correct.
    EXPECT_EQ(model.newRelay(), c.added ? QString() : c.typed) << c.typed.toStdString();
  }
  EXPECT_EQ(urls(list), expected) << "the rows follow the list";
}

TEST_F(RelaySettingsTest, TheLastRelayCannotBeRemovedAndRestoringLeavesFileServers) {
  RelaySettingsModel model(messenger.get());
  FileServerSectionModel files(messenger.get());
  RelayListModel list(*messenger, rig.clock);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // An extra file server makes the list differ from what it was at the start, so a restore that
  // also reset file servers would be noticed.
  files.setNewServer(QStringLiteral("https://files.mine.example"));
  files.addServer();
  const auto fileServers = settings().fileServers();

  // With two relays both rows can be removed. Removing one must also change the row that remains,
  // because it is now the last.
  messenger->applyRelayChange({"wss://a.example", "wss://b.example"});
  ASSERT_EQ(list.rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_TRUE(list.index(row, 0).data(ServerListModel::RemovableRole).toBool());
  }
  model.removeRelay(QStringLiteral("wss://a.example"));
  EXPECT_EQ(urls(list), QStringList{QStringLiteral("wss://b.example")});
  EXPECT_FALSE(list.index(0, 0).data(ServerListModel::RemovableRole).toBool());

  model.restoreDefaults();
  EXPECT_EQ(settings().relays(), AppSettings::defaultRelays());
  EXPECT_EQ(settings().fileServers(), fileServers);
}

TEST_F(RelaySettingsTest, ARelayIsGreenOnlyWhileTheMapSaysConnected) {
  RelayListModel list(*messenger, rig.clock);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const std::string first = settings().relays().front();
  RelayPool& pool = *messenger->relays;
  // Only the first relay gets a listener, so only it gets a connection. The second has no entry,
  // and that must read as not connected.
  pool.listeners = {listener("l1", {1}, {first}, "shared")};
  pool.apply();
  pump();
  // Attached after the pool has started connecting, so it counts only what accepting the
  // connection causes.
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  for (int row = 0; row < list.rowCount(); ++row) {
    EXPECT_FALSE(list.index(row, 0).data(ServerListModel::ConnectedRole).toBool())
        << "not connected, or no entry at all";
  }
  // The newest socket is the first relay's. Once it is accepted, row 0 must turn green and
  // announce it, or a view would go on showing the old dot; row 1 stays as it was.
  FakeNetwork::accept(*rig.network.sockets.back());
  EXPECT_GT(changed.count(), 0);
  EXPECT_TRUE(list.index(0, 0).data(ServerListModel::ConnectedRole).toBool());
  EXPECT_FALSE(list.index(1, 0).data(ServerListModel::ConnectedRole).toBool());
}

// A coroutine of its own, taking its argument by value: the value lives in the coroutine's frame
// and does not depend on the lambda that called it.
QCoro::Task<std::optional<ProbeOutcome>> outcome(bool works) {
  co_return works ? ProbeOutcome::success() : ProbeOutcome::failed(RelayCheckError::unreachable());
}

TEST_F(RelaySettingsTest, CheckNowShowsCheckingAndTheLabelsFollowTheBooks) {
  // The first relay answers, nothing else does (a check where nothing answers records nothing).
  const std::string working = settings().relays().front();
  using Cancel = Messenger::HealthServices::Cancel;
  // Must be in place before checkNow(), which runs the check through the messenger's services.
  messenger->healthServices.checkRelay = [working](std::string url, ProxySetting, int, Cancel) {
    return outcome(url == working);
  };
  RelaySettingsModel model(messenger.get());
  RelayListModel relays(*messenger, rig.clock);
  FileServerListModel files(*messenger, rig.clock);
  EXPECT_EQ(relays.index(0, 0).data(ServerListModel::StatusTextRole), "Not checked yet");
  EXPECT_EQ(model.checkNowText(), "Check Now");

  QSignalSpy checking(&model, &RelaySettingsModel::checkingChanged);
  model.checkNow();
  // Waits for two changes, one when checking starts and one when it ends. Waiting for checking()
  // to be false would not do, since it is false before the check begins as well.
  ASSERT_TRUE(QTest::qWaitFor([&] { return checking.count() >= 2; }, 10000));
  EXPECT_FALSE(model.checking());
  EXPECT_EQ(model.checkNowText(), "Check Now");
  EXPECT_TRUE(relays.index(0, 0)
                  .data(ServerListModel::StatusTextRole)
                  .toString()
                  .startsWith("Working · checked "));
  EXPECT_FALSE(relays.index(0, 0).data(ServerListModel::WarningRole).toBool());
  // Taken after the check, since an index is only good until its model changes its rows. Row 1 is
  // a relay that did not answer, and the file server's row stands for the other book.
  const std::vector<QModelIndex> failing = {relays.index(1, 0), files.index(0, 0)};
  for (const QModelIndex& index : failing) {
    EXPECT_TRUE(index.data(ServerListModel::StatusTextRole).toString().startsWith("Failing "))
        << index.data(ServerListModel::UrlRole).toString().toStdString();
    EXPECT_TRUE(index.data(ServerListModel::WarningRole).toBool());
  }
}

TEST_F(RelaySettingsTest, CheckingIsShownWhileTheMessengerChecks) {
  RelaySettingsModel model(messenger.get());
  // Sets the messenger's state directly, without a check. The model must show it although it did
  // not start anything itself.
  messenger->setIsCheckingRelays(true);
  EXPECT_TRUE(model.checking());
  EXPECT_EQ(model.checkNowText(), "Checking…");
  model.checkNow();  // refused by the messenger: nothing changes
  EXPECT_TRUE(model.checking());
  messenger->setIsCheckingRelays(false);
  EXPECT_EQ(model.checkNowText(), "Check Now");
}

TEST_F(RelaySettingsTest, FileServersAreAddedTrimmedAndTheLastOneStays) {
  FileServerSectionModel model(messenger.get());
  FileServerListModel list(*messenger, rig.clock);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Written straight to the settings, not through the section model, so the list has to notice the
  // change by itself.
  settings().setFileServers({"https://only.example"});
  ASSERT_EQ(list.rowCount(), 1);
  EXPECT_FALSE(list.index(0, 0).data(ServerListModel::RemovableRole).toBool());
  // A file server has no standing connection to show, so its dot is never green in this test.
  EXPECT_FALSE(list.index(0, 0).data(ServerListModel::ConnectedRole).toBool());

  struct Case {
    QString typed;
    bool enabled;
    bool added;
  };
  // Only https addresses are accepted here: both wss and plain http leave the button disabled. As
  // with relays, the duplicate enables it but adds nothing.
  const std::vector<Case> cases = {
      {QStringLiteral("wss://files.example"), false, false},
      {QStringLiteral("http://files.example"), false, false},
      {QStringLiteral("https://only.example"), true, false},
      {QStringLiteral("  https://files.example\t"), true, true},
  };
  QStringList expected{QStringLiteral("https://only.example")};
  for (const Case& c : cases) {
    model.setNewServer(c.typed);
    EXPECT_EQ(model.addEnabled(), c.enabled) << c.typed.toStdString();
    model.addServer();
    if (c.added) expected << QStringLiteral("https://files.example");
    EXPECT_EQ(urls(list), expected) << c.typed.toStdString();
    EXPECT_EQ(model.newServer(), c.added ? QString() : c.typed) << c.typed.toStdString();
  }
  // The same row that could not be removed at the start can be now, because a second server was
  // added. Removing it leaves the new one.
  EXPECT_TRUE(list.index(0, 0).data(ServerListModel::RemovableRole).toBool());
  model.removeServer(QStringLiteral("https://only.example"));
  EXPECT_EQ(urls(list), QStringList{QStringLiteral("https://files.example")});
}

TEST_F(RelaySettingsTest, ThePickerStoresItsSizesAndShowsAnyOtherStoredOne) {
  FileServerSectionModel model(messenger.get());
  // The first four entries stand for 0, 5, 10 and 25 MB, so index 0 stores 0, which means never,
  // and index 3 stores 25.
  model.setDownloadIndex(0);
  EXPECT_EQ(settings().autoDownloadMB(), 0);
  model.setDownloadIndex(3);
  EXPECT_EQ(settings().autoDownloadMB(), 25);
  EXPECT_EQ(model.downloadChoices(), (QStringList{"Never (ask each time)", "Up to 5 MB",
                                                  "Up to 10 MB", "Up to 25 MB (all files)"}));
  // 7 MB is none of the four sizes, so the picker adds a fifth entry for it at index 4 and selects
  // that. While 25 was stored, the list had four entries.
  settings().setAutoDownloadMB(7);
  EXPECT_EQ(model.downloadIndex(), 4);
  // value() gives an empty string if there is no such entry, so a missing one fails the comparison
  // instead of reading past the end.
  EXPECT_EQ(model.downloadChoices().value(4), "Up to 7 MB");
  model.setDownloadIndex(4);
  EXPECT_EQ(settings().autoDownloadMB(), 7) << "the extra entry stores nothing";
  // The footer names two servers however many are listed, and this computer.
  EXPECT_TRUE(FileServerSectionModel::footerText().startsWith(
      "Files are encrypted on this computer and uploaded to 2 of these Blossom servers;"));
}

TEST_F(RelaySettingsTest, RemovalsAreListedWithTheirDates) {
  RemovalListModel model(messenger.get());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  // Changes the health book in the settings while the model is alive. The row must appear without
  // the model being made again.
  settings().updateFileServerHealth([](RelayHealthBook& book) {
    book.removals.push_back({"https://gone.example", at(1'700'000'000), "failing for a day"});
  });
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex row = model.index(0, 0);
  EXPECT_EQ(row.data(RemovalListModel::UrlRole), "https://gone.example");
  EXPECT_EQ(row.data(RemovalListModel::ReasonRole), "failing for a day");
  // Formatted with the same skeleton the row is expected to use, so month, day and clock style
  // follow the machine's locale on both sides.
  EXPECT_EQ(row.data(RemovalListModel::DateTextRole),
            LocaleFormat().dateWithSkeleton(at(1'700'000'000), "MMMdjmm"));
}

TEST_F(RelaySettingsTest, TheInspectedServerComesAndGoes) {
  RelaySettingsModel model(messenger.get());
  QSignalSpy inspected(&model, &RelaySettingsModel::inspectedChanged);
  EXPECT_FALSE(model.hasInspected());
  model.inspect(QStringLiteral("https://files.example"), ServerInfoModel::Kind::FileServer);
  EXPECT_TRUE(model.hasInspected());
  EXPECT_EQ(model.inspectedKind(), ServerInfoModel::Kind::FileServer);
  model.dismissInspected();
  EXPECT_FALSE(model.hasInspected());
  // One signal for opening and one for dismissing; more would mean a change was announced that did
  // not happen.
  EXPECT_EQ(inspected.count(), 2);
}

TEST_F(RelaySettingsTest, TheSwitchStoresAtOnce) {
  RelaySettingsModel model(messenger.get());
  QSignalSpy changed(&model, &RelaySettingsModel::autoReplaceRelaysChanged);
  model.setAutoReplaceRelays(false);
  // The setter writes to the settings directly, with no separate step to save, and announces the
  // change once.
  EXPECT_FALSE(settings().autoReplaceRelays());
  EXPECT_FALSE(model.autoReplaceRelays());
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace ruvo::test
