// The shell's own question before an update is installed.
#pragma once

#include "shell/updater/updater.h"

namespace velmorant::updater {

// Asks on the GTK main loop and waits for the answer; callable from any thread
// but the main one.
bool ask_with_dialog(const UpdateOffer& offer);

}  // namespace velmorant::updater
