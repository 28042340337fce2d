#pragma once

// The random source PQClean draws from (PQCLEAN_randombytes). Normally it is the system
// generator; a ScriptedRandomScope makes it hand out fixed bytes on the current thread instead,
// which is how seeded ML-DSA keys are made (key generation draws exactly one 32-byte seed).

#include <cstddef>

#include "platform/Bytes.hpp"

namespace ruvo::platform::detail {

// Scopes do not nest: the end of any scope returns the thread to the system generator.
class ScriptedRandomScope {
 public:
  // Serves `script` (which must outlive the scope) to PQClean on this thread until destroyed.
  explicit ScriptedRandomScope(ByteView script) noexcept;
  ScriptedRandomScope(const ScriptedRandomScope&) = delete;
  ScriptedRandomScope& operator=(const ScriptedRandomScope&) = delete;
  ~ScriptedRandomScope();

  // True when the library drew exactly the scripted bytes: no fewer and no more.
  bool consumedExactly() const noexcept;
};

}  // namespace ruvo::platform::detail
