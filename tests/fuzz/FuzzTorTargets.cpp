// Fuzz targets of the Tor side: the handshakes the Tor component's SOCKS5 front and the transport
// bridge read from their clients, tor's control replies, the transports' start-up reports and
// connection arguments, and bridge lines as the user pastes them.

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.hpp"
#include "tor/service/TorBridges.hpp"
#include "platform/tor/ManagedTransport.hpp"
#include "platform/tor/TorControl.hpp"
#include "tor/client/BridgeSetting.hpp"
#include "tor/client/TorClientRuntime.hpp"
#include "tor/client/TorSocksSession.hpp"
#include "tor/transports/PtArguments.hpp"
#include "tor/transports/SocketIo.hpp"
#include "tor/transports/TransportBridge.hpp"

namespace ruvo::fuzz {
namespace {

// A client's greeting offering "no authentication" and "user name and password".
const std::string kGreeting("\x05\x02\x00\x02", 4);
const std::string kPort("\x01\xbb", 2);

std::string credentials(const std::string& user, const std::string& password) {
  return std::string{1, static_cast<char>(user.size())} + user +
         static_cast<char>(password.size()) + password;
}

// Reads a client's handshake as the front does: message after message from the bytes not yet
// taken, each first from every shorter prefix, as bytes arrive in pieces.
void runTorFront(const std::uint8_t* data, std::size_t size) {
  using Stage = TorSocksSession::ClientStage;
  using Kind = TorSocksSession::ClientMessage::Kind;
  constexpr std::size_t kLongestMessage = 3 + 255 + 255;
  std::string in(reinterpret_cast<const char*>(data), size);
  for (Stage stage : {Stage::greeting, Stage::authentication, Stage::request}) {
    for (std::size_t cut = 0; cut < std::min(in.size(), kLongestMessage); ++cut) {
      (void)TorSocksSession::readClientMessage(stage, in.substr(0, cut));
    }
    const auto message = TorSocksSession::readClientMessage(stage, in);
    if (message.kind != Kind::greeting && message.kind != Kind::credentials) return;
    in.erase(0, message.length);
  }
}

std::vector<Bytes> torFrontSeeds() {
  const std::string signIn = kGreeting + credentials("relay-group", std::string(32, 'a'));
  return {bytesOf(signIn + std::string("\x05\x01\x00\x03\x11", 5) + "relay.example.com" + kPort +
                  "early"),
          bytesOf(signIn + std::string("\x05\x01\x00\x01\xc0\x00\x02\x01", 8) + kPort),
          bytesOf(signIn + std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + '\x01' +
                  kPort)};
}

// Reads a client's handshake as the transport bridge does, then checks and converts its
// arguments for both transports.
void runTransportBridge(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const TransportBridge::Connection client{
      [&input](std::size_t count) {
        const ByteView taken = input.take(count);
        if (taken.size() < count) throw socketio::SocketError("unexpected end of stream");
        return std::string(textOf(taken));
      },
      [](const std::string&) {}};
  std::optional<PtArguments> arguments;
  refusing<socketio::SocketError>(
      [&] { arguments = TransportBridge::readHandshake(client).arguments; });
  if (!arguments) return;
  arguments->remove("ruvo-key");
  for (const char* transport : {"obfs4", "snowflake"}) {
    refusing<std::runtime_error>(
        [&] { (void)TransportBridge::transportArguments(transport, *arguments); });
  }
}

std::vector<Bytes> transportBridgeSeeds() {
  const std::string key = "ruvo-key=0123456789abcdef0123456789abcdef;";
  const std::string request = std::string("\x05\x01\x00\x01\xc0\x00\x02\x01", 8) + kPort;
  return {
      bytesOf(kGreeting +
              credentials(key + "cert=ssH+9rP8dG2NLDN2XuFw63hIO/9MNNinLmxQDpVa+7kTOa9/"
                                "m+tGWT1SmSYpQ9uTBGa6Hw;iat-mode=0",
                          std::string(1, '\0')) +
              request),
      bytesOf(kGreeting +
              credentials(key + "url=https://snowflake-broker.example/;fronts=a.example,b.example",
                          "ice=stun:stun.example:3478") +
              std::string("\x05\x01\x00\x03\x0b", 5) + "example.com" + kPort)};
}

// Splits the input into control lines at "\r\n" and reads replies and events from them until
// they run out, asking each for its bootstrap progress.
void runTorControl(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = textOf(data, size);
  std::size_t at = 0;
  const auto nextLine = [&]() -> std::string {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) throw TorControlError("the control connection closed");
    std::string line(text.substr(at, end - at));
    at = end + 2;
    return line;
  };
  refusing<TorControlError>([&] {
    for (;;) {
      const auto [code, lines] = TorControl::readMessage(nextLine);
      std::string joined = std::to_string(code);
      for (const std::string& line : lines) joined += "\n" + line;
      (void)TorClientRuntime::bootstrapProgress(joined);
    }
  });
}

std::vector<Bytes> torControlSeeds() {
  return {bytesOf("250-version=0.4.8.10\r\n250 OK\r\n"),
          bytesOf("650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=45 TAG=loading_descriptors "
                  "SUMMARY=\"Loading relay descriptors\"\r\n250 OK\r\n"),
          bytesOf("250+config-text=\r\nUseBridges 1\r\n..hidden\r\n.\r\n250 OK\r\n"),
          bytesOf("515 Authentication failed: Wrong length on authentication cookie.\r\n")};
}

// The first byte chooses the transport (bit 0) and what the rest is (bit 1): lines of a
// transport's start-up report, or the user name and password fields of a connection to it
// (split at the first NUL byte).
void runPluggableTransport(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string transport = (choice & 1) ? "snowflake" : "obfs4";
  const std::string_view text = input.restText();
  if ((choice & 2) == 0) {
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line(text.substr(at, end - at));
      const auto read = ManagedTransport::readReportLine(line, transport);
      if (read.kind == ManagedTransport::ReportLine::Kind::port) {
        std::string digits = line.substr(line.rfind(':') + 1);
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        expect(!digits.empty() && digits.size() <= 5 &&
                   digits.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoi(digits) == read.port,
               "a port that is not the number the line gives");
      }
      at = end + 1;
    }
    return;
  }
  const std::size_t split = std::min(text.find('\0'), text.size());
  const std::string userName(text.substr(0, split));
  const std::string password(split < text.size() ? text.substr(split + 1) : std::string_view());
  const std::optional<PtArguments> arguments = PtArguments::decode(userName, password);
  if (!arguments) return;
  (void)PtArguments::decode(arguments->encode(), std::string(1, '\0'));
  refusing<std::runtime_error>(
      [&] { (void)TransportBridge::transportArguments(transport, *arguments); });
}

std::vector<Bytes> pluggableTransportSeeds() {
  return {tagged(0, "VERSION 1\nCMETHOD obfs4 socks5 127.0.0.1:41234\nCMETHODS DONE\n"),
          tagged(1, "VERSION 1\nCMETHOD-ERROR snowflake no broker\nCMETHODS DONE"),
          tagged(2, std::string("cert=AAAA\\;BBBB;iat-mode=0") + '\0' + "node-id=1"),
          tagged(3, "url=https://broker.example/;fronts=a.example,b.example")};
}

// Pasted bridge text, checked as the settings check it; every line it gives, and every line of
// the text as the component splits it, checked as the component checks it before tor sees it.
void runBridgeLines(const std::uint8_t* data, std::size_t size) {
  const std::string text(textOf(data, size));
  refusing<TorBridges::BridgeError>([&] {
    const BridgeConfiguration configuration = TorBridges::parse(text);
    for (const std::string& line : configuration.lines) (void)BridgeSetting::lineError(line);
    (void)TorBridges::route(configuration.lines);
  });
  const std::vector<std::string> lines = BridgeSetting::splitLines(text);
  for (const std::string& line : lines) {
    (void)BridgeSetting::lineError(line);
    (void)BridgeSetting::transportError(line.substr(0, line.find(' ')));
  }
  (void)BridgeSetting::hash(lines);
}

std::vector<Bytes> bridgeLinesSeeds() {
  std::vector<Bytes> seeds;
  for (const auto* list : {&TorBridges::obfs4Bridges(), &TorBridges::snowflakeBridges()}) {
    std::string text;
    for (const std::string& line : *list) text += "Bridge " + line + "\n";
    seeds.push_back(bytesOf(text));
  }
  const std::string fingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  seeds.push_back(bytesOf("# mine\n  obfs4 192.0.2.7:9001 " + fingerprint +
                          " cert=AAAA iat-mode=1\r\n" + "\n\tOBFS4 [2001:db8::7]:443 " +
                          fingerprint + " cert=BBBB"));
  return seeds;
}

constexpr Target kTorTargets[] = {
    {"socks_tor_front", runTorFront, torFrontSeeds},
    {"socks_transport_bridge", runTransportBridge, transportBridgeSeeds},
    {"tor_control", runTorControl, torControlSeeds},
    {"pluggable_transport", runPluggableTransport, pluggableTransportSeeds},
    {"bridge_lines", runBridgeLines, bridgeLinesSeeds},
};

}  // namespace

std::span<const Target> torTargets() { return kTorTargets; }

}  // namespace ruvo::fuzz
