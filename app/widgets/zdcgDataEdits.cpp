/*
 * Each widget here owns a link that observes a data source, and values travel through it both
 * ways. A notification from the source reaches the link's Refresh, which calls the widget's
 * ShowField; typing goes through Write, which puts the data set in edit state and then sets the
 * field. Guards stop the two paths from feeding each other: flWriting mutes refreshes during a
 * write, and the memo and the date edit raise a flag of their own while they are filled from the
 * field.
 */
#include "app/widgets/zdcgDataEdits.h"

#include <QCalendarWidget>

#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgMessages.h"

// --- link ---------------------------------------------------------------------

TzdcgFieldLink::TzdcgFieldLink(QWidget& widget, std::function<void()> refresh)
    : flWidget(widget), flRefresh(std::move(refresh)) {}

TzdcgFieldLink::~TzdcgFieldLink() {
  if (flSource != nullptr) flSource->RemoveObserver(this);
}

void TzdcgFieldLink::SetDataSource(TzdDataSource* source) {
  if (flSource != nullptr) flSource->RemoveObserver(this);
  flSource = source;
  if (flSource != nullptr) flSource->AddObserver(this);
  Refresh();
}

void TzdcgFieldLink::SetFieldName(const QString& name) {
  flFieldName = name;
  Refresh();
}

// The field is looked up by name on each call and never stored, so closing or reopening the data
// set leaves no stale pointer in the link.
TzdField* TzdcgFieldLink::Field() const {
  if (flSource == nullptr || flSource->GetDataSet() == nullptr || flFieldName.isEmpty()) return nullptr;
  const TzdDataSet* set = flSource->GetDataSet();
  if (!set->GetActive()) return nullptr;
  return set->FindField(zdcgU(flFieldName));
}

// In browse state a record number of 0 means there is no current record to read. In the other
// states the number is not tested, so a record being inserted can be read. True also implies that
// Field() is not null, which the ShowField methods rely on when they dereference it.
bool TzdcgFieldLink::CanRead() const {
  const TzdField* field = Field();
  if (field == nullptr) return false;
  const TzdDataSet& set = field->GetDataSet();
  return set.GetState() != dsBrowse || set.GetRecNo() > 0;
}

bool TzdcgFieldLink::CanModify() const {
  const TzdField* field = Field();
  return field != nullptr && field->GetDataSet().GetCanModify();
}

bool TzdcgFieldLink::Write(const std::function<void(TzdField&)>& write) {
  TzdField* field = Field();
  if (field == nullptr) return false;
  // Edit() and the setter can notify this link; without the flag the widget would be filled again
  // under the user's caret. It has to be cleared on both ways out, or the widget would stop
  // following the data set.
  flWriting = true;
  try {
    TzdDataSet& set = field->GetDataSet();
    if (set.GetState() == dsBrowse) set.Edit();
    write(*field);
  } catch (...) {
    flWriting = false;
    zdcgShowCurrentError(flMessages, &flWidget);
    return false;
  }
  flWriting = false;
  return true;
}

void TzdcgFieldLink::RecordChanged(TzdDataSource&, TzdField* field) {
  // A null field means the change is not tied to one field, so the widget refreshes; a change to
  // some other field is ignored.
  if (field != nullptr && field != Field()) return;
  Refresh();
}

void TzdcgFieldLink::Refresh() {
  if (flWriting) return;
  flRefresh();
}

// --- line edit ----------------------------------------------------------------

TzdcgDBEdit::TzdcgDBEdit(QWidget* parent) : QLineEdit(parent), deLink(*this, [this] { ShowField(); }) {
  // textEdited is emitted for the user's typing but not for setText, so this edit needs no showing
  // flag.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    deLink.Write([&](TzdField& field) { field.SetAsString(zdcgU(text)); });
  });
}

void TzdcgDBEdit::ShowField() {
  const TzdField* field = deLink.Field();
  // The limit is set before the text because QLineEdit cuts its text to the maximum length.
  if (field != nullptr && field->GetSize() > 0 && field->GetIsText()) setMaxLength(field->GetSize());
  const QString text = deLink.CanRead() ? zdcgQ(field->GetAsString()) : QString();
  // The same text again (the record went into edit state) keeps the caret
  // where the user is typing.
  if (text == this->text()) return;
  setText(text);
  setCursorPosition(0);
}

// --- memo -----------------------------------------------------------------------

TzdcgDBMemo::TzdcgDBMemo(QWidget* parent) : QPlainTextEdit(parent), dmLink(*this, [this] { ShowField(); }) {
  connect(this, &QPlainTextEdit::textChanged, this, [this] { Typed(); });
}

void TzdcgDBMemo::ShowField() {
  // setPlainText emits textChanged, which would otherwise reach Typed and write the shown value
  // back, putting the data set in edit state merely by moving to a record.
  dmShowing = true;
  setPlainText(dmLink.CanRead() ? zdcgQ(dmLink.Field()->GetAsMemo()) : QString());
  dmShowing = false;
}

void TzdcgDBMemo::Typed() {
  if (dmShowing || isReadOnly()) return;
  const QString text = toPlainText();
  dmLink.Write([&](TzdField& field) { field.SetAsMemo(zdcgU(text)); });
}

// --- date -------------------------------------------------------------------------

TzdcgDBDateEdit::TzdcgDBDateEdit(QWidget* parent) : QDateEdit(parent), ddLink(*this, [this] { ShowField(); }) {
  setCalendarPopup(true);
  setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  // The lowest date stands for NULL and shows as an empty box.
  setMinimumDate(QDate(1752, 9, 14));
  // Qt shows this text in place of the minimum date. It is a space because an empty string would
  // turn the feature off.
  setSpecialValueText(QStringLiteral(" "));
  connect(this, &QDateEdit::dateChanged, this, [this](const QDate& date) { Typed(date); });
}

QDate TzdcgDBDateEdit::GetDate() const { return date() == minimumDate() ? QDate() : date(); }

void TzdcgDBDateEdit::ShowField() {
  ddShowing = true;
  const TzdField* field = ddLink.Field();
  // CanRead is tested first, since field may be null when it is false.
  if (ddLink.CanRead() && !field->GetIsNull())
    setDate(zdcgDateFromDays(field->GetAsDateTime()));
  else
    setDate(minimumDate());
  ddShowing = false;
}

void TzdcgDBDateEdit::Typed(const QDate& date) {
  if (ddShowing || isReadOnly()) return;
  ddLink.Write([&](TzdField& field) {
    if (date == minimumDate())
      field.Clear();
    else
      field.SetAsDateTime(zdcgDaysFromDate(date));
  });
}

// --- label ------------------------------------------------------------------------

TzdcgDBText::TzdcgDBText(QWidget* parent) : QLabel(parent), dtLink(*this, [this] { ShowField(); }) {}

void TzdcgDBText::ShowField() { setText(dtLink.CanRead() ? zdcgQ(dtLink.Field()->GetAsString()) : QString()); }
