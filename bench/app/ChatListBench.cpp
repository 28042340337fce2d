// The chat list's model over 1,000 chats: made from nothing (as when the main window opens) and
// one row updated by a new message in the oldest chat (the row reads its texts again and moves
// to the top), beside the yardstick of reading the 1,000 rows' texts alone.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QTemporaryDir>
#include <QUuid>
#include <filesystem>
#include <memory>
#include <optional>

#include "BenchMain.hpp"
#include "app/ChatData.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "store/EncryptedStore.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/ChatListModel.hpp"
#include "ui/conversation/ChatRowTexts.hpp"

namespace {

using namespace ruvo;
using bench::drain;

constexpr std::size_t chatCount = 1000;
constexpr std::size_t messagesPerChat = 5;

// A messenger over a store of 1,000 chats, made once for every benchmark of the run.
struct Chats {
  Chats() {
    const auto folder = std::filesystem::path(dir.path().toStdString()) / "Store";
    auto loaded = EncryptedStore::load(folder, storeKey);
    auto container = loaded.container;
    store = std::make_unique<EncryptedStore>(folder, storeKey, std::move(loaded));
    defaults = std::make_unique<UserDefaults>(dir.path().toStdString() + "/defaults.json");
    settings = std::make_unique<AppSettings>(*defaults);
    Messenger::Environment environment;  // no session signals: nothing on the bus
    messenger = std::make_unique<Messenger>(container, *settings, store.get(), environment);
    newest = dateNow();
    for (std::size_t i = 0; i < chatCount; ++i) {
      auto contact = bench::insertChat(messenger->context, i, messagesPerChat,
                                       newest - std::chrono::hours(chatCount - i));
      byId.insert(idText(contact->id()), contact);
    }
    messenger->context.save();
    store->flush();
  }

  QTemporaryDir dir;
  platform::SymmetricKey storeKey = platform::SymmetricKey(Bytes(32, 0x17));
  std::unique_ptr<EncryptedStore> store;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<Messenger> messenger;
  QHash<QString, std::shared_ptr<Contact>> byId;
  Date newest;
  int arrivals = 0;  // each new message is newer than every earlier one, across runs
};

Chats& chats() {
  static Chats instance;
  return instance;
}

void BM_ChatListResetWith1000Chats(benchmark::State& state) {
  Chats& all = chats();
  std::optional<ChatListModel> model;
  for (auto _ : state) {
    model.emplace(all.messenger.get());
    benchmark::DoNotOptimize(model->count());
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChatListResetWith1000Chats)->Unit(benchmark::kMillisecond);

// A message arrives in the chat at the bottom of the list: the row redraws and moves to the top.
void BM_ChatListRowUpdateWith1000Chats(benchmark::State& state) {
  Chats& all = chats();
  ChatListModel model(all.messenger.get());
  for (auto _ : state) {
    const QString id = model.data(model.index(model.count() - 1), ChatListModel::IdRole).toString();
    const std::shared_ptr<Contact> contact = all.byId.value(id);
    const Date now = all.newest + std::chrono::seconds(++all.arrivals);
    auto message = ChatMessage::create(QUuid::createUuid(), "Are you still coming?", false, now,
                                       ChatMessage::Status::received);
    message->setContact(contact);
    all.messenger->context.insert(message);
    contact->setLastActivity(now);
    contact->setUnreadCount(contact->unreadCount() + 1);
    drain();
    if (model.data(model.index(0), ChatListModel::IdRole).toString() != id) {
      state.SkipWithError("the row did not move to the top");
      break;
    }
  }
}
BENCHMARK(BM_ChatListRowUpdateWith1000Chats)->Unit(benchmark::kMicrosecond);

// The yardstick: every row's texts read once, in list order, without the model around them.
void BM_RowTextsOf1000Chats(benchmark::State& state) {
  Chats& all = chats();
  const std::vector<ChatListModel::Chat> list = ChatListModel::chats(all.messenger->context);
  for (auto _ : state) {
    for (const ChatListModel::Chat& chat : list) {
      const Contact& contact = *chat.contact;
      const QString name = QString::fromStdString(contact.name());
      benchmark::DoNotOptimize(contactStatusText(contact.state(), contact.lastMessage().get()));
      benchmark::DoNotOptimize(avatarInitial(name));
      benchmark::DoNotOptimize(avatarHue(name));
      benchmark::DoNotOptimize(unreadBadgeText(contact.unreadCount()));
      benchmark::DoNotOptimize(contact.isVerified());
      benchmark::DoNotOptimize(contact.disappearAfter().has_value());
    }
  }
}
BENCHMARK(BM_RowTextsOf1000Chats)->Unit(benchmark::kMillisecond);

}  // namespace
