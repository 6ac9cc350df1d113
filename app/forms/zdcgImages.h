// The image lists the windows share (lmg16, lmg24, lmg13_RV, lmg13_VR):
// fixed names, sizes and order. The pictures are drawn here rather than read
// from files, so the program needs no resource beside it.
#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>

struct TzdcgListeImages {
  QString Nom;
  QSize Taille;
  QStringList Noms;
  QList<QIcon> Images;
  QIcon Image(int aIndex) const { return aIndex >= 0 && aIndex < Images.size() ? Images[aIndex] : QIcon(); }
};

// Built once, on first use (a QGuiApplication must exist).
const TzdcgListeImages& zdcgLmg16();
const TzdcgListeImages& zdcgLmg24();
const TzdcgListeImages& zdcgLmg13RV();
const TzdcgListeImages& zdcgLmg13VR();
