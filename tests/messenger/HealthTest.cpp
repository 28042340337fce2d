// Server health checks on the virtual clock with probes the test scripts: what is probed in which
// order, what the books record, when the signed list is fetched, how dead servers are replaced,
// and what the loop's interval follows.
#include <gtest/gtest.h>

#include "messenger/SendingTestSupport.hpp"
#include "relay/ServerListSigner.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Kind = ServerCatalog::Kind;
using Cancel = Messenger::HealthServices::Cancel;

// What the scripted services were asked and what they answer. Each probe takes one second of the
// virtual clock, so that probes running side by side would show.
struct Script {
  platform::VirtualClock* clock = nullptr;
  std::map<std::string, ProbeOutcome> outcomes;  // success for every other URL
  std::vector<std::string> probed;               // in the order the probes started
  std::vector<ProxySetting> routes;
  int running = 0;
  int mostAtOnce = 0;
  std::map<std::string, NostrEvent> lists;  // what each relay serves
  std::vector<std::string> fetched;
  std::function<void()> duringProbe;  // runs once inside the next probe
};

QCoro::Task<std::optional<ProbeOutcome>> scriptedProbe(Script* script, std::string url,
                                                       ProxySetting route,
                                                       Messenger::HealthServices::Cancel cancel) {
  script->probed.push_back(url);
  script->routes.push_back(route);
  script->mostAtOnce = std::max(script->mostAtOnce, ++script->running);
  if (auto during = std::exchange(script->duringProbe, nullptr)) during();
  QCoro::Task<bool> sleeping = script->clock->sleep(1s, cancel);
  const bool elapsed = co_await sleeping;
  --script->running;
  // A cancelled probe judges nothing, as the real ones do.
  if (!elapsed) co_return std::nullopt;
  const auto found = script->outcomes.find(url);
  co_return found == script->outcomes.end() ? ProbeOutcome::success() : found->second;
}

QCoro::Task<std::optional<NostrEvent>> scriptedFetch(Script* script, std::string relay) {
  script->fetched.push_back(relay);
  QCoro::Task<bool> sleeping = script->clock->sleep(1s);
  co_await sleeping;
  const auto found = script->lists.find(relay);
  co_return found == script->lists.end() ? std::nullopt : std::optional(found->second);
}

// A file server that only records the deletions asked of it.
class DeletionRecorder final : public BlobStore {
 public:
  explicit DeletionRecorder(std::shared_ptr<std::vector<std::string>> deleted)
      : deleted_(std::move(deleted)) {}
  QCoro::Task<std::string> upload(Bytes, std::string, std::string, SchnorrKey, Progress) override {
    co_return std::string();
  }
  QCoro::Task<Bytes> download(std::string, std::string, std::optional<std::int64_t>,
                              Progress) override {
    co_return Bytes();
  }
  QCoro::Task<bool> deleteBlob(std::string sha256, std::string server, SchnorrKey) override {
    deleted_->push_back(server + "/" + sha256);
    co_return true;
  }
  QCoro::Task<bool> hasBlob(std::string, std::string) override { co_return false; }

 private:
  std::shared_ptr<std::vector<std::string>> deleted_;
};

const std::vector<std::string>& defaultRelays() { return ServerCatalog::relays().defaults; }
const std::vector<std::string>& defaultFiles() { return ServerCatalog::fileServers().defaults; }

ProbeOutcome refused(std::string reason = "blocked") {
  return ProbeOutcome::failed(RelayCheckError::rejected(std::move(reason)));
}
ProbeOutcome unreachable() { return ProbeOutcome::failed(RelayCheckError::unreachable()); }

class HealthCheck : public SendingTest {
 protected:
  void SetUp() override {
    SendingTest::SetUp();
    script.clock = &rig.clock;
    Script* s = &script;
    auto& services = messenger->healthServices;
    services.checkRelay = [s](std::string url, ProxySetting route, int, Cancel cancel) {
      return scriptedProbe(s, std::move(url), std::move(route), std::move(cancel));
    };
    services.checkFileServer = [s](std::string url, ProxySetting route, Cancel cancel) {
      return scriptedProbe(s, std::move(url), std::move(route), std::move(cancel));
    };
    services.fetchServerList = [s](std::string relay, ProxySetting, std::string, Cancel) {
      return scriptedFetch(s, std::move(relay));
    };
    services.listKeys = keysFor(signer);
    messenger->blobStore = [deleted = deleted](const ProxySetting&, const std::string&) {
      return std::make_unique<DeletionRecorder>(deleted);
    };
  }

  Date now() const { return messenger->currentDate(); }

  // Starts a health check and lets the virtual clock run until it ends; returns whether it did.
  bool runCheck() {
    QCoro::Task<> check = started();
    for (int second = 0; second < 600 && !check.isReady(); ++second) {
      rig.clock.advance(1s);
      pump();
    }
    return check.isReady();
  }
  QCoro::Task<> started() {
    QCoro::Task<> check = messenger->checkServerHealth();
    pump();
    return check;
  }

  // A book in which each URL has refused `refusals` times in a row.
  RelayHealthBook refusing(const std::vector<std::string>& urls, int refusals = 2) {
    RelayHealthBook book;
    for (const auto& url : urls) {
      auto& record = book.records[url];
      record.failingSince = now() - 1h;
      record.lastChecked = now() - 1h;
      record.consecutiveFailures = refusals;
      record.consecutiveRefusals = refusals;
    }
    return book;
  }

  // The Tor route: the signed list may be fetched.
  void useProxy() {
    rig.settings.setProxyMode(AppSettings::ProxyMode::customSOCKS);
    messenger->relays->setProxy(ProxySetting::socks("127.0.0.1", 9050, std::nullopt));
  }

  // Runs a replacement step of the relays on its own; returns the new list and book.
  Messenger::ServerReplacement replaceRelays(const ServerCatalog& catalog) {
    Script* s = &script;
    Messenger::ServerProbe probe = [s](std::string url, ProxySetting route, Cancel cancel) {
      return scriptedProbe(s, std::move(url), std::move(route), std::move(cancel));
    };
    auto result = std::make_shared<std::optional<Messenger::ServerReplacement>>();
    QCoro::Task<> running =
        [](Messenger& m, ServerCatalog c, Messenger::ServerProbe p,
           std::shared_ptr<std::optional<Messenger::ServerReplacement>> out) -> QCoro::Task<> {
      QCoro::Task<Messenger::ServerReplacement> replacing =
          m.replaceDeadServers(m.settings.relays(), m.settings.relayHealth(), std::move(c),
                               ProxySetting::direct(), std::move(p));
      *out = co_await replacing;
    }(*messenger, catalog, probe, result);
    for (int second = 0; second < 100 && !result->has_value(); ++second) {
      rig.clock.advance(1s);
      pump();
    }
    if (!result->has_value()) throw std::runtime_error("the replacement did not end");
    return std::move(**result);
  }

  Script script;
  ListSigner signer;
  std::shared_ptr<std::vector<std::string>> deleted = std::make_shared<std::vector<std::string>>();
};

TEST_F(HealthCheck, ACheckIsSkippedOfflineAndWhileAnotherRuns) {
  QSignalSpy checking(messenger.get(), &Messenger::isCheckingRelaysChanged);
  rig.settings.setRelayHealth(refusing({defaultRelays()[0]}));
  const RelayHealthBook before = rig.settings.relayHealth();

  // Built-in Tor before it is ready: nothing is probed or recorded.
  messenger->relays->setProxy(ProxySetting::offline());
  QCoro::Task<> offline = started();
  EXPECT_TRUE(offline.isReady());
  EXPECT_TRUE(script.probed.empty());
  EXPECT_EQ(checking.count(), 0);
  EXPECT_EQ(rig.settings.relayHealth(), before);

  // A second caller returns at once while the first check is probing.
  messenger->relays->setProxy(ProxySetting::direct());
  QCoro::Task<> first = started();
  ASSERT_EQ(script.probed.size(), 1u);
  EXPECT_TRUE(messenger->isCheckingRelays());
  QCoro::Task<> second = started();
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(script.probed.size(), 1u);
  EXPECT_TRUE(messenger->isCheckingRelays());
  while (!first.isReady()) {
    rig.clock.advance(1s);
    pump();
  }
  EXPECT_FALSE(messenger->isCheckingRelays());
  EXPECT_EQ(checking.count(), 2);
}

TEST_F(HealthCheck, ProbesRunOneAtATimeInListOrderThroughTheRouteAndAreRecorded) {
  const std::vector<std::string> relays = {defaultRelays()[2], defaultRelays()[0],
                                           "wss://mine.example.org"};
  rig.settings.setRelays(relays);
  script.outcomes[relays[1]] = refused("blocked: spam");
  script.outcomes[relays[2]] = unreachable();
  script.outcomes[defaultFiles()[1]] = ProbeOutcome::failed(RelayCheckError::notStored());
  const ProxySetting route = ProxySetting::socks("127.0.0.1", 9050, "secret");
  messenger->relays->setProxy(route);

  ASSERT_TRUE(runCheck());
  std::vector<std::string> expected = relays;
  expected.insert(expected.end(), defaultFiles().begin(), defaultFiles().end());
  EXPECT_EQ(script.probed, expected);
  EXPECT_EQ(script.mostAtOnce, 1);
  for (const auto& used : script.routes) EXPECT_EQ(used, route);

  const auto& books = rig.settings.relayHealth().records;
  EXPECT_EQ(books.at(relays[0]).lastSuccess, books.at(relays[0]).lastChecked);
  EXPECT_EQ(books.at(relays[1]).consecutiveRefusals, 1);
  EXPECT_EQ(books.at(relays[1]).lastError, "Refused our messages (blocked: spam)");
  EXPECT_EQ(books.at(relays[2]).lastError, "Couldn't connect");
  const auto& files = rig.settings.fileServerHealth().records;
  EXPECT_EQ(files.at(defaultFiles()[1]).consecutiveFailures, 1);
  EXPECT_FALSE(files.at(defaultFiles()[0]).lastError.has_value());
}

TEST_F(HealthCheck, OneKindFailingEntirelyIsRecordedButNotAnOfflineMachine) {
  // Every file server failed while the relays answered: the machine was online, so the file
  // servers are dead and must be recorded, or they would never be replaced.
  for (const auto& url : defaultFiles()) script.outcomes[url] = unreachable();
  ASSERT_TRUE(runCheck());
  for (const auto& url : defaultFiles()) {
    EXPECT_EQ(rig.settings.fileServerHealth().records.at(url).consecutiveFailures, 1) << url;
  }

  // Nothing answered at all: the books stay as they were.
  for (const auto& url : defaultRelays()) script.outcomes[url] = unreachable();
  const RelayHealthBook relaysBefore = rig.settings.relayHealth();
  const RelayHealthBook filesBefore = rig.settings.fileServerHealth();
  ASSERT_TRUE(runCheck());
  EXPECT_EQ(rig.settings.relayHealth(), relaysBefore);
  EXPECT_EQ(rig.settings.fileServerHealth(), filesBefore);
}

TEST_F(HealthCheck, TheLoopChecksAfter120SecondsThenAtTheIntervalTheBooksAsk) {
  TickCounter ticks(*messenger);
  script.outcomes[defaultRelays()[1]] = refused();
  messenger->start();
  rig.clock.advance(119s);
  EXPECT_TRUE(script.probed.empty());
  rig.clock.advance(1s);
  pump();
  EXPECT_EQ(script.probed.size(), 1u);
  while (ticks[Messenger::Tick::serverHealth] == 0) {
    rig.clock.advance(1s);
    pump();
  }
  // One refusal of a catalog relay: checks come every 600 s until it answers again.
  EXPECT_EQ(messenger->serverCheckInterval(), 600s);
  const std::size_t firstRound = script.probed.size();
  rig.clock.advance(599s);
  pump();
  EXPECT_EQ(script.probed.size(), firstRound);
  rig.clock.advance(1s);
  pump();
  EXPECT_EQ(script.probed.size(), firstRound + 1);

  script.outcomes.clear();
  while (ticks[Messenger::Tick::serverHealth] == 1) {
    rig.clock.advance(1s);
    pump();
  }
  EXPECT_EQ(messenger->serverCheckInterval(), 3600s);
  messenger->stop();
}

TEST_F(HealthCheck, AStopDuringACheckEndsItAndNothingOfItIsRecordedOrSent) {
  // A round that would replace a dead relay, tell the contacts and reconnect the pool.
  connectedContact();
  const std::string dead = defaultRelays()[0];
  rig.settings.setRelayHealth(refusing({dead}));
  script.outcomes[dead] = refused();
  const auto relaysBefore = rig.settings.relays();
  const auto relayBookBefore = rig.settings.relayHealth();
  const auto fileBookBefore = rig.settings.fileServerHealth();

  messenger->start();
  rig.clock.advance(Messenger::firstServerCheckDelay);
  pump();
  ASSERT_EQ(script.probed.size(), 1u);
  ASSERT_TRUE(messenger->isCheckingRelays());
  messenger->stop();
  EXPECT_FALSE(messenger->isCheckingRelays());
  const std::size_t probed = script.probed.size();
  const std::size_t sockets = rig.network.sockets.size();
  // The stop itself sends what waited; nothing may join it afterwards.
  const std::size_t outboxBefore = queuedEvents(messenger->context).size();

  for (int second = 0; second < 120; ++second) {
    rig.clock.advance(1s);
    pump();
  }
  EXPECT_EQ(script.probed.size(), probed);
  EXPECT_EQ(rig.network.sockets.size(), sockets) << "no connection while stopped";
  EXPECT_EQ(rig.settings.relays(), relaysBefore);
  EXPECT_EQ(rig.settings.relayHealth(), relayBookBefore);
  EXPECT_EQ(rig.settings.fileServerHealth(), fileBookBefore);
  EXPECT_EQ(queuedEvents(messenger->context).size(), outboxBefore);
  EXPECT_TRUE(messenger->timers.empty());

  // The next start checks afresh.
  messenger->start();
  EXPECT_TRUE(runCheck());
  EXPECT_NE(rig.settings.relays(), relaysBefore);
  messenger->stop();
}

TEST_F(HealthCheck, OnlySentFilesOlderThanTheRetentionLoseTheirServerCopies) {
  auto contact = connectedContact();
  int files = 0;
  const auto fileMessage = [&](bool outgoing, Date date) {
    auto message =
        ChatMessage::create(QUuid::createUuid(), "", outgoing, date, ChatMessage::Status::sent);
    FileAttachment file;
    file.key = randomBytes(32);
    file.sha256 = std::string(64, 'a');
    file.parts = {FilePart{std::string(63, 'b') + char('0' + files++), 300}};
    file.servers = {"https://files.example.org"};
    message->setSealedFile(sealFileAttachment(file));
    message->setContact(contact);
    message = messenger->context.insert(message);
    messenger->context.save();
    return message;
  };
  const Date cutoff = now() - std::chrono::hours(24 * rig.settings.retentionDays());
  struct Case {
    const char* name;
    bool outgoing;
    Date date;
    bool deleted;
  };
  const Case cases[] = {
      {"sent before the cutoff", true, cutoff - 1s, true},
      {"received before the cutoff", false, cutoff - 1s, false},
      {"sent at the cutoff", true, cutoff, false},
      {"sent after the cutoff", true, cutoff + 1h, false},
  };
  std::vector<std::shared_ptr<ChatMessage>> messages;
  for (const auto& c : cases) messages.push_back(fileMessage(c.outgoing, c.date));
  messenger->deleteOldServerCopies();
  pump();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]->file()->serverCopiesDeleted, cases[i].deleted) << cases[i].name;
  }
  EXPECT_EQ(*deleted,
            std::vector<std::string>{"https://files.example.org/" + std::string(63, 'b') + "0"});

  // Every health check hands the old sent files over.
  const auto old = fileMessage(true, cutoff - 1h);
  ASSERT_TRUE(runCheck());
  pump();
  EXPECT_TRUE(old->file()->serverCopiesDeleted);
  EXPECT_FALSE(messages[1]->file()->serverCopiesDeleted) << "received files are never deleted";
}

TEST_F(HealthCheck, WithMaintenanceOffNothingIsFetchedOrReplaced) {
  rig.settings.setAutoReplaceRelays(false);
  useProxy();
  rig.settings.setRelayHealth(refusing({defaultRelays()[1]}));
  script.outcomes[defaultRelays()[1]] = refused();
  auto contact = connectedContact();

  ASSERT_TRUE(runCheck());
  // Probed and recorded: the relay is now a removal candidate, but stays.
  EXPECT_EQ(script.probed.size(), defaultRelays().size() + defaultFiles().size());
  EXPECT_EQ(rig.settings.relayHealth().records.at(defaultRelays()[1]).consecutiveRefusals, 3);
  EXPECT_EQ(rig.settings.relays(), defaultRelays());
  EXPECT_TRUE(script.fetched.empty());
  EXPECT_FALSE(messenger->serverListFetched());
  // The weekly announcement is still scheduled.
  EXPECT_TRUE(messenger->waiting.contains({contact->id(), Messenger::Automatic::relays}));
}

TEST_F(HealthCheck, ADeadRelayIsReplacedInPlaceAndTheContactsAreToldAtOnce) {
  const std::string dead = defaultRelays()[1];
  rig.settings.setRelayHealth(refusing({dead}));
  script.outcomes[dead] = refused();
  auto contact = connectedContact();
  contact->setMyRelays(defaultRelays());
  contact->setRelaysAnnouncedAt(now());

  ASSERT_TRUE(runCheck());
  const std::vector<std::string> relays = rig.settings.relays();
  ASSERT_EQ(relays.size(), 4u);
  const std::string backup = relays[1];
  const auto& catalog = ServerCatalog::relays();
  EXPECT_NE(std::find(catalog.backups.begin(), catalog.backups.end(), backup),
            catalog.backups.end());
  EXPECT_FALSE(catalog.lastResort.contains(backup)) << "last-resort relays come last";
  EXPECT_EQ(relays[0], defaultRelays()[0]);
  EXPECT_EQ(relays[2], defaultRelays()[2]);
  EXPECT_EQ(relays[3], defaultRelays()[3]);
  EXPECT_EQ(script.probed.back(), backup);

  const RelayHealthBook& book = rig.settings.relayHealth();
  EXPECT_FALSE(book.records.contains(dead));
  ASSERT_EQ(book.removals.size(), 1u);
  EXPECT_EQ(book.removals[0].url, dead);
  EXPECT_EQ(book.removals[0].reason, "Replaced by " + backup);

  // The contact heard of the new list in the same check.
  EXPECT_EQ(contact->myRelays(), relays);
  const auto opened = openQueued(*contact);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].message, (WireMessage{WireMessage::UpdateRelays{relays}}));
}

TEST_F(HealthCheck, WithoutAWorkingBackupOnlyAListOfFourOrMoreShrinks) {
  // Two dead relays of four, and every backup fails its probe.
  const std::vector<std::string> dead = {defaultRelays()[0], defaultRelays()[2]};
  rig.settings.setRelayHealth(refusing(dead));
  for (const auto& url : dead) script.outcomes[url] = refused();
  for (const auto& url : ServerCatalog::relays().backups) script.outcomes[url] = unreachable();

  ASSERT_TRUE(runCheck());
  EXPECT_EQ(rig.settings.relays(),
            (std::vector<std::string>{defaultRelays()[1], defaultRelays()[2], defaultRelays()[3]}));
  const RelayHealthBook& book = rig.settings.relayHealth();
  ASSERT_EQ(book.removals.size(), 1u);
  EXPECT_EQ(book.removals[0].url, dead[0]);
  EXPECT_EQ(book.removals[0].reason, "No working backup was available");
  EXPECT_EQ(book.records.at(dead[1]).consecutiveRefusals, 3) << "the second one stays recorded";
  // Each backup was probed once, for the first candidate only.
  const std::size_t rounds = defaultRelays().size() + defaultFiles().size();
  ASSERT_GE(script.probed.size(), rounds);
  std::vector<std::string> tried(script.probed.begin() + static_cast<std::ptrdiff_t>(rounds),
                                 script.probed.end());
  std::sort(tried.begin(), tried.end());
  std::vector<std::string> backups = ServerCatalog::relays().backups;
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(tried, backups);
}

TEST_F(HealthCheck, OnlyOneServerOfTheSignedListJoinsPerCheck) {
  ServerCatalog catalog;
  catalog.defaults = {"wss://a.example.org", "wss://b.example.org", "wss://c.example.org",
                      "wss://d.example.org"};
  catalog.listed = {"wss://l1.example.org", "wss://l2.example.org"};
  catalog.usableListed = catalog.listed;
  catalog.listedAllowed = true;
  rig.settings.setRelays(catalog.defaults);
  rig.settings.setRelayHealth(refusing({catalog.defaults[0], catalog.defaults[1]}, 3));

  const Messenger::ServerReplacement result = replaceRelays(catalog);
  // The first dead relay takes a listed server; the second finds the pool emptied of the other
  // listed one and, with four relays in the list, goes.
  ASSERT_EQ(result.servers.size(), 3u);
  EXPECT_TRUE(result.servers[0] == catalog.listed[0] || result.servers[0] == catalog.listed[1]);
  EXPECT_EQ(result.servers[1], catalog.defaults[2]);
  EXPECT_EQ(script.probed.size(), 1u) << "the other listed server was never tried";
  ASSERT_EQ(result.book.removals.size(), 2u);
  EXPECT_EQ(result.book.removals[0].reason, "Replaced by " + result.servers[0]);
  EXPECT_EQ(result.book.removals[1].reason, "No working backup was available");
}

TEST_F(HealthCheck, TheSignedListIsFetchedFromEveryWorkingRelayThroughTheProxyOnceADay) {
  useProxy();
  const auto listOf = [&](int version, const char* relay) {
    return listEvent(signer, {{"version", version}, {"relays", {entry(relay)}}});
  };
  // Sorted, the working relays are asked in the order 0 … 3; the newest list wins whatever the
  // order, and a failing relay is not asked.
  std::vector<std::string> working = defaultRelays();
  std::sort(working.begin(), working.end());
  script.outcomes[working[1]] = unreachable();
  script.lists[working[0]] = listOf(2, "wss://newer.example.org");
  script.lists[working[3]] = listOf(1, "wss://older.example.org");

  ASSERT_TRUE(runCheck());
  EXPECT_EQ(script.fetched, (std::vector<std::string>{working[0], working[2], working[3]}));
  ASSERT_TRUE(rig.settings.serverList().list());
  EXPECT_EQ(rig.settings.serverList().list()->version, 2);
  EXPECT_EQ(messenger->relays->blockedWhenDirect, std::set<std::string>{"wss://newer.example.org"});
  ASSERT_TRUE(messenger->serverListFetched());
  const Date fetchedAt = *messenger->serverListFetched();

  // Within a day of the attempt nothing is fetched; once a day has passed, it is again.
  struct Case {
    std::chrono::seconds since;
    bool fetches;
  };
  for (const auto& c : {Case{3600s, false}, Case{86400s, false}, Case{86401s, true}}) {
    script.fetched.clear();
    // The fetch comes after the probes of the round, one second each.
    const auto probes = std::chrono::seconds(defaultRelays().size() + defaultFiles().size());
    rig.clock.setWallTime(std::chrono::time_point_cast<platform::Clock::WallTime::duration>(
        fetchedAt + c.since - probes));
    ASSERT_TRUE(runCheck());
    EXPECT_EQ(!script.fetched.empty(), c.fetches) << c.since.count();
  }
}

TEST_F(HealthCheck, TheDirectRouteNeverFetchesTheList) {
  script.lists[defaultRelays()[0]] = listEvent(signer, {{"version", 1}});
  ASSERT_TRUE(runCheck());
  EXPECT_TRUE(script.fetched.empty());
  EXPECT_FALSE(messenger->serverListFetched());
}

TEST_F(HealthCheck, AListEditedDuringTheReplacementProbesWins) {
  const std::string dead = defaultRelays()[1];
  rig.settings.setRelayHealth(refusing({dead}));
  script.outcomes[dead] = refused();
  const std::vector<std::string> edited = {"wss://mine.example.org"};
  // Once the last file server is being probed, the next probe is a replacement's.
  const std::size_t rounds = defaultRelays().size() + defaultFiles().size();
  QCoro::Task<> check = started();
  while (script.probed.size() < rounds && !check.isReady()) {
    rig.clock.advance(1s);
    pump();
  }
  script.duringProbe = [&] { rig.settings.setRelays(edited); };
  while (!check.isReady()) {
    rig.clock.advance(1s);
    pump();
  }
  EXPECT_GT(script.probed.size(), rounds) << "a replacement was probed";
  EXPECT_EQ(rig.settings.relays(), edited);
  EXPECT_TRUE(rig.settings.relayHealth().removals.empty());
}

}  // namespace
}  // namespace ruvo::test
