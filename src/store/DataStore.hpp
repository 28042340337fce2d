#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "model/SchemaV2.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

// Reads an old on-disk model store: every contact with its messages, every outbox item and seen
// event in the version-2 layout (a version-1 store brought up with SchemaV2::migrate), and the
// count of all messages, those that belong to no contact included. The old store's own file
// format lives behind this interface.
class OldStoreReader {
 public:
  virtual ~OldStoreReader() = default;
  // Takes nothing; returns the whole store. Throws the reader's error.
  virtual SchemaV2::Store read() = 0;
  // Takes nothing; returns how many messages the store holds. Throws the reader's error.
  virtual std::int64_t messageCount() = 0;
};

// Opens an old store: takes the store file's path and whether to bring a version-1 layout up to
// version 2 while opening; returns a reader or throws.
using OldStoreOpener =
    std::function<std::unique_ptr<OldStoreReader>(const std::filesystem::path&, bool migrate)>;

// What sits around the encrypted store's loading: opening it off the main thread, the one-time
// import of the old store, and the dated copies and set-aside folders that keep the user's data
// while stores are converted or replaced. Holds no state.
struct DataStore {
  // Why a conversion refused its result.
  struct ConversionError : std::exception {
    enum class Case { orphanedMessages, mismatch };
    Case errorCase = Case::mismatch;
    std::int64_t orphanCount = 0;  // orphanedMessages: messages that belong to no contact
    const char* what() const noexcept override;
  };

  // A failed opening of the data, with a copy that the recovery screen can offer.
  struct OpenFailure {
    std::exception_ptr error;
    std::optional<std::filesystem::path> backup;
  };

  static constexpr const char* oldStoreName = "Tavelo-v2.store";
  static constexpr const char* storeFolderName = "Store";
  static constexpr const char* backupsFolderName = "Backups";
  static constexpr const char* setAsideFolderName = "Set Aside";
  static constexpr std::chrono::seconds pruneAge{259200};  // 3 days

  // Takes nothing; returns a new, empty in-memory container of the five models.
  static std::unique_ptr<ModelContainer> makeContainer();

  // Takes the store folder and key; loads the store on a pool thread and gives its result to the
  // awaiting coroutine. Throws the load's error.
  static QCoro::Task<EncryptedStore::Loaded> openStore(std::filesystem::path folder,
                                                       platform::SymmetricKey key);

  // Takes the old store file's path; returns the paths of it and its sibling files (its name plus
  // "-" and a suffix) that exist, sorted by name. Never throws: an unlistable folder gives none.
  static std::vector<std::filesystem::path> oldStoreFiles(const std::filesystem::path& storeFile);

  // Takes the items to copy, the copies folder, the current and the last-opened version texts and
  // the current time; copies the items into "Before <version> <date>" there and returns that
  // folder, or nothing when no copy is due or one failed (a failed copy leaves nothing). Never
  // throws.
  static std::optional<std::filesystem::path> copyBeforeConversion(
      const std::vector<std::filesystem::path>& items, const std::filesystem::path& copiesFolder,
      const std::string& currentVersion, const std::optional<std::string>& lastOpenedVersion,
      std::chrono::system_clock::time_point now);

  // Takes the old store file's path and an opener; returns a reader, trying with the migration
  // first and then without it. Throws the second attempt's error.
  static std::unique_ptr<OldStoreReader> openOldContainer(const std::filesystem::path& storeFile,
                                                          const OldStoreOpener& opener);

  // Takes an old contact; returns its record with its messages sorted by id. Never throws.
  static ContactRecord contactRecord(const SchemaV2::Contact& contact);

  // Takes the old store file's path, an opener, the new store's folder (which must not exist) and
  // the store key; writes the converted store and proves that it reads back unchanged. Throws
  // ConversionError (orphanedMessages before anything is written, mismatch) or the error of
  // opening, reading, writing or reading back; after any failure that follows the write, the
  // new folder is removed. Never deletes the old store's files.
  static void convertOldStore(const std::filesystem::path& storeFile, const OldStoreOpener& opener,
                              const std::filesystem::path& storeFolder,
                              const platform::SymmetricKey& key);

  // Takes the Application Support folder, the current time and the vault's check-file mover;
  // moves the old store's files, the "Store" folder and the check file into "Set Aside/<date>"
  // and returns that folder. Throws the first failure; what moved before it stays moved.
  static std::filesystem::path setAside(
      const std::filesystem::path& applicationSupport, std::chrono::system_clock::time_point now,
      const std::function<void(const std::filesystem::path&)>& moveCheckFile);

  // Takes a folder; returns its entry with the latest creation time (the first listed among
  // equals; an unreadable time counts as the distant past), or nothing. Never throws.
  static std::optional<std::filesystem::path> newestEntry(const std::filesystem::path& folder);

  // Takes a folder and the current time; removes every entry created more than 3 days earlier.
  // Entries without a readable creation time stay. Never throws.
  static void pruneOldEntries(const std::filesystem::path& folder,
                              std::chrono::system_clock::time_point now);

  // Takes a path; returns its creation (birth) time, or nothing when the file system cannot
  // tell. Never throws.
  static std::optional<std::chrono::system_clock::time_point> creationDate(
      const std::filesystem::path& path);

  // Takes a time; returns its local date text "yyyy-MM-ddTHHmmss". Never throws.
  static std::string dateText(std::chrono::system_clock::time_point time);
};

// Takes the short version and the build number (either may be missing); returns
// "<short> (<build>)" with "?" for each missing one. Never throws.
std::string appVersionString(const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& build);
// Takes nothing; returns the running app's version text: QCoreApplication's version as the short
// version and its "buildVersion" property as the build. Never throws.
std::string appVersionString();

}  // namespace ruvo
