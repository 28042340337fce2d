#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ruvo::socketio {

// A read or write that failed or met the end of the stream.
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Take a blocking socket and a byte count; return exactly that many bytes. Throw SocketError.
std::string readExact(int fd, std::size_t count);
// Take a blocking socket and bytes; write them all. Throw SocketError.
void writeAll(int fd, const std::string& bytes);
// Take a port; return a TCP socket connected to 127.0.0.1 at it. Throw SocketError.
int connectLoopback(std::uint16_t port);
// Take nothing; return a listening TCP socket on 127.0.0.1 at a port the system picks, and
// that port. Throw SocketError with the system's text.
std::pair<int, std::uint16_t> listenLoopback();
// Take a source and a destination socket; copy until the source ends or either fails. Never throw.
void copyUntilEnd(int from, int to) noexcept;

}  // namespace ruvo::socketio
