#pragma once

#include "support/qml_app_harness.h"

#include <QDir>

// Scenes of ui_screenshots: each drives the application through its states and saves them.
namespace zantrel::test {

// The window size of the shots being taken.
QSize &shotSize();

// Brings the window to the size (the shot size when none is given), waits past every fade and
// writes the window to DIR/NAME.png.
void saveScreenshot(QmlAppHarness &app, const QDir &directory, const QString &name, QSize size = {});

void shootShell(const QDir &directory);
void shootSender(const QDir &directory);
void shootReceiver(const QDir &directory);

} // namespace zantrel::test
