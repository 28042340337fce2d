#pragma once

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes data of at most 16380 bytes; returns its 4-byte big-endian length, the data and zeros up to
// the first bucket of 512, 2048, 8192 or 16384 bytes that holds them all; throws
// CryptoError(messageTooLarge) for longer data.
Bytes padMessage(ByteView data);
// Takes padded bytes; returns the data their length field announces, ignoring what follows;
// throws CryptoError(malformed) when the length field or the announced data is cut short.
Bytes unpadMessage(ByteView padded);

}  // namespace ruvo
