// The query component of the data-access layer: SQL text in lines, named
// parameters (":NAME"), a result read through the data set's fields.
//
// What it keeps true:
// - A statement is prepared once per text: changing the lines unprepares
//   it; Open and ExecSQL prepare it when needed and otherwise only pass the
//   parameter values again and re-execute.
// - Parameters are found in the text (outside quotes and comments) in
//   order; each marker is passed by position with the value of its name,
//   so a value only ever reaches the statement as a value, never as text.
// - The result is read-only; record numbers and the record count work as
//   on a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/zddataDataSet.h"

class TzdAbstractStatement;

// ---------------------------------------------------------------------------
// TzdStrings: the lines of a query's text.

class TzdStrings {
 public:
  void Clear();
  void Add(std::u16string_view aLine);
  int32_t GetCount() const { return static_cast<int32_t>(sLines.size()); }
  const std::u16string& operator[](int32_t aIndex) const { return sLines.at(static_cast<size_t>(aIndex)); }
  // The lines joined by CR LF.
  std::u16string GetText() const;
  void SetText(std::u16string_view aText);
  // Called after every change (the query unprepares).
  void SetOnChange(std::function<void()> aHandler) { sOnChange = std::move(aHandler); }

 private:
  void Changed();

  std::vector<std::u16string> sLines;
  std::function<void()> sOnChange;
};

// ---------------------------------------------------------------------------
// TzdParam: one named parameter of a query (NULL until set).

class TzdParam {
 public:
  explicit TzdParam(std::u16string aName) : pName(std::move(aName)) {}

  const std::u16string& GetName() const { return pName; }
  const TzdVariant& GetValue() const { return pValue; }
  void SetValue(const TzdVariant& aValue) { pValue = aValue; }
  bool GetIsNull() const { return pValue.IsNull() || pValue.IsEmpty(); }
  void Clear() { pValue = TzdVariant::Null(); }

  void SetAsInteger(int32_t aValue) { pValue = TzdVariant::Integer(aValue); }
  void SetAsLargeInt(int64_t aValue) { pValue = TzdVariant::Int64(aValue); }
  void SetAsFloat(double aValue) { pValue = TzdVariant::Double(aValue); }
  void SetAsString(std::u16string_view aValue) { pValue = TzdVariant::UString(std::u16string(aValue)); }
  void SetAsDateTime(double aValue) { pValue = TzdVariant::Date(aValue); }
  void SetAsBoolean(bool aValue) { pValue = TzdVariant::Boolean(aValue); }
  int32_t GetAsInteger() const { return GetIsNull() ? 0 : static_cast<int32_t>(pValue.AsInt64()); }
  std::u16string GetAsString() const { return GetIsNull() ? std::u16string() : pValue.AsText(); }

 private:
  std::u16string pName;
  TzdVariant pValue = TzdVariant::Null();
};

// ---------------------------------------------------------------------------
// TzdQuery

class TzdQuery : public TzdDataSet {
 public:
  TzdQuery();
  ~TzdQuery() override;

  // The text; changing it closes nothing but unprepares (a query open on
  // the old text keeps its rows until it is closed).
  TzdStrings& GetSQL() { return qSQL; }
  const TzdStrings& GetSQL() const { return qSQL; }

  // The parameters of the text, in their order of first appearance.
  int32_t GetParamCount();
  TzdParam& GetParam(int32_t aIndex);
  // Raises 8712 for a name the text does not hold (case-insensitive).
  TzdParam& ParamByName(std::u16string_view aName);
  TzdParam* FindParam(std::u16string_view aName);

  // Prepares now (Open and ExecSQL do it when needed).
  void Prepare();
  void Unprepare();
  bool GetPrepared() const { return qStatement != nullptr; }
  // How many times a statement was prepared since the query was made.
  int32_t GetPrepareCount() const { return qPrepareCount; }

  // Runs a statement that gives no rows (or whose rows are not wanted).
  void ExecSQL();
  // Rows the last ExecSQL changed.
  int32_t GetRowsAffected() const { return qRowsAffected; }

  // Results are read-only.
  bool GetCanModify() const override { return false; }
  // Runs the statement again with the same values.
  void Refresh() override;

 protected:
  TzdAbstractCursor* OpenCursor() override;
  void DatabaseClosing() override;

 private:
  // Finds the markers and parameter names in the text (once per text).
  void ParseText();
  // Prepares when needed, passes the values, executes.
  TzdAbstractCursor* Execute(bool aWantCursor);
  void FreeStatement();

  TzdStrings qSQL;
  bool qParsed = false;
  std::u16string qText;
  std::vector<std::unique_ptr<TzdParam>> qParams;
  // The parameter of each marker, in order.
  std::vector<int32_t> qMarkers;
  TzdAbstractStatement* qStatement = nullptr;
  int32_t qPrepareCount = 0;
  int32_t qRowsAffected = 0;
};
