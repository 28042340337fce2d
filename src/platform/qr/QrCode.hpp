#pragma once

#include <QImage>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ruvo::platform {

// One QR code: a square of dark and light modules, without its quiet zone. Made by libqrencode in
// byte mode at the lowest error correction (level L) and the smallest version that holds the
// bytes.
class QrCode {
 public:
  // Why a text could not become a QR code.
  class EncodeError : public std::runtime_error {
   public:
    enum class Case {
      tooLong,  // more bytes than a version-40 code holds at level L (2953)
      empty,    // nothing to encode
    };
    explicit EncodeError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

   private:
    Case case_;
  };

  // Takes bytes (for a text, its UTF-8 form); returns their QR code. Throws EncodeError (tooLong,
  // empty), std::bad_alloc when memory runs out and std::runtime_error for any other refusal.
  static QrCode encode(std::string_view bytes);

  // Modules per side (21 to 177).
  int size() const noexcept { return size_; }
  // Takes a column and a row (0 to size - 1); returns whether that module is dark.
  bool dark(int x, int y) const noexcept {
    return modules_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) +
                    static_cast<std::size_t>(x)] != 0;
  }
  // Takes nothing; returns the code at one pixel per module, black on white, without quiet zone
  // (8-bit grayscale). Drawn scaled up without smoothing, each module stays a crisp square.
  QImage image() const;

 private:
  QrCode(int size, std::vector<std::uint8_t> modules);
  int size_;
  std::vector<std::uint8_t> modules_;  // 1 for dark, row by row
};

}  // namespace ruvo::platform
