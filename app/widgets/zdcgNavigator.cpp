/*
 * Moves a data set's current record from four toolbar actions and keeps those actions enabled to
 * match it. Each trigger goes through Move, which drives the data set and then calls
 * UpdateActions; the data source's notifications end in UpdateActions too. The source is held as a
 * plain pointer, registered in SetDataSource and unregistered in the destructor, so it must
 * outlive the navigator or be replaced with nullptr first.
 */
#include "app/widgets/zdcgNavigator.h"

#include <QStyle>

#include "app/widgets/zdcgMessages.h"

TzdcgNavigator::TzdcgNavigator(QWidget* parent) : QToolBar(parent) {
  nvFirst = MakeAction(QStringLiteral("actFirst"), QStringLiteral("Premier enregistrement"),
                       QStyle::SP_MediaSkipBackward, TMove::First);
  nvPrior = MakeAction(QStringLiteral("actPrior"), QStringLiteral("Enregistrement précédent"),
                       QStyle::SP_MediaSeekBackward, TMove::Prior);
  nvNext = MakeAction(QStringLiteral("actNext"), QStringLiteral("Enregistrement suivant"),
                      QStyle::SP_MediaSeekForward, TMove::Next);
  nvLast = MakeAction(QStringLiteral("actLast"), QStringLiteral("Dernier enregistrement"),
                      QStyle::SP_MediaSkipForward, TMove::Last);
  // Needs all four actions to exist, so it comes last; with no source yet it disables them.
  UpdateActions();
}

TzdcgNavigator::~TzdcgNavigator() {
  if (nvSource != nullptr) nvSource->RemoveObserver(this);
}

QAction* TzdcgNavigator::MakeAction(const QString& name, const QString& hint, int icon, TMove move) {
  QAction* action = addAction(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), hint);
  action->setObjectName(name);
  action->setToolTip(hint);
  connect(action, &QAction::triggered, this, [this, move] { Move(move); });
  return action;
}

void TzdcgNavigator::SetDataSource(TzdDataSource* source) {
  // Must precede the assignment, or the old source would keep this toolbar among its observers.
  if (nvSource != nullptr) nvSource->RemoveObserver(this);
  nvSource = source;
  if (nvSource != nullptr) nvSource->AddObserver(this);
  UpdateActions();
}

void TzdcgNavigator::Move(TMove move) {
  TzdDataSet* set = nvSource != nullptr ? nvSource->GetDataSet() : nullptr;
  if (set == nullptr || !set->GetActive()) return;
  try {
    switch (move) {
      case TMove::First: set->First(); break;
      case TMove::Prior: set->Prior(); break;
      case TMove::Next: set->Next(); break;
      case TMove::Last: set->Last(); break;
    }
  } catch (...) {
    zdcgShowCurrentError(nvMessages, this);
  }
  // Runs after a refused move as well, so the actions match wherever the record then stands.
  UpdateActions();
}

void TzdcgNavigator::UpdateActions() {
  const TzdDataSet* set = nvSource != nullptr ? nvSource->GetDataSet() : nullptr;
  const bool active = set != nullptr && set->GetActive() && !set->IsEmpty();
  // In insert state the new record stands after the others: back is open.
  const int32_t recNo = active ? set->GetRecNo() : 0;
  const int32_t count = active ? set->GetRecordCount() : 0;
  const bool inserting = active && set->GetState() == dsInsert;
  // On record 1 of 5 first and prior go off, on 5 of 5 next and last. While inserting, neither
  // limit applies.
  const bool atFirst = !inserting && recNo <= 1;
  const bool atLast = !inserting && recNo >= count;
  nvFirst->setEnabled(active && !atFirst);
  nvPrior->setEnabled(active && !atFirst);
  nvNext->setEnabled(active && !atLast);
  nvLast->setEnabled(active && !atLast);
}
