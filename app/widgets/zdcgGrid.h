// A grid over one data source: a QTableView on a TzdcgTableModel with the
// delegate of the columns (pick lists, lookups), kept in step with the data
// set's current record both ways.
//
// - Clicking or moving to another row makes that record current; the data
//   set posts the pending edit first. If the post is refused, the message is
//   shown and the view returns to the record still being edited.
// - Keys, where the grid allows them: Insert appends a record, Down on the
//   last row appends one, Ctrl+Delete deletes the current record after a
//   Yes/No question, Escape cancels the pending edit.
// - Pick-list and lookup cells of the current row can always show their
//   drop-down button (SetAlwaysShowEditButton).
// - Multi-line rows: texts wrap, and rows grow to fit them as they come into
//   view (sizing every row up front would read every record).
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

#include <memory>
#include <vector>

#include "app/widgets/zdcgTableModel.h"

class IzdcgMessageService;

// Asks the user a Yes/No question; the grid's deletes go through it so that
// tests can answer. The default asks with a warning box.
using TzdcgAskFunction = std::function<bool(QWidget* parent, const QString& question)>;

class TzdcgGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TzdcgGridDelegate(TzdcgTableModel* model, QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  // Draws the drop-down button in the list cells of the current row when
  // the grid always shows it.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  void SetAlwaysShowEditButton(bool on) { gdShowButton = on; }
  bool GetAlwaysShowEditButton() const { return gdShowButton; }
  // The button's place in a cell.
  static QRect ButtonRect(const QRect& cell);

 private:
  TzdcgTableModel* gdModel;
  bool gdShowButton = false;
};

class TzdcgGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TzdcgGrid(QWidget* parent = nullptr);
  ~TzdcgGrid() override;

  // Binds the grid (a new model); nullptr unbinds.
  void SetDataSource(TzdDataSource* source);
  TzdDataSource* GetDataSource() const;
  TzdcgTableModel* GetModel() const { return grModel.get(); }

  // The columns, before or after the data source is set.
  void SetColumns(std::vector<TzdcgColumn> columns);

  // Per grid: editing, inserting and deleting in the grid itself. A
  // read-only grid allows none.
  void SetAllowEdit(bool on);
  void SetAllowInsert(bool on);
  void SetAllowDelete(bool on);
  void SetReadOnly(bool on);
  // Whole rows selected (the lists).
  void SetRowSelect(bool on);
  // The current row's pick-list and lookup cells show their drop-down
  // button even when no editor is open.
  void SetAlwaysShowEditButton(bool on);
  // Word-wrapped texts and rows sized to them.
  void SetMultiLine(bool on);
  bool GetMultiLine() const { return grMultiLine; }

  void SetMessageService(IzdcgMessageService* service);
  void SetAskFunction(TzdcgAskFunction ask) { grAsk = std::move(ask); }

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FollowDataSet(int row);
  void SizeVisibleRows();
  void ApplyColumnWidths();
  bool Ask(const QString& question);

  std::vector<TzdcgColumn> grColumns;  // kept across data sources
  std::unique_ptr<TzdcgTableModel> grModel;
  TzdcgGridDelegate* grDelegate = nullptr;
  bool grFollowing = false;  // the view is being moved to the data set's row
  bool grMultiLine = false;
  bool grShowButton = false;
  bool grAllowEdit = true, grAllowInsert = true, grAllowDelete = true;
  IzdcgMessageService* grMessages = nullptr;
  TzdcgAskFunction grAsk;
  std::vector<bool> grSized;  // multi-line: rows already sized to their text
};
