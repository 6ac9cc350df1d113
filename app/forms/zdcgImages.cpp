// Drawn pictures of the image lists; see zdcgImages.h.
#include "app/forms/zdcgImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Paints small icons in code and groups them into named lists. Dessine draws one motif on a
// transparent square, with nearly all its coordinates given as fractions of the side, so one
// recipe serves several sizes. Construit pairs the icons with their names, and each public
// function keeps its finished list in a static local that later calls return by reference.
enum class Motif { Engrenage, Fleche, Maison, Carnet, Index, Pastille };

QIcon Dessine(Motif aMotif, int aCote, QColor aCouleur) {
  QPixmap image(aCote, aCote);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Floating point keeps the halves: a side of 13 has its centre at 6.5, where integer division
  // would give 6.
  const qreal c = aCote;
  // The outline grows with the icon: 1.5 wide for a side of 16, 2 for 24.
  p.setPen(QPen(aCouleur.darker(160), c / 16.0 + 0.5));
  p.setBrush(aCouleur);
  switch (aMotif) {
    case Motif::Engrenage: {
      p.save();
      // The origin moves to the centre so that each rotation turns around it; restore() then
      // brings back the corner-based coordinates used by the discs.
      p.translate(c / 2, c / 2);
      // Eight teeth at 45 degrees make the full turn.
      for (int i = 0; i < 8; ++i) {
        p.drawRect(QRectF(-c / 14, -c / 2 + 1, c / 7, c / 4));
        p.rotate(45);
      }
      p.restore();
      // Drawn after the teeth to hide their inner ends: at 16 they reach in to 3 from the centre,
      // and this disc has a radius of 4.8.
      p.drawEllipse(QRectF(c * 0.2, c * 0.2, c * 0.6, c * 0.6));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(c * 0.38, c * 0.38, c * 0.24, c * 0.24));
      break;
    }
    case Motif::Fleche: {
      QPainterPath f;
      f.moveTo(c * 0.1, c * 0.35);
      f.lineTo(c * 0.5, c * 0.35);
      f.lineTo(c * 0.5, c * 0.12);
      f.lineTo(c * 0.92, c * 0.5);
      f.lineTo(c * 0.5, c * 0.88);
      f.lineTo(c * 0.5, c * 0.65);
      f.lineTo(c * 0.1, c * 0.65);
      f.closeSubpath();
      p.drawPath(f);
      break;
    }
    case Motif::Maison: {
      QPainterPath toit;
      toit.moveTo(c * 0.5, c * 0.08);
      toit.lineTo(c * 0.95, c * 0.5);
      toit.lineTo(c * 0.05, c * 0.5);
      toit.closeSubpath();
      // The walls start at 0.45, above the roof's base at 0.5, so the roof must be painted after
      // them to cover the overlap.
      p.drawRect(QRectF(c * 0.18, c * 0.45, c * 0.64, c * 0.47));
      p.drawPath(toit);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(c * 0.42, c * 0.62, c * 0.16, c * 0.3));
      break;
    }
    case Motif::Carnet: {
      p.drawRoundedRect(QRectF(c * 0.15, c * 0.08, c * 0.7, c * 0.84), 2, 2);
      p.setBrush(Qt::white);
      for (int i = 0; i < 3; ++i) p.drawRect(QRectF(c * 0.32, c * (0.25 + 0.2 * i), c * 0.42, c * 0.08));
      break;
    }
    case Motif::Index: {
      p.setBrush(Qt::white);
      p.drawRect(QRectF(c * 0.15, c * 0.08, c * 0.62, c * 0.84));
      p.setBrush(aCouleur);
      // The tabs begin at 0.72, inside the page's right edge at 0.77, and so look attached to it.
      // Their tops fall at 0.12, 0.32, 0.52 and 0.72.
      for (int i = 0; i < 4; ++i) p.drawRect(QRectF(c * 0.72, c * (0.12 + 0.2 * i), c * 0.18, c * 0.14));
      break;
    }
    case Motif::Pastille:
      // The one-pixel inset leaves room for the half of the outline that falls outside the
      // ellipse.
      p.drawEllipse(QRectF(1, 1, c - 2, c - 2));
      break;
  }
  return QIcon(image);
}

TzdcgListeImages Construit(const char* aNom, int aCote, const QList<QPair<QString, QIcon>>& aImages) {
  TzdcgListeImages liste;
  liste.Nom = QString::fromLatin1(aNom);
  liste.Taille = QSize(aCote, aCote);
  // Both lists are filled in the same pass, so an index found in Noms is valid for the picture in
  // Images.
  for (const auto& [nom, image] : aImages) {
    liste.Noms << nom;
    liste.Images << image;
  }
  return liste;
}

QList<QPair<QString, QIcon>> Pastilles() {
  return {{QStringLiteral("Rouge"), Dessine(Motif::Pastille, 13, QColor(220, 30, 30))},
          {QStringLiteral("Orange"), Dessine(Motif::Pastille, 13, QColor(250, 150, 20))},
          {QString::fromUtf8("Vert clair"), Dessine(Motif::Pastille, 13, QColor(140, 220, 80))},
          {QString::fromUtf8("Vert fonçé"), Dessine(Motif::Pastille, 13, QColor(20, 130, 40))}};
}

}  // namespace

const TzdcgListeImages& zdcgLmg16() {
  static const TzdcgListeImages liste =
      Construit("lmg16", 16,
                {{QStringLiteral("gear"), Dessine(Motif::Engrenage, 16, QColor(150, 150, 160))},
                 {QStringLiteral("arrow_right_blue"), Dessine(Motif::Fleche, 16, QColor(40, 110, 220))}});
  return liste;
}

const TzdcgListeImages& zdcgLmg24() {
  static const TzdcgListeImages liste =
      Construit("lmg24", 24,
                {{QStringLiteral("house"), Dessine(Motif::Maison, 24, QColor(210, 120, 60))},
                 {QStringLiteral("address_book2"), Dessine(Motif::Carnet, 24, QColor(60, 130, 200))},
                 {QStringLiteral("index"), Dessine(Motif::Index, 24, QColor(230, 190, 40))},
                 {QStringLiteral("arrow_right_blue"), Dessine(Motif::Fleche, 24, QColor(40, 110, 220))}});
  // Positions differ between lists: arrow_right_blue is at index 3 here but at 1 in lmg16.
  return liste;
}

const TzdcgListeImages& zdcgLmg13RV() {
  static const TzdcgListeImages liste = Construit("lmg13_RV", 13, Pastilles());
  return liste;
}

const TzdcgListeImages& zdcgLmg13VR() {
  // The lambda runs at once and reverses its own copy before the const list is built: index i here
  // is the picture at 3 - i in lmg13_RV, so Rouge moves from 0 to 3.
  static const TzdcgListeImages liste = [] {
    QList<QPair<QString, QIcon>> images = Pastilles();
    std::reverse(images.begin(), images.end());
    return Construit("lmg13_VR", 13, images);
  }();
  return liste;
}
