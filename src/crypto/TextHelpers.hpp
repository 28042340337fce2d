#pragma once

#include <string>
#include <string_view>

namespace ruvo {

// Takes UTF-8 text; returns it without the Unicode scalars of general category Format (Cf), except
// U+200D ZERO WIDTH JOINER, which stays. Everything else, including bytes that are not valid
// UTF-8, is kept as it was. Never fails.
std::string stripUnwantedScalars(std::string_view text);

}  // namespace ruvo
