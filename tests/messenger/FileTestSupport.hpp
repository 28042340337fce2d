/*
 * Supports file transfer tests with a scratch data folder, an event loop wait and file servers
 * held in memory. A test fills one FakeServers and hands its factory() to the code under test. The
 * stores that factory makes keep no state of their own: they read and write that one FakeServers,
 * so blobs, refusals and recorded calls are shared between them. The FakeServers must therefore
 * outlive the factory and its stores, and stay at the same address.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/Hex.hpp"
#include "files/BlobStore.hpp"
#include "files/Blossom.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"

namespace ruvo::test {

// The files folder lives under the app data folder: this binary is no test host, so that folder
// is pointed at a scratch folder made for the run and removed after it.
class ScratchAppData : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvo-files-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and is only a real path after this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    folder_ = pattern;
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};
// Being inline, the variable is initialised once however many test sources include this header, so
// one environment is registered. GoogleTest takes ownership and deletes it.
inline ::testing::Environment* const scratchAppData =
    ::testing::AddGlobalTestEnvironment(new ScratchAppData);

// Runs the event loop until `done` holds or five seconds passed (joining runs on a worker).
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before the deadline, so one that already holds returns true without
  // running any events.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  return true;
}

// File servers in memory: what each holds, which refuse, and every request made of them.
struct FakeServers {
  struct Call {
    std::string what;  // "has", "upload", "download", "delete"
    std::string server;
    std::string sha256;
  };
  struct Made {
    ProxySetting route;
    std::string isolation;
  };

  std::map<std::string, std::map<std::string, Bytes>> blobs;
  // Servers that refuse uploads after accepting this many (0: every upload).
  std::map<std::string, int> refuseUploadsAfter;
  std::set<std::string> refuseDownloads;
  // Servers that answer downloads with other bytes than asked for.
  std::set<std::string> corruptDownloads;
  // Runs inside upload() after the call is recorded but before refusals are looked up, so a change
  // it makes to them affects that same upload.
  std::function<void()> onUpload;
  std::vector<Call> calls;
  std::vector<Made> made;
  // Only uploads and deletes add a key, so positions here don't line up with those in calls.
  std::vector<std::string> signers;  // hex public keys of the signing keys used

  std::vector<Call> callsOf(const std::string& what, const std::string& server = {}) const {
    // An empty server matches every server. The result is a copy, unaffected by later calls.
    std::vector<Call> out;
    for (const Call& call : calls) {
      if (call.what == what && (server.empty() || call.server == server)) out.push_back(call);
    }
    return out;
  }
  bool holds(const std::string& server, const std::string& sha256) const {
    const auto found = blobs.find(server);
    return found != blobs.end() && found->second.contains(sha256);
  }

  Messenger::BlobStoreFactory factory();
};

class FakeBlobStore final : public BlobStore {
 public:
  explicit FakeBlobStore(FakeServers& servers) : servers_(servers) {}

  QCoro::Task<std::string> upload(Bytes data, std::string sha256, std::string server,
                                  SchnorrKey key, Progress progress) override {
    servers_.calls.push_back({"upload", server, sha256});
    servers_.signers.push_back(hexString(key.publicKey()));
    if (servers_.onUpload) servers_.onUpload();
    if (const auto refusing = servers_.refuseUploadsAfter.find(server);
        refusing != servers_.refuseUploadsAfter.end()) {
      if (refusing->second <= 0) throw Blossom::Failure::refused("full");
      // The allowance counts down in the shared map: with 2, two uploads pass (2 to 1 to 0) and
      // the third is refused. An upload that then fails the hash check has still used one up.
      --refusing->second;
    }
    if (Blossom::sha256Hex(data) != sha256) throw Blossom::Failure::corrupted();
    if (progress) progress(0.5);
    servers_.blobs[server][sha256] = std::move(data);
    co_return server + "/" + sha256;
  }

  QCoro::Task<Bytes> download(std::string address, std::string sha256,
                              std::optional<std::int64_t> maximum, Progress progress) override {
    // Undoes the address built by upload(): cutting at the last slash turns "s1/abc" into "s1" and
    // leaves slashes within the server name alone.
    const std::string server = address.substr(0, address.rfind('/'));
    servers_.calls.push_back({"download", server, sha256});
    if (servers_.refuseDownloads.contains(server)) throw Blossom::Failure::refused("gone");
    const auto held = servers_.blobs.find(server);
    if (held == servers_.blobs.end() || !held->second.contains(sha256)) {
      throw Blossom::Failure::refused("HTTP 404");
    }
    Bytes bytes = held->second.at(sha256);
    // Only the copy is altered, so the stored blob stays intact. The extra byte counts towards the
    // maximum: a 10 byte blob with a maximum of 10 fails as too large, not as corrupted.
    if (servers_.corruptDownloads.contains(server)) bytes.push_back(0);
    if (maximum && static_cast<std::int64_t>(bytes.size()) > *maximum) {
      throw Blossom::Failure::refused("too large");
    }
    if (progress) progress(0.5);
    if (Blossom::sha256Hex(bytes) != sha256) throw Blossom::Failure::corrupted();
    co_return bytes;
  }

  QCoro::Task<bool> deleteBlob(std::string sha256, std::string server, SchnorrKey key) override {
    servers_.calls.push_back({"delete", server, sha256});
    servers_.signers.push_back(hexString(key.publicKey()));
    // An unknown server gets an empty entry here and the answer is false, as for a missing blob.
    co_return servers_.blobs[server].erase(sha256) > 0;
  }

  QCoro::Task<bool> hasBlob(std::string sha256, std::string server) override {
    servers_.calls.push_back({"has", server, sha256});
    // Refusal settings aren't consulted, so a server that refuses downloads still reports the
    // blobs it holds.
    co_return servers_.holds(server, sha256);
  }

 private:
  FakeServers& servers_;
};

inline Messenger::BlobStoreFactory FakeServers::factory() {
  return [this](const ProxySetting& route, const std::string& isolation) {
    made.push_back({route, isolation});
    return std::make_unique<FakeBlobStore>(*this);
  };
}

}  // namespace ruvo::test
