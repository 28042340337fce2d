#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo {

// The per-session book of one-time mailboxes: the two base address keys, the next index to send,
// which indices arrived, and, per address key the ratchet has used, the range of indices that
// arrived under it. From it come the mailboxes to listen on and the look-ahead for catch-up scans.
struct AddressBook {
  static constexpr std::int64_t windowBelow = 10;  // listened on below the highest index
  static constexpr std::int64_t windowAbove = 6;   // listened on above it
  static constexpr std::int64_t lookahead = 10;    // indices scanned beyond the window
  // Spots that left the window unreceived and are still listened on, newest kept.
  static constexpr std::size_t missedLimit = 64;

  // A range of indices that arrived under one address key (absent: the base `receiveKey`).
  struct Epoch {
    std::optional<Bytes> key;
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    bool operator==(const Epoch&) const = default;

    // Takes nothing; returns the stored JSON form.
    nlohmann::json toJson() const;
    // Takes the stored JSON form; returns the epoch; throws DecodingError.
    static Epoch fromJson(const nlohmann::json& object);
  };

  // One mailbox to listen on: a message index and its address key (absent: `receiveKey`).
  struct Spot {
    std::uint32_t index = 0;
    std::optional<Bytes> addressKey;
    bool operator==(const Spot&) const = default;

    // Takes nothing; returns "<index>:<first 8 key bytes in hex>", or "<index>:s" without a key.
    std::string identifier() const;
  };

  Bytes sendKey;
  Bytes receiveKey;
  std::uint32_t nextSend = 0;
  std::int64_t highestReceived = -1;
  std::set<std::uint32_t> received;
  std::vector<Epoch> epochs;
  // The spots of indices that the window left behind before they arrived, lowest index first.
  // Relays do not keep a sender's order (one that connected late, or a slow one, hands on newer
  // messages first), so a message may arrive long after later ones; it is still awaited here.
  std::vector<Spot> missed;
  std::int64_t formatVersion = 1;

  // Takes the two base address keys of a new session; returns its book. The book starts with one
  // keyless epoch that has received nothing (lowest 0, highest -1), so that a new session listens
  // on its base mailboxes 0 to 5 before any message has arrived.
  static AddressBook forNewSession(Bytes sendKey, Bytes receiveKey);

  // Takes the ratchet's next receiving address key, if any; returns the mailboxes to listen on:
  // the missed spots, then indices max(0, h - 10) to h + 6 not yet received, each with its
  // candidate keys.
  std::vector<Spot> listeningSpots(const std::optional<Bytes>& currentKey) const;
  // Takes the current key, if any; returns the spots of the ten indices after the window.
  std::vector<Spot> lookaheadSpots(const std::optional<Bytes>& currentKey) const;
  // Takes an index and the current key, if any; returns the address keys (absent: `receiveKey`)
  // under which a message with that index may arrive; may be empty.
  std::vector<std::optional<Bytes>> candidateKeys(std::uint32_t index,
                                                  const std::optional<Bytes>& currentKey) const;
  // Takes an index and the key it arrived under (absent: `receiveKey`); records its arrival.
  // Indices that the window passes unreceived become missed spots; an index below the window
  // only leaves them.
  void recordReceived(std::uint32_t index, const std::optional<Bytes>& key);

  // Takes nothing; returns the stored JSON form.
  nlohmann::json toJson() const;
  // Takes the stored JSON form; returns the book (formatVersion always 1; a book without "epochs"
  // gets one keyless epoch from 0 to its highest index); throws DecodingError.
  static AddressBook fromJson(const nlohmann::json& object);

  bool operator==(const AddressBook&) const = default;
};

}  // namespace ruvo
