// A table model over one data source: the rows of its data set in their
// current range and order, the columns the form declares.
//
// What it keeps true:
// - Row r is the record number r + 1. In insert state the record being
//   inserted has no number yet: it is shown as one more row at the end.
// - Rows are read by record number (GetRowValues) without moving the data
//   set, only when the view asks for them, and kept in a small cache until
//   the data set changes; the current record in edit or insert state is
//   read from its fields, so that what is typed shows. Nothing walks the
//   rows to paint them.
// - The view's current row and the data set's current record move together
//   (see TzdcgGrid); moving to another row posts the pending edit first, as
//   the data set does. A refused post, edit or delete shows the engine's
//   message through the message service and leaves the data set as it was
//   (the edit kept, the typed values kept).
// - Editing, inserting and deleting are allowed or forbidden per grid; a
//   read-only column or a data set that cannot be modified edits nothing.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <vector>

#include "app/widgets/zdcgPalette.h"
#include "app/widgets/zdcgPickList.h"
#include "platform/data/zddataDataSet.h"

class IzdcgMessageService;

// A cell's background from a colour level: the level is read from
// LevelField in the same row (the column's own field when empty) and coloured
// on Scale; NULL or another value keeps the normal colour.
struct TzdcgColourRule {
  QString LevelField;
  TzdcgScale Scale = TzdcgScale::Direct;
};

// A lookup column: the field holds a key of the list's data set; the cell
// shows ResultField of the list row whose KeyField equals it; the editor
// offers the list's rows.
struct TzdcgLookup {
  TzdDataSource* ListSource = nullptr;
  QString KeyField;
  QString ResultField;
  // Called once per choice, after the chosen row became the list's current
  // row, with the grid's data set in edit state on the edited record. It
  // answers true when it wrote (and posted) the record itself; otherwise the
  // grid stores the chosen key in the field.
  std::function<bool(const TzdVariant& key)> OnUpdate;
};

struct TzdcgColumn {
  TzdcgColumn() = default;
  explicit TzdcgColumn(QString fieldName, QString title = QString(), int width = 0)
      : FieldName(std::move(fieldName)), Title(std::move(title)), Width(width) {}

  QString FieldName;
  QString Title;
  int Width = 0;  // pixels; 0: the view's default
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::Alignment TitleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  QString TitleHint;  // the title's tool tip
  bool ReadOnly = false;
  // A long text is cut with an ellipsis and shown whole in a tool tip.
  bool Ellipsis = false;
  std::optional<TzdcgColourRule> Colour;
  TzdcgPickItems PickList;  // not empty: the value is chosen among these keys
  std::optional<TzdcgLookup> Lookup;
};

// Roles beyond Qt's: the cell's raw value (QVariant of the text, or null).
inline constexpr int kzdcgKeyRole = Qt::UserRole + 1;

class TzdcgTableModel : public QAbstractTableModel, public IzdDataSourceObserver {
  Q_OBJECT
 public:
  explicit TzdcgTableModel(TzdDataSource* source, QObject* parent = nullptr);
  ~TzdcgTableModel() override;

  TzdDataSource* GetDataSource() const { return tmSource; }
  TzdDataSet* GetDataSet() const;

  void SetColumns(std::vector<TzdcgColumn> columns);
  const std::vector<TzdcgColumn>& GetColumns() const { return tmColumns; }
  const TzdcgColumn& GetColumn(int column) const { return tmColumns.at(static_cast<size_t>(column)); }

  void SetAllowEdit(bool on) { tmAllowEdit = on; }
  void SetAllowInsert(bool on) { tmAllowInsert = on; }
  void SetAllowDelete(bool on) { tmAllowDelete = on; }
  bool GetAllowEdit() const { return tmAllowEdit; }
  bool GetAllowInsert() const { return tmAllowInsert; }
  bool GetAllowDelete() const { return tmAllowDelete; }

  // Where refusals are shown; nullptr: the process's service.
  void SetMessageService(IzdcgMessageService* service) { tmMessages = service; }
  IzdcgMessageService* GetMessageService() const { return tmMessages; }

  // The row of the data set's current record (the insert row in insert
  // state); -1 without one.
  int CurrentRow() const;
  // Makes row the data set's current record, posting a pending edit first.
  // False (the message shown) when the data set refused.
  bool MoveToRow(int row);
  // Appends a record (insert state, shown as the last row); false when
  // inserting is forbidden or refused.
  bool AppendRow();
  // Deletes the current record; false when forbidden or refused.
  bool DeleteCurrentRow();
  // Posts / cancels a pending edit; false when refused.
  bool Post();
  void Cancel();

  // The value of a field in a row (a lookup's list, colour rules). Reads the
  // active record for the current row in edit or insert state.
  TzdVariant RowValue(int row, int fieldIndex);

  // The rows of a lookup column's list: key and shown text, in the list's
  // order.
  std::vector<std::pair<TzdVariant, QString>> LookupItems(int column);

  // How many rows were read from the data-access layer since the last reset
  // of this counter (each a GetRowValues call).
  int64_t GetRowReads() const { return tmRowReads; }
  void ResetRowReads() { tmRowReads = 0; }

  // Stores a lookup choice: the chosen list row becomes the list's current
  // row, the record of row goes into edit state, then the column's OnUpdate
  // runs, and the key is stored unless it answered true.
  bool ApplyLookupChoice(int row, int column, const TzdVariant& key);

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // IzdDataSourceObserver
  void DataSetChanged(TzdDataSource& source) override;
  void CurrentChanged(TzdDataSource& source) override;
  void RecordChanged(TzdDataSource& source, TzdField* field) override;
  void StateChanged(TzdDataSource& source) override;

 signals:
  // The data set's current record moved (or the rows were re-read): the
  // view follows to row (-1: none).
  void CurrentRowMoved(int row);

 private:
  class TListObserver;
  friend class TListObserver;

  bool Active() const;
  bool InsertRowShown() const;
  int FieldIndex(const QString& name) const;
  int ColumnField(int column) const;
  // A row's values; from the cache, else one read.
  const std::vector<TzdVariant>* Row(int row);
  QString CellText(int row, int column);
  QString LookupText(const TzdcgColumn& column, const TzdVariant& key);
  void ResetRows();
  void ShowError();
  bool EnsureEditing(int row);
  void ListChanged();

  TzdDataSource* tmSource = nullptr;
  std::vector<TzdcgColumn> tmColumns;
  bool tmAllowEdit = true;
  bool tmAllowInsert = true;
  bool tmAllowDelete = true;
  IzdcgMessageService* tmMessages = nullptr;
  mutable std::map<int, std::vector<TzdVariant>> tmRows;  // by row
  mutable int64_t tmRowReads = 0;
  int tmShownRows = 0;   // the row count the view was told
  bool tmInsertShown = false;
  bool tmActiveShown = false;  // the view was told of an open data set
  // Lookup lists: key text -> shown text, per column; rebuilt when the list
  // changes.
  mutable std::map<int, std::map<QString, QString>> tmLookupTexts;
  std::vector<std::unique_ptr<TListObserver>> tmListObservers;
};
