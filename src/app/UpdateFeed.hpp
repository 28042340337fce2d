#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ruvo {

// The update feed: what the maker announces as the newest version, signed with the maker's
// Ed25519 key. The app only announces it; nothing is downloaded or run.
//
// The file served at the feed URL is two parts:
//   line 1: the Base64 text of the 64-byte Ed25519 signature, then one "\n";
//   the rest: the feed itself, exactly the bytes that were signed, a JSON object
//     {"version": "1.2.0", "build": "57", "notes": "What changed."}
//   where "version" (dotted decimal numbers) is required and "build" (decimal digits) and
//   "notes" (text) are optional. Unknown keys are ignored.
// The signature is detached from the feed's bytes, so the JSON is never re-encoded before it is
// checked; tools/ruvo-update-sign makes such a file.
struct UpdateFeed {
  QString version;
  QString build;
  QString notes;

  // Takes the served file and the maker's 32-byte public key; returns the feed when the
  // signature is valid for its bytes and they hold a well-formed feed, else nothing. Never throws.
  static std::optional<UpdateFeed> verify(const QByteArray& file, const QByteArray& publicKey);

  // Takes two versions (dotted decimal numbers, a missing part counting as 0) and their builds
  // (decimal digits or empty); returns whether the first is newer than the second. Builds decide
  // only between equal versions and only when both are given.
  static bool isNewer(const QString& version, const QString& build, const QString& thanVersion,
                      const QString& thanBuild);
};

}  // namespace ruvo
