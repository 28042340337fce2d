#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "crypto/SchnorrKey.hpp"
#include "protocol/NostrEvent.hpp"
#include "relay/SignedServerList.hpp"

namespace ruvo::test {

// A list-signing P-256 key made for one test, and the publisher's Nostr key: the tests sign their
// own lists, as the maker would.
class ListSigner {
 public:
  ListSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("P-256 key generation failed");
  }

  // The X9.63 uncompressed public key.
  Bytes publicKey() const {
    Bytes out(65);
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                        &size) != 1 ||
        size != 65) {
      throw std::runtime_error("P-256 public key export failed");
    }
    return out;
  }

  // The raw r||s signature of SHA-256(message).
  Bytes sign(ByteView message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA2-256", nullptr, nullptr, key_.get(),
                              nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, message.data(), message.size()) != 1) {
      throw std::runtime_error("P-256 signing failed");
    }
    Bytes der(size);
    if (EVP_DigestSign(ctx.get(), der.data(), &size, message.data(), message.size()) != 1) {
      throw std::runtime_error("P-256 signing failed");
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size)), ECDSA_SIG_free);
    Bytes raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32);
    return raw;
  }

  // The content object over the given list bytes: "list" and "signature", both Base64.
  std::string content(const std::string& listBytes) const {
    Bytes message(SignedServerList::kTag.begin(), SignedServerList::kTag.end());
    message.push_back(0x0A);
    message.insert(message.end(), listBytes.begin(), listBytes.end());
    return nlohmann::json{{"list", base64Encode(Bytes(listBytes.begin(), listBytes.end()))},
                          {"signature", base64Encode(sign(message))}}
        .dump();
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline SchnorrKey publisherKey() { return SchnorrKey::fromSeed(Bytes(32, 0x51)); }

inline SignedServerList::Keys keysFor(const ListSigner& signer,
                                      const SchnorrKey& publisher = publisherKey()) {
  return {{signer.publicKey()}, hexString(publisher.publicKey())};
}

// An entry object with all four facts.
inline nlohmann::json entry(const std::string& url, const std::string& operatorID = "op") {
  return {{"url", url},
          {"operator", "Operator " + operatorID},
          {"operatorID", operatorID},
          {"hosting", "Hoster"},
          {"country", "Iceland"}};
}

// A kind-30078 list event signed by the publisher, its list signed by `signer`.
inline NostrEvent listEvent(const ListSigner& signer, const nlohmann::json& list,
                            std::int64_t createdAt = 1'800'000'000,
                            const SchnorrKey& publisher = publisherKey(),
                            NostrEvent::Tags tags = {{"d", "ruvo-servers-2"}}) {
  return NostrEvent::sign(publisher, createdAt, NostrEvent::kindServerList, std::move(tags),
                          signer.content(list.dump()));
}

}  // namespace ruvo::test
