#include "store/DataStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <system_error>

#include "platform/PrivateFolder.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;

// Every entry of a folder in listing order; a folder that cannot be listed has none.
std::vector<fs::path> listFolder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return {};
    entries.push_back(it->path());
  }
  return entries;
}

std::string replaceSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '-');
  return text;
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

const char* DataStore::ConversionError::what() const noexcept {
  return errorCase == Case::orphanedMessages ? "orphanedMessages" : "mismatch";
}

std::unique_ptr<ModelContainer> DataStore::makeContainer() { return ruvo::makeContainer(); }

QCoro::Task<EncryptedStore::Loaded> DataStore::openStore(std::filesystem::path folder,
                                                         platform::SymmetricKey key) {
  // The outcome travels as one shared value: nothing of the loaded store is copied, and the
  // load's own error reaches the caller unchanged.
  struct Outcome {
    std::optional<EncryptedStore::Loaded> loaded;
    std::exception_ptr error;
  };
  QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run([folder, key] {
    auto outcome = std::make_shared<Outcome>();
    try {
      outcome->loaded = EncryptedStore::load(folder, key);
    } catch (...) {
      outcome->error = std::current_exception();
    }
    platform::releaseThreadState();
    return outcome;
  });
  std::shared_ptr<Outcome> outcome = co_await future;
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->loaded);
}

std::vector<fs::path> DataStore::oldStoreFiles(const fs::path& storeFile) {
  const fs::path folder = storeFile.parent_path();
  const std::string name = storeFile.filename().string();
  std::vector<std::string> kept;
  for (const fs::path& entry : listFolder(folder)) {
    const std::string entryName = entry.filename().string();
    if (entryName == name || entryName.starts_with(name + "-")) kept.push_back(entryName);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<fs::path> out;
  for (const std::string& entryName : kept) out.push_back(folder / entryName);
  return out;
}

std::optional<fs::path> DataStore::copyBeforeConversion(
    const std::vector<fs::path>& items, const fs::path& copiesFolder,
    const std::string& currentVersion, const std::optional<std::string>& lastOpenedVersion,
    std::chrono::system_clock::time_point now) {
  if (lastOpenedVersion && *lastOpenedVersion == currentVersion) return std::nullopt;
  if (items.empty()) return std::nullopt;
  const std::string prefix = "Before " + replaceSlashes(currentVersion);
  for (const fs::path& entry : listFolder(copiesFolder)) {
    if (entry.filename().string().starts_with(prefix)) return std::nullopt;
  }
  const fs::path copy = copiesFolder / (prefix + " " + dateText(now));
  std::error_code error;
  platform::makePrivateFolder(copy, error);
  for (const fs::path& item : items) {
    if (error) break;
    fs::copy(item, copy / item.filename(), fs::copy_options::recursive, error);
  }
  if (error) {
    removeQuietly(copy);
    return std::nullopt;
  }
  return copy;
}

std::unique_ptr<OldStoreReader> DataStore::openOldContainer(const fs::path& storeFile,
                                                            const OldStoreOpener& opener) {
  try {
    return opener(storeFile, true);
  } catch (...) {
    // A store the migration cannot take may still open as it is; its error is the one that counts.
  }
  return opener(storeFile, false);
}

ContactRecord DataStore::contactRecord(const SchemaV2::Contact& old) {
  const SchemaV1::Contact& c = old.base;
  std::vector<MessageRecord> messages;
  messages.reserve(old.messages.size());
  for (const SchemaV2::ChatMessage& m : old.messages) {
    messages.push_back(MessageRecord{m.id,
                                     m.sealedBody,
                                     m.sealedFile,
                                     m.fileStateRaw,
                                     m.outgoing,
                                     m.date,
                                     m.statusRaw,
                                     m.expiresAt,
                                     m.sealedUnsupported,
                                     std::nullopt,
                                     std::nullopt,
                                     {}});
  }
  sortByIdText(messages);
  return ContactRecord{c.id,
                       c.sealedName,
                       c.createdAt,
                       c.lastActivity,
                       c.stateRaw,
                       c.unreadCount,
                       c.isVerified,
                       c.disappearAfter,
                       c.myRelays,
                       c.previousRelays,
                       c.previousRelaysUntil,
                       c.theirRelays,
                       std::nullopt,
                       c.inviteMailbox,
                       c.sealedInviteMailboxKey,
                       c.sealedInvitationSecrets,
                       c.sealedInvitationLink,
                       c.inviteExpiresAt,
                       c.sealedRatchet,
                       c.sealedAddresses,
                       c.sealedSafetyCode,
                       old.theirFeatureLevel,
                       old.toldFeatureLevel,
                       std::move(messages)};
}

void DataStore::convertOldStore(const fs::path& storeFile, const OldStoreOpener& opener,
                                const fs::path& storeFolder, const platform::SymmetricKey& key) {
  std::unique_ptr<OldStoreReader> reader = openOldContainer(storeFile, opener);
  const SchemaV2::Store old = reader->read();

  std::vector<ContactRecord> contacts;
  contacts.reserve(old.contacts.size());
  for (const SchemaV2::Contact& contact : old.contacts) contacts.push_back(contactRecord(contact));
  sortByIdText(contacts);

  StatePayload state;
  for (const SchemaV2::OutboxItem& o : old.outboxItems) {
    state.outbox.push_back(OutboxRecord{o.eventID, o.eventJSON, o.relays, o.messageID, o.isolation,
                                        o.createdAt, o.attempts, std::nullopt});
  }
  for (const SchemaV2::SeenEvent& s : old.seenEvents)
    state.seen.push_back(SeenRecord{s.eventID, s.date});
  const auto byEvent = [](const auto& a, const auto& b) { return a.eventID < b.eventID; };
  std::stable_sort(state.outbox.begin(), state.outbox.end(), byEvent);
  std::stable_sort(state.seen.begin(), state.seen.end(), byEvent);

  const std::int64_t count = reader->messageCount();
  std::int64_t held = 0;
  for (const ContactRecord& contact : contacts)
    held += static_cast<std::int64_t>(contact.messages.size());
  if (count != held) {
    ConversionError error;
    error.errorCase = ConversionError::Case::orphanedMessages;
    error.orphanCount = count - held;
    throw error;
  }

  EncryptedStore::writeAll(contacts, {}, state, storeFolder, key);
  // From here on the folder is ours: a store that did not prove itself must not stay behind,
  // or it would pass for a finished import and block the next attempt.
  try {
    const EncryptedStore::Contents back = EncryptedStore::readAll(storeFolder, key);
    if (back.contacts != contacts || back.state != state) {
      ConversionError error;
      error.errorCase = ConversionError::Case::mismatch;
      throw error;
    }
  } catch (...) {
    removeQuietly(storeFolder);
    throw;
  }
}

fs::path DataStore::setAside(const fs::path& applicationSupport,
                             std::chrono::system_clock::time_point now,
                             const std::function<void(const fs::path&)>& moveCheckFile) {
  const fs::path folder = applicationSupport / setAsideFolderName / dateText(now);
  platform::makePrivateFolder(folder);
  std::vector<fs::path> items = oldStoreFiles(applicationSupport / oldStoreName);
  const fs::path store = applicationSupport / storeFolderName;
  if (fs::exists(fs::symlink_status(store))) items.push_back(store);
  for (const fs::path& item : items) fs::rename(item, folder / item.filename());
  if (moveCheckFile) moveCheckFile(folder);
  return folder;
}

std::optional<std::chrono::system_clock::time_point> DataStore::creationDate(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) {
    return std::nullopt;
  }
  if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.stx_btime.tv_sec) +
          std::chrono::nanoseconds(info.stx_btime.tv_nsec)));
}

std::optional<fs::path> DataStore::newestEntry(const fs::path& folder) {
  const std::vector<fs::path> entries = listFolder(folder);
  if (entries.empty()) return std::nullopt;
  const auto dateOf = [](const fs::path& path) {
    return creationDate(path).value_or(std::chrono::system_clock::time_point::min());
  };
  fs::path newest = entries.front();
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (dateOf(newest) < dateOf(entries[i])) newest = entries[i];
  }
  return newest;
}

void DataStore::pruneOldEntries(const fs::path& folder, std::chrono::system_clock::time_point now) {
  for (const fs::path& entry : listFolder(folder)) {
    const auto created = creationDate(entry);
    if (created && now - *created > pruneAge) removeQuietly(entry);
  }
}

std::string DataStore::dateText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return "0000-00-00T000000";
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%S", &local);
  return std::string(text, length);
}

std::string appVersionString(const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& build) {
  return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string appVersionString() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return appVersionString(std::nullopt, std::nullopt);
  const QString version = QCoreApplication::applicationVersion();
  const QVariant build = app->property("buildVersion");
  return appVersionString(
      version.isEmpty() ? std::nullopt : std::optional<std::string>(version.toStdString()),
      build.typeId() == QMetaType::QString
          ? std::optional<std::string>(build.toString().toStdString())
          : std::nullopt);
}

}  // namespace ruvo
