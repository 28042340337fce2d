#pragma once

// What the fuzz targets of every area share: the refusal contract, input helpers and the lists
// of targets that FuzzTargets.cpp joins into one.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/CryptoError.hpp"
#include "crypto/JsonCoding.hpp"
#include "fuzz/FuzzTargets.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::fuzz {

namespace detail {

template <typename F>
void catching(F& parse) {
  parse();
}

template <typename Error, typename... Rest, typename F>
void catching(F& parse) {
  try {
    catching<Rest...>(parse);
  } catch (const Error&) {
  }
}

}  // namespace detail

// Runs a parser and swallows exactly the errors its contract names: those of the cryptographic
// core and the JSON coders, and the ones given.
template <typename... Errors, typename F>
void refusing(F&& parse) {
  detail::catching<CryptoError, DecodingError, nlohmann::json::exception,
                   platform::PlatformCryptoError, Errors...>(parse);
}

// Takes a property of a parser's result and what it says; throws std::logic_error, which no
// target catches, when it does not hold: a parser that accepts what it should refuse is a bug too.
inline void expect(bool holds, const char* what) {
  if (!holds) throw std::logic_error(what);
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string_view textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return textOf(ByteView(data, size));
}
inline Bytes filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// Takes a first byte (a target's choice of form or mode) and the rest; returns them joined.
inline Bytes tagged(std::uint8_t first, ByteView rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}
inline Bytes tagged(std::uint8_t first, std::string_view rest) {
  return tagged(first, ByteView(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
}

// An input read from its front: bytes that run out read as zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }
  // Takes a count of bytes (at most 8); returns them as a big-endian number.
  std::uint64_t number(std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | byte();
    return value;
  }
  // Takes a count; returns up to that many bytes.
  ByteView take(std::size_t count) {
    const ByteView taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }
  ByteView rest() const { return rest_; }
  std::string_view restText() const { return textOf(rest_); }

 private:
  ByteView rest_;
};

// The targets of each area, in a stable order.
std::span<const Target> coreTargets();
std::span<const Target> relayTargets();
std::span<const Target> dnsTargets();
std::span<const Target> torTargets();
std::span<const Target> fileTargets();
std::span<const Target> groupTargets();
std::span<const Target> storeTargets();
std::span<const Target> backupTargets();

}  // namespace ruvo::fuzz
