// Edits bound to one field of a data source: a line edit, a memo, a date
// edit with a calendar and a read-only label.
//
// - They show the field of the current record and follow every move and
//   change of the data set.
// - Typing puts the data set in edit state (an empty one appends) and writes
//   the field at once, so a post from anywhere (a grid, the navigator, a
//   handler) takes what is typed.
// - A refusal (the data set cannot be edited, a value the field does not
//   take) shows the message through the message service; the text typed
//   stays, and so does the edit state.
#pragma once

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <functional>

#include "platform/data/zddataDataSet.h"

class IzdcgMessageService;

// The binding the edits share: the data source, the field, and the calls
// into the layer with their errors turned into messages.
class TzdcgFieldLink final : public IzdDataSourceObserver {
 public:
  // refresh shows the field's value in the widget.
  TzdcgFieldLink(QWidget& widget, std::function<void()> refresh);
  ~TzdcgFieldLink();
  TzdcgFieldLink(const TzdcgFieldLink&) = delete;
  TzdcgFieldLink& operator=(const TzdcgFieldLink&) = delete;

  void SetDataSource(TzdDataSource* source);
  TzdDataSource* GetDataSource() const { return flSource; }
  void SetFieldName(const QString& name);
  const QString& GetFieldName() const { return flFieldName; }
  void SetMessageService(IzdcgMessageService* service) { flMessages = service; }

  // The bound field; nullptr while the data set is closed or has no such
  // field.
  TzdField* Field() const;
  // The data set is open on a record the field can be read from.
  bool CanRead() const;
  bool CanModify() const;

  // Writes what the user typed: edit state first, then write(field).
  // False (the message shown) when refused; the widget keeps its text.
  bool Write(const std::function<void(TzdField&)>& write);

  // IzdDataSourceObserver
  void DataSetChanged(TzdDataSource&) override { Refresh(); }
  void CurrentChanged(TzdDataSource&) override { Refresh(); }
  void RecordChanged(TzdDataSource&, TzdField* field) override;
  void StateChanged(TzdDataSource&) override { Refresh(); }

 private:
  void Refresh();

  QWidget& flWidget;
  std::function<void()> flRefresh;
  TzdDataSource* flSource = nullptr;
  QString flFieldName;
  IzdcgMessageService* flMessages = nullptr;
  bool flWriting = false;  // our own write: the widget already shows it
};

class TzdcgDBEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TzdcgDBEdit(QWidget* parent = nullptr);
  void SetDataSource(TzdDataSource* source) { deLink.SetDataSource(source); }
  void SetFieldName(const QString& name) { deLink.SetFieldName(name); }
  void SetMessageService(IzdcgMessageService* service) { deLink.SetMessageService(service); }
  TzdcgFieldLink& GetLink() { return deLink; }

 private:
  void ShowField();
  TzdcgFieldLink deLink;
};

class TzdcgDBMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TzdcgDBMemo(QWidget* parent = nullptr);
  void SetDataSource(TzdDataSource* source) { dmLink.SetDataSource(source); }
  void SetFieldName(const QString& name) { dmLink.SetFieldName(name); }
  void SetMessageService(IzdcgMessageService* service) { dmLink.SetMessageService(service); }
  TzdcgFieldLink& GetLink() { return dmLink; }

 private:
  void ShowField();
  void Typed();
  TzdcgFieldLink dmLink;
  bool dmShowing = false;  // the text is being set from the field
};

// A NULL date shows empty; the calendar drops down from the arrow.
class TzdcgDBDateEdit : public QDateEdit {
  Q_OBJECT
 public:
  explicit TzdcgDBDateEdit(QWidget* parent = nullptr);
  void SetDataSource(TzdDataSource* source) { ddLink.SetDataSource(source); }
  void SetFieldName(const QString& name) { ddLink.SetFieldName(name); }
  void SetMessageService(IzdcgMessageService* service) { ddLink.SetMessageService(service); }
  TzdcgFieldLink& GetLink() { return ddLink; }
  // The date shown; a null QDate for NULL.
  QDate GetDate() const;

 private:
  void ShowField();
  void Typed(const QDate& date);
  TzdcgFieldLink ddLink;
  bool ddShowing = false;
};

class TzdcgDBText : public QLabel {
  Q_OBJECT
 public:
  explicit TzdcgDBText(QWidget* parent = nullptr);
  void SetDataSource(TzdDataSource* source) { dtLink.SetDataSource(source); }
  void SetFieldName(const QString& name) { dtLink.SetFieldName(name); }

 private:
  void ShowField();
  TzdcgFieldLink dtLink;
};
