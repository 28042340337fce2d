#pragma once

#include <cstddef>

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes a count; returns that many bytes from the system's secure generator (0 gives none). Never
// throws: the process stops if the generator fails.
Bytes randomBytes(std::size_t count);

}  // namespace ruvo
