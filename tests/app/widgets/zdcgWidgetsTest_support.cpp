#include "tests/app/widgets/zdcgWidgetsTest_support.h"

#include <QByteArray>

QApplication& zdcgTestApp() {
  static int argc = 1;
  static char name[] = "zd_app_widgets_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Running the program by hand draws offscreen as CTest does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}
