#pragma once

#include <atomic>

#include "platform/biometrics/BiometricProvider.hpp"
#include "platform/biometrics/P256KeyAgreement.hpp"

namespace ruvo::test {

// Biometric hardware in software, for tests only: the "hardware key" is a P-256 key whose data
// representation is its DER form; the prompt's outcome is scripted.
class FakeBiometricProvider final : public platform::BiometricProvider {
 public:
  FakeBiometricProvider() { next.outcome = Evaluation::Outcome::success; }

  bool canCreateAccessControl() override { return true; }
  HardwareKey createKey() override {
    const platform::P256KeyAgreementPrivateKey key;
    return {key.derRepresentation(), key.publicKeyX963()};
  }
  Evaluation evaluate(const std::string&) override {
    ++prompts;
    return next;
  }
  Bytes keyAgreement(ByteView blob, const Evaluation&, ByteView peer) override {
    if (enrolmentChanged) throw platform::BiometricError(-25293, "key invalidated");
    const platform::P256KeyAgreementPrivateKey key(blob);
    return key.sharedSecret(peer);
  }

  Evaluation next;
  bool enrolmentChanged = false;
  std::atomic<int> prompts{0};
};

}  // namespace ruvo::test
