// Subscription planning for 100 connected contacts: the first planning (every mailbox key
// derived) and a repeated one (keys from the cache), on the direct route and through Tor, with
// what the pool would keep as counters: relay connections and subscriptions per contact.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Random.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/Contact.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace {

using namespace ruvo;

constexpr int contactCount = 100;
constexpr int relayCount = 10;

std::string relay(int n) { return "wss://relay" + std::to_string(n % relayCount) + ".example"; }

// A messenger whose store holds 100 connected contacts, each listening on three of ten relays
// and sending to three others, with a ratchet and an address book that has seen a few messages.
struct Contacts {
  explicit Contacts(AppSettings::ProxyMode mode) {
    defaults = std::make_unique<UserDefaults>(dir.path().toStdString() + "/defaults.json");
    settings = std::make_unique<AppSettings>(*defaults);
    settings->setHasChosenPrivacy(true);
    settings->setProxyMode(mode);
    Messenger::Environment environment;  // no session signals: nothing on the bus
    messenger = std::make_unique<Messenger>(makeContainer(), *settings, nullptr, environment);
    auto& context = messenger->context;
    for (int i = 0; i < contactCount; ++i) {
      auto contact = Contact::create("Contact " + std::to_string(i), Contact::State::connected,
                                     {relay(i), relay(i + 1), relay(i + 2)});
      contact->setTheirRelays({relay(i + 3), relay(i + 4), relay(i + 5)});
      contact->setTheirFeatureLevel(4);
      platform::X25519PrivateKey responder;
      contact->setSealedRatchet(sealRatchetState(DoubleRatchet::startAsInitiator(
          platform::secureRandomBytes(32), responder.publicKey(), false)));
      AddressBook book = AddressBook::forNewSession(randomBytes(32), randomBytes(32));
      for (std::uint32_t index : {0u, 1u, 2u, 4u, 7u}) book.recordReceived(index, std::nullopt);
      contact->setSealedAddresses(sealAddressBook(book));
      context.insert(contact);
    }
    context.save();
  }

  // Forgets what earlier plannings kept, so that the next one starts from nothing.
  void forget() {
    messenger->keyCache.clear();
    messenger->listeningPlans.clear();
  }

  QTemporaryDir dir;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<Messenger> messenger;
};

AppSettings::ProxyMode modeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? AppSettings::ProxyMode::direct : AppSettings::ProxyMode::builtInTor;
}

// Sets the counters of one planning's listeners and the send targets of the same store.
void count(benchmark::State& state, Contacts& contacts, const std::vector<Listener>& listeners) {
  const auto targets = contacts.messenger->sendTargets();
  const auto wanted = RelayPool::wantedRelays(listeners, targets, ProxySetting::direct(), {});
  std::size_t subscriptions = 0;
  std::size_t keys = 0;
  for (const Listener& listener : listeners) {
    subscriptions += listener.relays.size();
    keys += listener.keys.size();
  }
  state.counters["connections"] = static_cast<double>(wanted.size());
  state.counters["connections/contact"] = static_cast<double>(wanted.size()) / contactCount;
  state.counters["listeners/contact"] = static_cast<double>(listeners.size()) / contactCount;
  state.counters["subscriptions/contact"] = static_cast<double>(subscriptions) / contactCount;
  state.counters["keys/subscription"] =
      listeners.empty() ? 0 : static_cast<double>(keys) / static_cast<double>(listeners.size());
  state.SetLabel(state.range(0) == 0 ? "direct" : "through Tor");
}

void BM_FirstPlanning(benchmark::State& state) {
  Contacts contacts(modeOf(state));
  std::vector<Listener> listeners;
  for (auto _ : state) {
    state.PauseTiming();
    contacts.forget();
    state.ResumeTiming();
    listeners = contacts.messenger->plannedListeners(dateNow());
  }
  count(state, contacts, listeners);
}
BENCHMARK(BM_FirstPlanning)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RepeatedPlanning(benchmark::State& state) {
  Contacts contacts(modeOf(state));
  std::vector<Listener> listeners = contacts.messenger->plannedListeners(dateNow());
  for (auto _ : state) listeners = contacts.messenger->plannedListeners(dateNow());
  count(state, contacts, listeners);
}
BENCHMARK(BM_RepeatedPlanning)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
