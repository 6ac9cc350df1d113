// Shared by the widget tests: the one QApplication of the test program.
#pragma once

#include <QApplication>

// The test program's application object, created offscreen on first use.
QApplication& zdcgTestApp();
