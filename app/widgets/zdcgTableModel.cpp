/*
 * Presents the records of a data source to a Qt view as text, icons and colours, and turns the
 * view's edits into calls on the data set. Edits, moves, appends and deletes act on the data set
 * alone; its observer callbacks then reset the model or repaint rows. The row count, insert flag
 * and active flag last told to the view are kept, so that a callback can tell a change of shape
 * from a change of content. View rows count from 0 and record numbers from 1, hence the + 1 and -
 * 1 where they meet.
 */
#include "app/widgets/zdcgTableModel.h"

#include <QBrush>

#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgMessages.h"

namespace {
// Rows kept between two changes of the data set; a screenful is a few dozen.
constexpr size_t kRowCacheLimit = 512;
}  // namespace

// Hears a lookup list's data source so that the shown texts follow it.
class TzdcgTableModel::TListObserver final : public IzdDataSourceObserver {
 public:
  // The source is dereferenced at once, so it must not be null (SetColumns checks), and it must
  // outlive this object, whose destructor calls it again.
  TListObserver(TzdcgTableModel& model, TzdDataSource* source) : loModel(model), loSource(source) {
    loSource->AddObserver(this);
  }
  ~TListObserver() { loSource->RemoveObserver(this); }
  // A copy would unregister itself on destruction without ever having registered, so copying is
  // barred.
  TListObserver(const TListObserver&) = delete;
  TListObserver& operator=(const TListObserver&) = delete;
  void DataSetChanged(TzdDataSource&) override { loModel.ListChanged(); }
  void RecordChanged(TzdDataSource&, TzdField*) override { loModel.ListChanged(); }
  void StateChanged(TzdDataSource&) override { loModel.ListChanged(); }

 private:
  TzdcgTableModel& loModel;
  TzdDataSource* loSource;
};

TzdcgTableModel::TzdcgTableModel(TzdDataSource* source, QObject* parent)
    : QAbstractTableModel(parent), tmSource(source) {
  // A null source is accepted: Active() then stays false and the model has no rows.
  if (tmSource != nullptr) tmSource->AddObserver(this);
  tmShownRows = 0;
  tmActiveShown = Active();
  if (tmActiveShown) {
    tmInsertShown = InsertRowShown();
    tmShownRows = GetDataSet()->GetRecordCount() + (tmInsertShown ? 1 : 0);
  }
}

TzdcgTableModel::~TzdcgTableModel() {
  // Each list observer holds a reference to this model, so they are unregistered before any of its
  // members go.
  tmListObservers.clear();
  if (tmSource != nullptr) tmSource->RemoveObserver(this);
}

TzdDataSet* TzdcgTableModel::GetDataSet() const { return tmSource != nullptr ? tmSource->GetDataSet() : nullptr; }

bool TzdcgTableModel::Active() const {
  const TzdDataSet* set = GetDataSet();
  return set != nullptr && set->GetActive();
}

bool TzdcgTableModel::InsertRowShown() const { return Active() && GetDataSet()->GetState() == dsInsert; }

void TzdcgTableModel::SetColumns(std::vector<TzdcgColumn> columns) {
  beginResetModel();
  tmColumns = std::move(columns);
  // Observers and lookup texts belong to the old columns. The texts are keyed by column number, so
  // keeping them would show one column's list in another.
  tmListObservers.clear();
  tmLookupTexts.clear();
  for (const TzdcgColumn& column : tmColumns)
    if (column.Lookup && column.Lookup->ListSource != nullptr)
      tmListObservers.push_back(std::make_unique<TListObserver>(*this, column.Lookup->ListSource));
  tmRows.clear();
  tmShownRows = Active() ? GetDataSet()->GetRecordCount() + (InsertRowShown() ? 1 : 0) : 0;
  tmInsertShown = InsertRowShown();
  tmActiveShown = Active();
  endResetModel();
}

// The name is looked up again at each call, so no index goes stale when the data set is reopened
// with other fields. The -1 for a closed set or an unknown name makes RowValue answer Null and
// flags() refuse editing.
int TzdcgTableModel::FieldIndex(const QString& name) const {
  const TzdDataSet* set = GetDataSet();
  if (set == nullptr || !set->GetActive()) return -1;
  const TzdField* field = set->FindField(zdcgU(name));
  return field != nullptr ? field->GetIndex() : -1;
}

int TzdcgTableModel::ColumnField(int column) const { return FieldIndex(GetColumn(column).FieldName); }

// With 5 records, insert state gives row 5, one past the last record's row 4; otherwise record
// number 3 gives row 2.
int TzdcgTableModel::CurrentRow() const {
  if (!Active()) return -1;
  const TzdDataSet* set = GetDataSet();
  if (set->GetState() == dsInsert) return set->GetRecordCount();
  return set->GetRecNo() - 1;
}

void TzdcgTableModel::ShowError() { zdcgShowCurrentError(tmMessages, nullptr); }

// The insert flag is set before the count that uses it: 5 records in insert state are announced as
// 6 rows. The cache goes too, since a row number may now stand for another record.
void TzdcgTableModel::ResetRows() {
  beginResetModel();
  tmRows.clear();
  tmActiveShown = Active();
  tmInsertShown = InsertRowShown();
  tmShownRows = Active() ? GetDataSet()->GetRecordCount() + (tmInsertShown ? 1 : 0) : 0;
  endResetModel();
}

// The row must have a record number; RowValue checks this first. The pointer leads into the map:
// adding other rows leaves it valid, but clearing the cache or erasing this row does not.
const std::vector<TzdVariant>* TzdcgTableModel::Row(int row) {
  auto found = tmRows.find(row);
  if (found != tmRows.end()) return &found->second;
  // A full cache is emptied whole, not trimmed: with 512 rows held, the next new row starts it
  // afresh. This comes before the insertion, so the entry returned is not among those dropped.
  if (tmRows.size() >= kRowCacheLimit) tmRows.clear();
  ++tmRowReads;
  auto [at, inserted] = tmRows.emplace(row, GetDataSet()->GetRowValues(row + 1));
  return &at->second;
}

TzdVariant TzdcgTableModel::RowValue(int row, int fieldIndex) {
  if (!Active() || fieldIndex < 0) return TzdVariant::Null();
  TzdDataSet* set = GetDataSet();
  // This test precedes the range check because the insert row lies outside it: with 5 records and
  // an insert row, tmShownRows is 6 and only rows 0 to 4 may be read by number.
  const bool editing = set->GetState() == dsEdit || set->GetState() == dsInsert;
  if (editing && row == CurrentRow()) return set->GetField(fieldIndex).GetValue();
  // The rows the view was told of, not a count asked of the engine per cell.
  if (row < 0 || row >= tmShownRows - (tmInsertShown ? 1 : 0)) return TzdVariant::Null();
  const std::vector<TzdVariant>* values = Row(row);
  if (static_cast<size_t>(fieldIndex) >= values->size()) return TzdVariant::Null();
  return (*values)[static_cast<size_t>(fieldIndex)];
}

// Reads the whole list at each call, keeping duplicate keys. An unbound or closed list, or a
// missing key or result field, gives no items rather than an error.
std::vector<std::pair<TzdVariant, QString>> TzdcgTableModel::LookupItems(int column) {
  std::vector<std::pair<TzdVariant, QString>> items;
  const TzdcgColumn& def = GetColumn(column);
  if (!def.Lookup || def.Lookup->ListSource == nullptr) return items;
  TzdDataSet* list = def.Lookup->ListSource->GetDataSet();
  if (list == nullptr || !list->GetActive()) return items;
  const TzdField* key = list->FindField(zdcgU(def.Lookup->KeyField));
  const TzdField* shown = list->FindField(zdcgU(def.Lookup->ResultField));
  if (key == nullptr || shown == nullptr) return items;
  const int32_t count = list->GetRecordCount();
  for (int32_t recNo = 1; recNo <= count; ++recNo) {
    const std::vector<TzdVariant> values = list->GetRowValues(recNo);
    items.emplace_back(values.at(static_cast<size_t>(key->GetIndex())),
                       zdcgVariantText(values.at(static_cast<size_t>(shown->GetIndex()))));
  }
  return items;
}

// The column must be an element of tmColumns itself, not a copy, because its number is found by
// subtracting addresses.
QString TzdcgTableModel::LookupText(const TzdcgColumn& column, const TzdVariant& key) {
  if (key.IsNull() || key.IsEmpty()) return QString();
  const int at = static_cast<int>(&column - tmColumns.data());
  auto texts = tmLookupTexts.find(at);
  if (texts == tmLookupTexts.end()) {
    std::map<QString, QString> map;
    // Keys are matched by their text, and emplace keeps the first entry, so of two list rows with
    // the same key the earlier one is shown. An empty result is cached as well, until ListChanged
    // clears it.
    for (auto& [itemKey, text] : LookupItems(at)) map.emplace(zdcgVariantText(itemKey), text);
    texts = tmLookupTexts.emplace(at, std::move(map)).first;
  }
  auto found = texts->second.find(zdcgVariantText(key));
  return found != texts->second.end() ? found->second : QString();
}

// Only the key texts are stale here; the cached rows still hold the right keys and are kept.
// Without rows or columns there is no valid last index to report.
void TzdcgTableModel::ListChanged() {
  tmLookupTexts.clear();
  if (tmShownRows > 0 && !tmColumns.empty())
    emit dataChanged(index(0, 0), index(tmShownRows - 1, static_cast<int>(tmColumns.size()) - 1));
}

// A pick list takes precedence over a lookup. A value that gives no level, or a level that is not
// among the keys, shows as empty text instead of the raw value.
QString TzdcgTableModel::CellText(int row, int column) {
  const TzdcgColumn& def = GetColumn(column);
  const TzdVariant value = RowValue(row, ColumnField(column));
  if (!def.PickList.empty()) {
    const std::optional<int> key = zdcgVariantLevel(value);
    for (const TzdcgPickItem& item : def.PickList)
      if (key && item.Key == *key) return item.Text;
    return QString();
  }
  if (def.Lookup) return LookupText(def, value);
  return zdcgVariantText(value);
}

int TzdcgTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : tmShownRows; }

int TzdcgTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(tmColumns.size());
}

QVariant TzdcgTableModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the count the view was told, so an index beyond it gets nothing
  // rather than a read.
  if (!index.isValid() || !Active() || index.row() >= tmShownRows) return QVariant();
  auto* self = const_cast<TzdcgTableModel*>(this);  // reads fill the row cache
  const TzdcgColumn& def = GetColumn(index.column());
  try {
    switch (role) {
      case Qt::DisplayRole:
        return self->CellText(index.row(), index.column());
      case Qt::EditRole: {
        // Columns with a choice hand the editor the key, not the shown text, so that it can select
        // the matching entry.
        if (!def.PickList.empty() || def.Lookup) return data(index, kzdcgKeyRole);
        return self->CellText(index.row(), index.column());
      }
      case kzdcgKeyRole: {
        const TzdVariant value = self->RowValue(index.row(), ColumnField(index.column()));
        if (value.IsNull() || value.IsEmpty()) return QVariant();
        if (!def.PickList.empty()) {
          const std::optional<int> level = zdcgVariantLevel(value);
          return level ? QVariant(*level) : QVariant();
        }
        return zdcgVariantText(value);
      }
      case Qt::DecorationRole: {
        if (def.PickList.empty()) return QVariant();
        const std::optional<int> key = zdcgVariantLevel(self->RowValue(index.row(), ColumnField(index.column())));
        for (const TzdcgPickItem& item : def.PickList)
          if (key && item.Key == *key) return item.Icon;
        return QVariant();
      }
      case Qt::BackgroundRole: {
        if (!def.Colour) return QVariant();
        // The colour may come from a field that no column shows, so it is looked up by field name
        // and not by column.
        const QString& name = def.Colour->LevelField.isEmpty() ? def.FieldName : def.Colour->LevelField;
        const std::optional<QColor> colour = zdcgLevelColour(
            def.Colour->Scale, zdcgVariantLevel(self->RowValue(index.row(), FieldIndex(name))));
        return colour ? QVariant(QBrush(*colour)) : QVariant();
      }
      case Qt::TextAlignmentRole:
        return QVariant(def.Alignment);
      case Qt::ToolTipRole:
        if (!def.Ellipsis) return QVariant();
        return self->CellText(index.row(), index.column());
      default:
        return QVariant();
    }
  } catch (...) {
    // A read that fails paints an empty cell; the failure itself shows when
    // the user acts on the row.
    return QVariant();
  }
}

// The move comes first because Edit() works on the current record. Edit() is called from browse
// state only, so a record already being edited or inserted carries on. Exceptions are left to the
// callers, which catch them.
bool TzdcgTableModel::EnsureEditing(int row) {
  TzdDataSet* set = GetDataSet();
  if (row != CurrentRow() && !MoveToRow(row)) return false;
  if (set->GetState() == dsBrowse) set->Edit();
  return true;
}

bool TzdcgTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The editable flag also vouches for an open, modifiable data set and a known field, so the data
  // set and field index used below are valid.
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  const TzdcgColumn& def = GetColumn(index.column());
  const int fieldIndex = ColumnField(index.column());
  try {
    if (!EnsureEditing(index.row())) return false;
    TzdField& field = GetDataSet()->GetField(fieldIndex);
    if (!def.PickList.empty()) {
      // A null or invalid choice clears the field, which keeps "no choice" distinct from the key
      // 0.
      if (value.isNull() || !value.isValid())
        field.Clear();
      else
        field.SetAsInteger(value.toInt());
    } else {
      field.SetAsString(zdcgU(value.toString()));
    }
    return true;
  } catch (...) {
    ShowError();
    return false;
  }
}

bool TzdcgTableModel::ApplyLookupChoice(int row, int column, const TzdVariant& key) {
  const TzdcgColumn& def = GetColumn(column);
  if (!def.Lookup || !(flags(this->index(row, column)) & Qt::ItemIsEditable)) return false;
  try {
    TzdDataSet* list = def.Lookup->ListSource != nullptr ? def.Lookup->ListSource->GetDataSet() : nullptr;
    if (list == nullptr || !list->GetActive()) return false;
    // The list is searched before the grid's record is touched, so a key missing from the list
    // returns false without starting an edit.
    if (!list->Locate(zdcgU(def.Lookup->KeyField), key, 0)) return false;
    if (!EnsureEditing(row)) return false;
    const bool handled = def.Lookup->OnUpdate ? def.Lookup->OnUpdate(key) : false;
    // After a true answer the handler may already have posted, so the field must not be written
    // again.
    if (!handled) GetDataSet()->GetField(ColumnField(column)).SetValue(key);
    return true;
  } catch (...) {
    ShowError();
    return false;
  }
}

Qt::ItemFlags TzdcgTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TzdDataSet* set = GetDataSet();
  // Active() stands first because set is null when there is no data set; the later tests rely on
  // it.
  if (!Active() || !tmAllowEdit || !set->GetCanModify()) return result;
  if (GetColumn(index.column()).ReadOnly || ColumnField(index.column()) < 0) return result;
  return result | Qt::ItemIsEditable;
}

QVariant TzdcgTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return QVariant();
  const TzdcgColumn& def = GetColumn(section);
  switch (role) {
    case Qt::DisplayRole:
      return def.Title;
    case Qt::ToolTipRole:
      return def.TitleHint.isEmpty() ? QVariant() : QVariant(def.TitleHint);
    case Qt::TextAlignmentRole:
      return QVariant(def.TitleAlignment);
    default:
      return QVariant();
  }
}

bool TzdcgTableModel::MoveToRow(int row) {
  if (!Active()) return false;
  // Choosing the row already current returns early, so it does not post the edit pending there. It
  // also accepts the insert row, which the range check below would reject.
  if (row == CurrentRow()) return true;
  TzdDataSet* set = GetDataSet();
  if (row < 0 || row >= set->GetRecordCount()) return false;
  try {
    set->SetRecNo(row + 1);
    return true;
  } catch (...) {
    ShowError();
    // The view may already have moved its selection, so it is sent back to the record that stayed
    // current.
    emit CurrentRowMoved(CurrentRow());
    return false;
  }
}

bool TzdcgTableModel::AppendRow() {
  if (!Active() || !tmAllowInsert || !GetDataSet()->GetCanModify()) return false;
  try {
    GetDataSet()->Append();
    return true;
  } catch (...) {
    ShowError();
    return false;
  }
}

bool TzdcgTableModel::DeleteCurrentRow() {
  if (!Active() || !tmAllowDelete || !GetDataSet()->GetCanModify()) return false;
  TzdDataSet* set = GetDataSet();
  // In insert state the call goes through even when the set has no records, since the new record
  // is there to be dropped. Otherwise an empty set returns false without a message.
  if (set->GetState() != dsInsert && set->IsEmpty()) return false;
  try {
    set->Delete();
    return true;
  } catch (...) {
    ShowError();
    return false;
  }
}

// A closed data set has nothing pending and counts as success, so a caller that posts before going
// on is not held up.
bool TzdcgTableModel::Post() {
  if (!Active()) return true;
  try {
    GetDataSet()->CheckBrowseMode();
    return true;
  } catch (...) {
    ShowError();
    return false;
  }
}

void TzdcgTableModel::Cancel() {
  if (!Active()) return;
  try {
    GetDataSet()->Cancel();
  } catch (...) {
    ShowError();
  }
}

void TzdcgTableModel::DataSetChanged(TzdDataSource&) {
  ResetRows();
  // A model reset makes a view lose its current index, so the row is announced after it.
  emit CurrentRowMoved(CurrentRow());
}

void TzdcgTableModel::CurrentChanged(TzdDataSource&) {
  // Only the insert row's coming or going alters the row count here; a plain move keeps the cache
  // and just moves the selection.
  if (InsertRowShown() != tmInsertShown) {
    ResetRows();
  }
  emit CurrentRowMoved(CurrentRow());
}

void TzdcgTableModel::RecordChanged(TzdDataSource&, TzdField*) {
  const int row = CurrentRow();
  // A current row at or past the announced count means the view's shape is out of date, and
  // dataChanged cannot add rows, so the model is reset.
  if (InsertRowShown() != tmInsertShown || row >= tmShownRows) {
    ResetRows();
    emit CurrentRowMoved(row);
    return;
  }
  if (row < 0 || tmColumns.empty()) return;
  // Just this row is dropped from the cache, so the repaint below reads it afresh while the others
  // stay.
  tmRows.erase(row);
  emit dataChanged(index(row, 0), index(row, static_cast<int>(tmColumns.size()) - 1));
}

void TzdcgTableModel::StateChanged(TzdDataSource& source) {
  if (Active() != tmActiveShown || InsertRowShown() != tmInsertShown) {
    ResetRows();
    emit CurrentRowMoved(CurrentRow());
    return;
  }
  // Going from browse to edit leaves the row count alone, but the current row's values now come
  // from the fields, so that one row is repainted.
  RecordChanged(source, nullptr);
}
