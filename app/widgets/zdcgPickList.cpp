/*
 * Fills a combo box from keyed entries and translates between the chosen row and its key; plItems
 * and the combo's rows share one order, so a row number indexes both.
 */
#include "app/widgets/zdcgPickList.h"

TzdcgPickItems zdcgLevelItems(const QStringList& names, TzdcgScale images) {
  TzdcgPickItems items;
  for (int i = 0; i < names.size(); ++i) items.push_back({i, names[i], zdcgLevelIcon(images, i)});
  return items;
}

TzdcgPickItems zdcgColourItems() {
  QStringList names;
  for (int i = 0; i < kzdcgLevelCount; ++i) names << zdcgLevelName(i);
  return zdcgLevelItems(names, TzdcgScale::Direct);
}

TzdcgPickList::TzdcgPickList(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(kzdcgLevelImageSize, kzdcgLevelImageSize));
}

void TzdcgPickList::SetItems(const TzdcgPickItems& items) {
  plItems = items;
  clear();
  for (const TzdcgPickItem& item : plItems) addItem(item.Icon, item.Text, item.Key);
  setMaxVisibleItems(std::max(1, static_cast<int>(plItems.size())));
  // Adding to an empty combo box selects its first entry, so the selection is cleared here for
  // GetKey to read NULL.
  setCurrentIndex(-1);
}

std::optional<int> TzdcgPickList::GetKey() const {
  const int index = currentIndex();
  if (index < 0 || index >= static_cast<int>(plItems.size())) return std::nullopt;
  return plItems[static_cast<size_t>(index)].Key;
}

void TzdcgPickList::SetKey(std::optional<int> key) {
  // Stays -1, which clears the selection, for NULL or an unmatched key; among duplicate keys the
  // first wins.
  int found = -1;
  if (key) {
    for (size_t i = 0; i < plItems.size(); ++i)
      if (plItems[i].Key == *key) {
        found = static_cast<int>(i);
        break;
      }
  }
  setCurrentIndex(found);
}
