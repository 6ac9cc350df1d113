/*
 * The grid is a table view kept in step with a data set through its table model. Moves go both
 * ways: CurrentRowMoved from the model leads to FollowDataSet, which moves the view's current
 * cell, while a move made in the view reaches currentChanged, which asks the model to move the
 * data set; grFollowing keeps the first from setting off the second. The delegate picks the editor
 * for a column and passes the choice back to the model. Settings are kept in the grid as well, so
 * SetDataSource can build a new model and delegate and give them the same options.
 */
#include "app/widgets/zdcgGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QStyleOptionButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgPickList.h"

namespace {

// The drop-down of a lookup column; it keeps the list's keys as the layer's
// values, in list order.
class TLookupList final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Entry i belongs to item i of the combo box, so both must be filled together and in the same
  // order.
  std::vector<TzdVariant> Keys;
};

// The question the grid asks before deleting a record.
const QString& DeleteQuestion() {
  static const QString text = QStringLiteral("Voulez-vous réellement effacer l'enregistrement ?");
  return text;
}

}  // namespace

// --- delegate -----------------------------------------------------------------

TzdcgGridDelegate::TzdcgGridDelegate(TzdcgTableModel* model, QObject* parent)
    : QStyledItemDelegate(parent), gdModel(model) {}

// A pick list takes precedence over a lookup. setEditorData and setModelData test in the same
// order and cast the editor statically on the result, so a change to the order here must be made
// in all three.
QWidget* TzdcgGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  const TzdcgColumn& def = gdModel->GetColumn(index.column());
  if (!def.PickList.empty()) {
    auto* list = new TzdcgPickList(parent);
    list->SetItems(def.PickList);
    return list;
  }
  if (def.Lookup) {
    auto* list = new TLookupList(parent);
    for (auto& [key, text] : gdModel->LookupItems(index.column())) {
      list->addItem(text);
      list->Keys.push_back(key);
    }
    return list;
  }
  return QStyledItemDelegate::createEditor(parent, option, index);
}

void TzdcgGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  const TzdcgColumn& def = gdModel->GetColumn(index.column());
  if (!def.PickList.empty()) {
    const QVariant key = index.data(kzdcgKeyRole);
    // An invalid key stands for no value and is passed on as nullopt, which keeps it distinct from
    // a stored key of 0.
    static_cast<TzdcgPickList*>(editor)->SetKey(key.isValid() ? std::optional<int>(key.toInt()) : std::nullopt);
    return;
  }
  if (def.Lookup) {
    auto* list = static_cast<TLookupList*>(editor);
    // Keys are compared as text, since the model hands the current key over as a QVariant and the
    // list holds TzdVariant values. An empty key matches nothing and leaves the box without a
    // selection (index -1). If two entries have the same key text, the later one is selected.
    const QString current = index.data(kzdcgKeyRole).toString();
    int found = -1;
    for (size_t i = 0; i < list->Keys.size(); ++i)
      if (!current.isEmpty() && zdcgVariantText(list->Keys[i]) == current) found = static_cast<int>(i);
    list->setCurrentIndex(found);
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void TzdcgGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  const TzdcgColumn& def = gdModel->GetColumn(index.column());
  if (!def.PickList.empty()) {
    const std::optional<int> key = static_cast<TzdcgPickList*>(editor)->GetKey();
    // Choosing the entry already stored changes nothing.
    const QVariant stored = index.data(kzdcgKeyRole);
    // No key chosen and none stored also counts as unchanged. With 3 stored, choosing 3 returns
    // here, while choosing nothing goes on to write an invalid QVariant, which clears the value.
    if (key ? (stored.isValid() && stored.toInt() == *key) : !stored.isValid()) return;
    model->setData(index, key ? QVariant(*key) : QVariant(), Qt::EditRole);
    return;
  }
  if (def.Lookup) {
    auto* list = static_cast<TLookupList*>(editor);
    const int chosen = list->currentIndex();
    // Index -1 means nothing was selected, so closing the list without a choice leaves the record
    // alone.
    if (chosen < 0 || static_cast<size_t>(chosen) >= list->Keys.size()) return;
    // The key is copied because the editor, and the Keys it owns, may be gone when the queued call
    // runs.
    const TzdVariant key = list->Keys[static_cast<size_t>(chosen)];
    if (zdcgVariantText(key) == index.data(kzdcgKeyRole).toString()) return;  // no new choice
    // Applied once the editor is closed: the form's handler may post, and
    // the rows read anew must not pull the editor away mid-commit.
    QPointer<TzdcgTableModel> target(gdModel);
    // Plain numbers are kept for the queued call because a QModelIndex is not meant to outlive a
    // change of the model.
    const int row = index.row();
    const int column = index.column();
    QMetaObject::invokeMethod(
        gdModel, [target, row, column, key] { if (target) target->ApplyLookupChoice(row, column, key); },
        Qt::QueuedConnection);
    return;
  }
  // A text the user did not change is not written (no edit state for it).
  if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && !line->isModified()) return;
  QStyledItemDelegate::setModelData(editor, model, index);
}

void TzdcgGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // The view measures with invalid indexes too (a row sized while no
  // column is in view).
  if (!index.isValid() || index.column() >= gdModel->columnCount()) return;
  const TzdcgColumn& def = gdModel->GetColumn(index.column());
  if (def.Ellipsis) {
    option->textElideMode = Qt::ElideRight;
    option->features &= ~QStyleOptionViewItem::WrapText;
  }
}

// The button is a square at the right edge, centred vertically and at most 16 pixels a side.
// QRect::right() is the last pixel inside, hence the + 1: a cell at x 10, 100 wide and 20 high,
// has right 109, so the button starts at x 94, two pixels below the top, and ends on 109.
QRect TzdcgGridDelegate::ButtonRect(const QRect& cell) {
  const int side = std::min(cell.height(), 16);
  return QRect(cell.right() - side + 1, cell.top() + (cell.height() - side) / 2, side, side);
}

void TzdcgGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // The cell is painted first so that the button lies over its text.
  QStyledItemDelegate::paint(painter, option, index);
  if (!gdShowButton || !index.isValid() || index.column() >= gdModel->columnCount()) return;
  const TzdcgColumn& def = gdModel->GetColumn(index.column());
  // The button appears just on the current record's row, and only in columns that open a list.
  // FollowDataSet repaints the viewport when that row changes.
  if ((def.PickList.empty() && !def.Lookup) || index.row() != gdModel->CurrentRow()) return;
  if (!(gdModel->flags(index) & Qt::ItemIsEditable)) return;
  QStyleOptionButton button;
  button.rect = ButtonRect(option.rect);
  button.state = QStyle::State_Enabled | QStyle::State_Raised;
  button.palette = option.palette;
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_PushButtonBevel, &button, painter, widget);
  QStyleOption arrow;
  arrow.rect = button.rect.adjusted(3, 3, -3, -3);
  arrow.state = QStyle::State_Enabled;
  arrow.palette = option.palette;
  style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, widget);
}

// --- grid ---------------------------------------------------------------------

TzdcgGrid::TzdcgGrid(QWidget* parent) : QTableView(parent) {
  verticalHeader()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
}

TzdcgGrid::~TzdcgGrid() {
  // The view lets go of the model before the model goes.
  setModel(nullptr);
}

TzdDataSource* TzdcgGrid::GetDataSource() const { return grModel ? grModel->GetDataSource() : nullptr; }

// Rebuilds the model and the delegate for a new source; a null source leaves the grid without
// either. The view lets go of both before they are deleted, and the delegate goes before the model
// because it holds a pointer to it.
void TzdcgGrid::SetDataSource(TzdDataSource* source) {
  setModel(nullptr);
  setItemDelegate(nullptr);
  delete grDelegate;
  grDelegate = nullptr;
  grModel.reset();
  if (source == nullptr) return;
  grModel = std::make_unique<TzdcgTableModel>(source);
  grModel->SetAllowEdit(grAllowEdit);
  grModel->SetAllowInsert(grAllowInsert);
  grModel->SetAllowDelete(grAllowDelete);
  grModel->SetMessageService(grMessages);
  // Columns and permissions are in place before setModel, so the view's first look at the model
  // already finds them.
  grModel->SetColumns(grColumns);
  grDelegate = new TzdcgGridDelegate(grModel.get(), this);
  grDelegate->SetAlwaysShowEditButton(grShowButton);
  setItemDelegate(grDelegate);
  setModel(grModel.get());
  // These connections come after setModel because Qt calls slots in the order they were connected:
  // on a reset the view and its header update themselves first, and the column widths are applied
  // to the new sections afterwards.
  connect(grModel.get(), &TzdcgTableModel::CurrentRowMoved, this, &TzdcgGrid::FollowDataSet);
  connect(grModel.get(), &QAbstractItemModel::modelReset, this, [this] {
    grSized.clear();
    ApplyColumnWidths();
  });
  connect(grModel.get(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
    // Changed rows lose their sized mark so that their height is measured again. The bound on
    // grSized matters because it can be shorter than the model, for instance empty right after a
    // reset.
    for (int row = from.row(); row <= to.row() && row < static_cast<int>(grSized.size()); ++row)
      grSized[static_cast<size_t>(row)] = false;
    SizeVisibleRows();
  });
  FollowDataSet(grModel->CurrentRow());
}

void TzdcgGrid::SetColumns(std::vector<TzdcgColumn> columns) {
  grColumns = std::move(columns);
  if (!grModel) return;
  grModel->SetColumns(grColumns);
  ApplyColumnWidths();
  FollowDataSet(grModel->CurrentRow());
}

void TzdcgGrid::ApplyColumnWidths() {
  if (!grModel) return;
  for (int i = 0; i < grModel->columnCount(); ++i) {
    const int width = grModel->GetColumn(i).Width;
    // A width of 0 or less leaves the column at the width the view gave it.
    if (width > 0) setColumnWidth(i, width);
  }
}

void TzdcgGrid::SetAllowEdit(bool on) {
  grAllowEdit = on;
  if (grModel) grModel->SetAllowEdit(on);
}

void TzdcgGrid::SetAllowInsert(bool on) {
  grAllowInsert = on;
  if (grModel) grModel->SetAllowInsert(on);
}

void TzdcgGrid::SetAllowDelete(bool on) {
  grAllowDelete = on;
  if (grModel) grModel->SetAllowDelete(on);
}

void TzdcgGrid::SetReadOnly(bool on) {
  SetAllowEdit(!on);
  SetAllowInsert(!on);
  SetAllowDelete(!on);
}

void TzdcgGrid::SetRowSelect(bool on) {
  setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void TzdcgGrid::SetAlwaysShowEditButton(bool on) {
  grShowButton = on;
  if (grDelegate != nullptr) grDelegate->SetAlwaysShowEditButton(on);
  viewport()->update();
}

void TzdcgGrid::SetMultiLine(bool on) {
  grMultiLine = on;
  setWordWrap(on);
  // Dropping the marks makes the rows be measured again under the new wrapping. When multi-line is
  // switched off, SizeVisibleRows returns at once and the heights stay as they are.
  grSized.clear();
  SizeVisibleRows();
}

void TzdcgGrid::SetMessageService(IzdcgMessageService* service) {
  grMessages = service;
  if (grModel) grModel->SetMessageService(service);
}

bool TzdcgGrid::Ask(const QString& question) {
  // A handler set in grAsk replaces the message box and decides the answer.
  if (grAsk) return grAsk(this, question);
  return QMessageBox::warning(this, QString(), question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Brings the view's current cell to the data set's row while keeping the column. setCurrentIndex
// calls currentChanged synchronously, and grFollowing makes that call return before it asks the
// data set to move; it also stops a nested call of this method.
void TzdcgGrid::FollowDataSet(int row) {
  // The row that shows the edit buttons changes.
  if (grShowButton) viewport()->update();
  if (!grModel || grFollowing) return;
  grFollowing = true;
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  if (row >= 0 && row < grModel->rowCount() && grModel->columnCount() > 0) {
    const QModelIndex target = grModel->index(row, column);
    if (currentIndex() != target) {
      // With row selection the Rows flag widens the selection to the full row; otherwise NoUpdate
      // adds nothing and a single cell is selected.
      selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                    (selectionBehavior() == SelectRows ? QItemSelectionModel::Rows
                                                                                       : QItemSelectionModel::NoUpdate));
    }
    scrollTo(target);
  } else if (selectionModel() != nullptr) {
    // With no row to show, the current cell is cleared. SetColumns can also lead here, when it
    // leaves the model without columns.
    selectionModel()->clearCurrentIndex();
  }
  grFollowing = false;
  SizeVisibleRows();
}

void TzdcgGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (grFollowing || !grModel || !current.isValid()) return;
  // Moving to another column of the same record needs nothing from the data set.
  if (current.row() == grModel->CurrentRow()) return;
  if (!grModel->MoveToRow(current.row())) {
    // Refused (the message is shown): back to the record being edited,
    // once the view has finished its own move.
    QMetaObject::invokeMethod(this, [this] { if (grModel) FollowDataSet(grModel->CurrentRow()); },
                              Qt::QueuedConnection);
  }
}

// The grid's own keys apply while no cell editor is open; an open editor keeps Escape, Delete and
// the arrows for itself.
void TzdcgGrid::keyPressEvent(QKeyEvent* event) {
  if (grModel && state() != QAbstractItemView::EditingState) {
    TzdDataSet* set = grModel->GetDataSet();
    const bool active = set != nullptr && set->GetActive();
    // The key is consumed whatever AppendRow does, so it never reaches the view's handling.
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
      grModel->AppendRow();
      return;
    }
    // Down on the last row opens a new record: with 5 rows, this happens on row 4. While a record
    // is already being inserted the key falls through to the view, so repeated presses do not
    // start one record after another from here.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && active &&
        grModel->GetAllowInsert() && set->GetState() != dsInsert &&
        grModel->CurrentRow() == grModel->rowCount() - 1) {
      grModel->AppendRow();
      return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
      // The question is asked last, so the user is not asked to confirm a deletion that is not
      // allowed. Ctrl+Delete is consumed in either case.
      if (grModel->GetAllowDelete() && active && Ask(DeleteQuestion())) grModel->DeleteCurrentRow();
      return;
    }
    // In browse state there is nothing to cancel, and Escape is left to the view.
    if (event->key() == Qt::Key_Escape && active && (set->GetState() == dsEdit || set->GetState() == dsInsert)) {
      grModel->Cancel();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

// Fits row heights to their contents for the rows in view only, as measuring a whole table would
// be slow. grSized remembers which rows are done, so scrolling back costs nothing; code that
// changes texts or widths must clear the marks.
void TzdcgGrid::SizeVisibleRows() {
  if (!grMultiLine || !grModel || !isVisible()) return;
  const int rows = grModel->rowCount();
  grSized.resize(static_cast<size_t>(rows), false);
  // rowAt gives -1 when no row lies at the top of the viewport, and sizing then starts from row 0.
  int first = rowAt(0);
  if (first < 0) first = 0;
  // Sizing a row can shrink the rows above the fold; sizing until the view
  // is full keeps the last visible row sized too.
  for (int row = first; row < rows; ++row) {
    if (!grSized[static_cast<size_t>(row)]) {
      // Marked before resizing, so that a nested call, should the new height scroll the view, does
      // not size the same row again.
      grSized[static_cast<size_t>(row)] = true;
      resizeRowToContents(row);
    }
    // The test follows the sizing because a row's position depends on the heights above it. In a
    // viewport 200 high with rows of 60, the tops are 0, 60, 120, 180 and 240, so the fifth row is
    // sized as well and the loop stops there.
    if (rowViewportPosition(row) > viewport()->height()) break;
  }
}

void TzdcgGrid::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  // A purely horizontal scroll brings no new rows into view.
  if (dy != 0) SizeVisibleRows();
}

void TzdcgGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  if (grMultiLine) {
    // New widths wrap the texts anew.
    grSized.assign(grSized.size(), false);
    SizeVisibleRows();
  }
}

void TzdcgGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  // Calls made while the grid was hidden returned without sizing, so the work is done on showing.
  SizeVisibleRows();
}
