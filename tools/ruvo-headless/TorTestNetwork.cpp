/*
 * Reads a JSON network description, hands its client options to the process-wide Tor component and
 * returns the bridge set for the caller to install.
 */
#include "TorTestNetwork.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>
#include <string>
#include <vector>

#include "tor/client/TorComponent.hpp"

namespace ruvo::headless {

TorBridges::BuiltInBridges useTorNetwork(const QString& file) {
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + file.toStdString());
  }
  // Malformed JSON or a missing or mistyped field gives empty values here, so the check below
  // reports it.
  const QJsonObject network = QJsonDocument::fromJson(input.readAll()).object();
  std::vector<std::string> options;
  for (const auto& option : network["clientOptions"].toArray()) {
    options.push_back(option.toString().toStdString());
  }
  std::string bridge = network["bridge"].toObject()["line"].toString().toStdString();
  if (options.empty() || bridge.empty()) {
    throw std::runtime_error(file.toStdString() + " lacks clientOptions or bridge.line");
  }
  // Reached only once both parts are present, so a throw leaves the global component unchanged.
  TorComponent::global().setTestingOptions({std::move(options), false});
  return {TorBridges::snowflakeBridges(), {std::move(bridge)}};
}

}  // namespace ruvo::headless
