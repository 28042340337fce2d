#pragma once

#include <cstdint>
#include <string>

#include "platform/Bytes.hpp"

namespace ruvo::Backup {

// The archive's first entry, "manifest.json": which format wrote it, by which app version, when.
struct Manifest {
  std::int64_t format = 1;
  std::string appVersion;
  double createdAt = 0;  // seconds since 2001-01-01 00:00:00 UTC

  // Takes nothing; returns the compact JSON object of the three keys.
  std::string encode() const;
  // Takes the entry's bytes; returns the manifest. Throws Failure(notABackup) for anything but a
  // JSON object whose "format" is an integer (a format beyond 64 bits reads as the largest),
  // "appVersion" a text and "createdAt" a number; other keys are ignored.
  static Manifest decode(ByteView json);

  bool operator==(const Manifest&) const = default;
};

}  // namespace ruvo::Backup
