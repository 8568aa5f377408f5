#pragma once

// The exit gate of gil.h, for the bridge's own start-up and exit hook. Internal.

namespace Pybrel {

void OpenGate();
void CloseGate();

}  // namespace Pybrel
