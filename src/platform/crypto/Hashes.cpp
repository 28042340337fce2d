// SHA-256, SHA3-256 and SHAKE256 over OpenSSL's EVP digests.

#include "platform/crypto/OpenSslSupport.hpp"

namespace ruvo::platform {
namespace {

using detail::MdCtx;

MdCtx startDigest(const EVP_MD* md, ByteView data) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
    detail::throwLibraryFailure("EVP_DigestInit/Update");
  }
  return ctx;
}

Bytes fixedDigest(const EVP_MD* md, ByteView data, std::size_t byteCount) {
  MdCtx ctx = startDigest(md, data);
  Bytes out(byteCount);
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &written) != 1 || written != byteCount) {
    detail::throwLibraryFailure("EVP_DigestFinal_ex");
  }
  return out;
}

}  // namespace

Bytes SHA256::hash(ByteView data) { return fixedDigest(detail::sha256Md(), data, byteCount); }

SHA256::Hasher::Hasher() : ctx_(startDigest(detail::sha256Md(), {}).release()) {}

SHA256::Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

void SHA256::Hasher::update(ByteView part) {
  if (EVP_DigestUpdate(ctx_, part.data(), part.size()) != 1) {
    detail::throwLibraryFailure("EVP_DigestUpdate");
  }
}

Bytes SHA256::Hasher::finish() {
  Bytes out(byteCount);
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &written) != 1 || written != byteCount) {
    detail::throwLibraryFailure("EVP_DigestFinal_ex");
  }
  return out;
}

Bytes SHA3_256::hash(ByteView data) { return fixedDigest(detail::sha3_256Md(), data, byteCount); }

Bytes SHAKE256::hash(ByteView data, std::size_t outputLength) {
  if (outputLength == 0) return {};
  MdCtx ctx = startDigest(detail::shake256Md(), data);
  Bytes out(outputLength);
  if (EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) != 1) {
    detail::throwLibraryFailure("EVP_DigestFinalXOF");
  }
  return out;
}

}  // namespace ruvo::platform
