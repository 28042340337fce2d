#include "platform/biometrics/BiometricProvider.hpp"

namespace ruvo::platform {

namespace {
constexpr std::int32_t notAvailableStatus = -4;  // "operation not supported" of the hardware
}

std::shared_ptr<BiometricProvider> BiometricProvider::systemProvider() {
  static std::shared_ptr<BiometricProvider> provider = std::make_shared<NoBiometricProvider>();
  return provider;
}

BiometricProvider::HardwareKey NoBiometricProvider::createKey() {
  throw BiometricError(notAvailableStatus, "No biometric key store is available.");
}

BiometricProvider::Evaluation NoBiometricProvider::evaluate(const std::string&) {
  Evaluation result;
  result.outcome = Evaluation::Outcome::authenticationError;
  result.code = biometryNotAvailable;
  result.message = "Biometry is not available on this device.";
  return result;
}

Bytes NoBiometricProvider::keyAgreement(ByteView, const Evaluation&, ByteView) {
  throw BiometricError(notAvailableStatus, "No biometric key store is available.");
}

}  // namespace ruvo::platform
