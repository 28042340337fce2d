#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/keyring/Keyring.hpp"

namespace ruvo::test {

// A keyring in memory, with both stores, scripted failures and a log of what was asked of it.
class MemoryKeyring final : public platform::Keyring {
 public:
  enum class Operation { read, add, remove };
  struct Call {
    Operation operation;
    std::string account;
    bool dataProtection;
    std::thread::id thread = std::this_thread::get_id();  // the thread that asked
  };

  ReadResult copyMatching(const platform::KeyringQuery& query) override {
    std::lock_guard guard(mutex_);
    log_.push_back({Operation::read, query.account, query.dataProtection});
    if (auto failure = failureFor(Operation::read, query)) return {*failure, std::nullopt};
    auto found = items_.find(key(query));
    if (found == items_.end()) return {platform::keyringStatus::itemNotFound, std::nullopt};
    return {platform::keyringStatus::success, found->second};
  }

  std::int32_t add(const platform::KeyringQuery& query, const std::string& label,
                   ByteView value) override {
    std::lock_guard guard(mutex_);
    log_.push_back({Operation::add, query.account, query.dataProtection});
    if (auto failure = failureFor(Operation::add, query)) return *failure;
    if (items_.count(key(query)) != 0) return platform::keyringStatus::duplicateItem;
    items_[key(query)] = Bytes(value.begin(), value.end());
    labels_[key(query)] = label;
    return platform::keyringStatus::success;
  }

  std::int32_t remove(const platform::KeyringQuery& query) override {
    std::lock_guard guard(mutex_);
    log_.push_back({Operation::remove, query.account, query.dataProtection});
    if (auto failure = failureFor(Operation::remove, query)) return *failure;
    return items_.erase(key(query)) != 0 ? platform::keyringStatus::success
                                         : platform::keyringStatus::itemNotFound;
  }

  // Test controls.
  void put(const std::string& account, Bytes value, bool dataProtection = true) {
    std::lock_guard guard(mutex_);
    items_[{service_, account, dataProtection}] = std::move(value);
  }
  std::optional<Bytes> get(const std::string& account, bool dataProtection = true) const {
    std::lock_guard guard(mutex_);
    auto found = items_.find({service_, account, dataProtection});
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  std::string labelOf(const std::string& account) const {
    std::lock_guard guard(mutex_);
    auto found = labels_.find({service_, account, true});
    return found == labels_.end() ? std::string() : found->second;
  }
  // Makes `operation` on `account` (any account when empty) answer `status` from now on.
  void fail(Operation operation, std::string account, std::int32_t status) {
    std::lock_guard guard(mutex_);
    failures_.push_back({operation, std::move(account), status});
  }
  void clearFailures() {
    std::lock_guard guard(mutex_);
    failures_.clear();
  }
  std::vector<Call> log() const {
    std::lock_guard guard(mutex_);
    return log_;
  }
  void clearLog() {
    std::lock_guard guard(mutex_);
    log_.clear();
  }
  std::size_t itemCount() const {
    std::lock_guard guard(mutex_);
    return items_.size();
  }
  const std::string& service() const { return service_; }
  explicit MemoryKeyring(std::string service = "org.ruvo.Ruvo.tests")
      : service_(std::move(service)) {}

 private:
  using Key = std::tuple<std::string, std::string, bool>;
  struct Failure {
    Operation operation;
    std::string account;
    std::int32_t status;
  };
  static Key key(const platform::KeyringQuery& query) {
    return {query.service, query.account, query.dataProtection};
  }
  std::optional<std::int32_t> failureFor(Operation operation,
                                         const platform::KeyringQuery& query) const {
    for (const Failure& failure : failures_) {
      if (failure.operation == operation &&
          (failure.account.empty() || failure.account == query.account)) {
        return failure.status;
      }
    }
    return std::nullopt;
  }

  std::string service_;
  mutable std::mutex mutex_;
  std::map<Key, Bytes> items_;
  std::map<Key, std::string> labels_;
  std::vector<Failure> failures_;
  std::vector<Call> log_;
};

}  // namespace ruvo::test
