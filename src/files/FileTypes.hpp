#pragma once

#include <string>
#include <string_view>

namespace ruvo {

// The words for a file's type. A file offer names its type by a uniform type identifier
// ("public.png"), "public.data" when it cannot be told; the desktop names types by MIME name
// ("image/png"). Offers from earlier versions of this program carried MIME names, so a type read
// from a record or an offer may be either: both are understood.
namespace FileTypes {

inline constexpr std::string_view unknownType = "public.data";

// Takes a MIME name; returns the uniform type identifier the table gives it, or "public.data".
// Never throws.
std::string identifierForMimeName(std::string_view mimeName);

// Takes a type as a record or an offer holds it (identifier or MIME name, any case); returns its
// uniform type identifier from the table, or "public.data" when the table knows neither. Never
// throws.
std::string identifierOf(std::string_view type);

// Takes a type in either form; returns the MIME name of its identifier ("application/octet-stream"
// for "public.data"), for the desktop's icons and programs. Never throws.
std::string mimeNameOf(std::string_view type);

// Take a type in either form; return whether it is an image ("image/png" and "public.png" both
// are) or plain text. Never throw.
bool isImage(std::string_view type);
bool isPlainText(std::string_view type);

}  // namespace FileTypes

}  // namespace ruvo
