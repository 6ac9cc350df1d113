// The test program's entry: the program's own application object (so that
// the exception handler of the event loop is the one under test) on the
// offscreen platform, whose one screen is made 1366 x 768 (its default,
// 800 x 600, is smaller than a first start's window). The programs the
// tests start inherit the same platform setting.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/forms/zdcgApplication.h"

int main(int argc, char** argv) {
  const QByteArray plateforme = qgetenv("QT_QPA_PLATFORM");
  if (plateforme.isEmpty() || plateforme == "offscreen") {
    const QString config = QDir::tempPath() + QStringLiteral("/zd_app_ui_ecran_1366x768.json");
    QFile fichier(config);
    if (fichier.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      fichier.write(R"({"windowFrameMargins": false, "screens": [{"name": "ecran", "x": 0, "y": 0,
                       "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
      fichier.close();
      qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  TzdcgApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
