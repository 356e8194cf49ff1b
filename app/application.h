#pragma once

#include <functional>

class QApplication;

namespace tarn {

// The whole program: main() only forwards to it. A test driver links the same code,
// registers a hook (called right after the QApplication exists) and then calls it.
int runApplication(int argc, char **argv);

using StartupHook = std::function<void(QApplication &app)>;
void setStartupHook(StartupHook hook);

} // namespace tarn
