#pragma once

#include <string>

namespace ruvo::platform {

// Hands a local file to the desktop's default program for its type, through GIO's default
// handler, which reports when no program could be started (a desktop "open" call that always
// claims success would hide that). Main thread; it waits only for the program's start.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Takes the path of a local file; starts the default program for it. Returns an empty text, or
  // the error that kept it from starting. Never throws.
  virtual std::string open(const std::string& localPath);
};

}  // namespace ruvo::platform
