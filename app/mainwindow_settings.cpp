#include "app/mainwindow.h"

#include "ui_mainwindow.h"

// Steps that fill the settings tab from the device and wire its buttons and the
// tab-change handler.
void MainWindow::SetupSettingsTab() {}
