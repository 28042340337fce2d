#pragma once

#include <QUrl>
#include <optional>
#include <string_view>

namespace ruvo::BlobAddress {

// Takes text; returns the absolute URL it spells (a scheme and a host), or nothing for text that
// does not parse as one. Never throws.
std::optional<QUrl> parse(std::string_view text);

// Takes a URL and one path component; returns the URL with the component added to its path
// ("https://a.example" and "upload" give "https://a.example/upload"). Never throws.
QUrl appendingPathComponent(const QUrl& url, std::string_view component);

// Takes text; returns true when it parses as a URL whose scheme is written exactly "https" and
// that names a host. Never throws.
bool isHTTPS(std::string_view text);

}  // namespace ruvo::BlobAddress
