/*
 * Registers each new object as the current one; destroying an older object leaves a newer one's
 * registration alone.
 */
#include "ui/common/UpdateControls.hpp"

namespace ruvo {

namespace {

UpdateControls* currentControls = nullptr;

}  // namespace

UpdateControls::UpdateControls(QObject* parent) : QObject(parent) { currentControls = this; }

UpdateControls::~UpdateControls() {
  if (currentControls == this) currentControls = nullptr;
}

UpdateControls* UpdateControls::current() noexcept { return currentControls; }

}  // namespace ruvo
