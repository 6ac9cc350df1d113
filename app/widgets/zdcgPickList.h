// A drop-down list of fixed entries, each a key with a text and an optional
// image: the colour level of a criterion ("Rouge" 0 ... "Vert" 3) and the
// three four-level scales of the SWOT dialogs. Nothing chosen reads as NULL.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/widgets/zdcgPalette.h"

struct TzdcgPickItem {
  int Key = 0;
  QString Text;
  QIcon Icon;
};

using TzdcgPickItems = std::vector<TzdcgPickItem>;

// Entries 0..n-1 named by names, entry i showing image i of the scale's image
// list (lmg13_RV for Direct, lmg13_VR for Reversed).
TzdcgPickItems zdcgLevelItems(const QStringList& names, TzdcgScale images);

// The criterion colours: "Rouge", "Orange", "Vert clair", "Vert" with the
// images of lmg13_RV.
TzdcgPickItems zdcgColourItems();

class TzdcgPickList : public QComboBox {
  Q_OBJECT
 public:
  explicit TzdcgPickList(QWidget* parent = nullptr);

  void SetItems(const TzdcgPickItems& items);
  const TzdcgPickItems& GetItems() const { return plItems; }

  // The chosen entry's key; NULL when nothing is chosen.
  std::optional<int> GetKey() const;
  // Chooses the entry of that key; NULL or a key no entry has chooses nothing.
  void SetKey(std::optional<int> key);

 private:
  TzdcgPickItems plItems;
};
