#include "relay/ProxySetting.hpp"

#include <utility>

namespace ruvo {

ProxySetting ProxySetting::socks(std::string host, std::uint16_t port,
                                 std::optional<std::string> password) {
  return {Socks{std::move(host), port, std::move(password)}};
}

}  // namespace ruvo
