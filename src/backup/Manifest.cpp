/*
 * Turns the manifest into JSON text and back. Reading checks that the three keys are there and of
 * the right type before it copies a value, so a caller gets a whole manifest or a Failure.
 */
#include "backup/Manifest.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "backup/BackupFailure.hpp"

namespace ruvo::Backup {

std::string Manifest::encode() const {
  return nlohmann::json{{"format", format}, {"appVersion", appVersion}, {"createdAt", createdAt}}
      .dump();
}

Manifest Manifest::decode(ByteView json) {
  // With exceptions switched off, malformed text yields a discarded value, which is not an object
  // and so fails the next test.
  const auto object = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (!object.is_object()) throw Failure::notABackup();
  const auto format = object.find("format");
  const auto appVersion = object.find("appVersion");
  const auto createdAt = object.find("createdAt");
  // An integer, not any number: 1.0 is refused as the writers' decoder refuses it.
  if (format == object.end() || !format->is_number_integer() || appVersion == object.end() ||
      !appVersion->is_string() || createdAt == object.end() || !createdAt->is_number()) {
    throw Failure::notABackup();
  }
  Manifest manifest;
  // Clamped because a plain conversion would wrap: 9223372036854775808, one above the signed
  // maximum, would become a negative format number.
  manifest.format = format->is_number_unsigned() &&
                            format->get<std::uint64_t>() >
                                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        ? std::numeric_limits<std::int64_t>::max()
                        : format->get<std::int64_t>();
  manifest.appVersion = appVersion->get<std::string>();
  manifest.createdAt = createdAt->get<double>();
  return manifest;
}

}  // namespace ruvo::Backup
