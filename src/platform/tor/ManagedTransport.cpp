#include "platform/tor/ManagedTransport.hpp"

#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string_view>

namespace ruvo {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::unique_ptr<ManagedTransport> ManagedTransport::launch(const std::string& program,
                                                           const std::string& transport,
                                                           const std::string& stateDirectory) {
  ChildProcess::Options options;
  options.program = program;
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.extraEnvironment = {
      "TOR_PT_MANAGED_TRANSPORT_VER=1",
      "TOR_PT_STATE_LOCATION=" + stateDirectory + "/",
      "TOR_PT_CLIENT_TRANSPORTS=" + transport,
      "TOR_PT_EXIT_ON_STDIN_CLOSE=1",
  };
  std::unique_ptr<ManagedTransport> pt(new ManagedTransport());
  pt->child_ = ChildProcess::spawn(options);

  const int fd = pt->child_->stdoutFd();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string buffer;
  for (;;) {
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      const ReportLine said = readReportLine(line, transport);
      if (said.kind == ReportLine::Kind::port) {
        pt->socksPort_ = said.port;
      } else if (said.kind == ReportLine::Kind::error) {
        throw std::runtime_error(said.error);
      } else if (said.kind == ReportLine::Kind::done) {
        if (pt->socksPort_ == 0) throw std::runtime_error(transport + " offered no SOCKS5 port");
        pt->drain_ = std::thread([fd] {
          char chunk[1024];
          while (::read(fd, chunk, sizeof chunk) > 0) {
          }
        });
        return pt;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(transport + " did not report its port in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[1024];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      pt->child_->waitFor(std::chrono::seconds(1));
      throw std::runtime_error(transport + " ended while starting (" +
                               pt->child_->exitDescription() + ")");
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

ManagedTransport::ReportLine ManagedTransport::readReportLine(const std::string& line,
                                                              const std::string& transport) {
  using Kind = ReportLine::Kind;
  if (startsWith(line, "CMETHOD " + transport + " socks5 ")) {
    // The whole text after the last colon is the port: a number that std::atoi would read from
    // its digits alone, or wrap into range, is not one.
    const auto colon = line.rfind(':');
    const std::string_view text =
        colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1);
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) {
      return {Kind::error, 0, "bad CMETHOD line: " + line};
    }
    return {Kind::port, static_cast<std::uint16_t>(port), {}};
  }
  if (startsWith(line, "CMETHOD-ERROR ") || startsWith(line, "ENV-ERROR ") ||
      startsWith(line, "VERSION-ERROR ")) {
    return {Kind::error, 0, line.substr(line.find(' ') + 1)};
  }
  if (line == "CMETHODS DONE") return {Kind::done, 0, {}};
  return {};
}

ManagedTransport::~ManagedTransport() {
  child_->closeStdin();
  child_->stop(std::chrono::milliseconds(2000));
  if (drain_.joinable()) drain_.join();
}

}  // namespace ruvo
