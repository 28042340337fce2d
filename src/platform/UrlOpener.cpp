#include "platform/UrlOpener.hpp"

#include <gio/gio.h>

#include <memory>

namespace ruvo::platform {

std::string UrlOpener::open(const std::string& localPath) {
  GError* error = nullptr;
  const std::unique_ptr<gchar, decltype(&g_free)> uri(
      g_filename_to_uri(localPath.c_str(), nullptr, &error), &g_free);
  if (uri) g_app_info_launch_default_for_uri(uri.get(), nullptr, &error);
  if (!error) return {};
  std::string text = error->message ? error->message : "The file could not be opened.";
  g_error_free(error);
  return text;
}

}  // namespace ruvo::platform
