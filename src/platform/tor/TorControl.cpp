#include "platform/tor/TorControl.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace ruvo {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::string TorControl::Reply::text() const {
  std::string out = std::to_string(code);
  for (const auto& line : lines) out += " " + line;
  return out;
}

std::unique_ptr<TorControl> TorControl::connect(const std::string& socketPath,
                                                std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) {
    throw TorControlError("the control socket path is too long");
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TorControlError(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      return std::unique_ptr<TorControl>(new TorControl(fd));
    }
    const int error = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw TorControlError(std::string("the control socket does not answer: ") +
                            std::strerror(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TorControl::~TorControl() {
  close();
  ::close(fd_);
}

void TorControl::authenticate(const std::string& cookiePath) {
  std::ifstream in(cookiePath, std::ios::binary);
  const std::string cookie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (cookie.size() != 32) throw TorControlError("tor's control cookie cannot be read");
  const Reply reply = command("AUTHENTICATE " + hex(cookie));
  if (!reply.ok()) throw TorControlError("tor refused the control cookie: " + reply.text());
}

TorControl::Reply TorControl::command(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos) {
    throw TorControlError("a control command must be one line");
  }
  const std::string out = line + "\r\n";
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TorControlError(std::string("control write: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    auto [code, lines] = readMessage();
    if (code == 650) {
      std::string joined;
      for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
      pendingEvents_.push_back(std::move(joined));
      continue;
    }
    return Reply{code, std::move(lines)};
  }
}

std::optional<std::string> TorControl::nextEvent() noexcept {
  if (!pendingEvents_.empty()) {
    std::string event = std::move(pendingEvents_.front());
    pendingEvents_.pop_front();
    return event;
  }
  try {
    for (;;) {
      auto [code, lines] = readMessage();
      if (code != 650) continue;
      std::string joined;
      for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
      return joined;
    }
  } catch (const TorControlError&) {
    return std::nullopt;
  }
}

void TorControl::close() noexcept {
  std::lock_guard lock(closeMutex_);
  ::shutdown(fd_, SHUT_RDWR);
}

std::string TorControl::quote(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string TorControl::readLine() {
  for (;;) {
    const auto end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (buffer_.size() > (1U << 20)) throw TorControlError("control line too long");
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TorControlError("the control connection closed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::pair<int, std::vector<std::string>> TorControl::readMessage() {
  return readMessage([this] { return readLine(); });
}

std::pair<int, std::vector<std::string>> TorControl::readMessage(
    const std::function<std::string()>& nextLine) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line = nextLine();
    if (line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[0]))) {
      throw TorControlError("malformed control reply: " + line);
    }
    const int code = std::stoi(line.substr(0, 3));
    const char kind = line[3];
    lines.push_back(line.substr(4));
    if (kind == '+') {
      // A data block, ended by a line with a single ".".
      for (std::string data = nextLine(); data != "."; data = nextLine()) {
        lines.push_back(data.rfind("..", 0) == 0 ? data.substr(1) : data);
      }
    } else if (kind == ' ') {
      return {code, std::move(lines)};
    } else if (kind != '-') {
      throw TorControlError("malformed control reply: " + line);
    }
  }
}

}  // namespace ruvo
