// Literal nodes (part of the expression unit zdsqlCondExp): one constant
// written in an SQL text. The base is here because the execution context
// evaluates a local's default literal; the twelve kinds hold what the parser
// gives them (the tokens of their text, or the value it already knows).
// Their conversion, values, text and stream forms are the work of the
// literal unit that completes them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/zdllVariant.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlFacParm;

// The fields of an interval and of EXTRACT.
enum TzdSqlIntervalDef : uint8_t { iUnspec, iYear, iMonth, iDay, iHour, iMinute, iSecond };

class TzdSqlLiteral : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlLiteral, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Abstract: every kind defines it (as doing nothing).
  virtual void Clear();
  // The statement error "Type mismatch" except for interval literals.
  virtual double AddIntervalTo(TzdSqlContext* aContext, double aTarget);
  // Abstract: the literal's value.
  virtual TzdVariant GetValue(TzdSqlContext* aContext);
  virtual TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* /*aContext*/) { return nullptr; }
  // Abstract: accepts or refuses an expected type.
  virtual void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  virtual double SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget);
};

// NULL.
class TzdSqlNullLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlNullLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
};

// TRUE, FALSE (the variant's value) or UNKNOWN (the null variant).
class TzdSqlBooleanLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlBooleanLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  using TzdSqlLiteral::GetValue;
  const TzdVariant& GetValue() const { return FValue; }
  void SetValue(const TzdVariant& aValue) { FValue = aValue; }

 private:
  TzdVariant FValue;
};

// An integer, its sign applied.
class TzdSqlIntegerLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlIntegerLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  using TzdSqlLiteral::GetValue;
  int64_t GetValue() const { return FValue; }
  void SetValue(int64_t aValue) { FValue = aValue; }

 private:
  int64_t FValue = 0;
};

// The literals whose text is converted when they are bound: the token of
// that text.
class TzdSqlFloatLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlFloatLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  PTokenRecord GetValueToken() const { return FValue; }
  void SetValueToken(PTokenRecord aToken) { FValue = aToken; }

 private:
  PTokenRecord FValue = nullptr;
};

class TzdSqlDateLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlDateLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  PTokenRecord GetValueToken() const { return FValue; }
  void SetValueToken(PTokenRecord aToken) { FValue = aToken; }

 private:
  PTokenRecord FValue = nullptr;
};

class TzdSqlTimeLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlTimeLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  PTokenRecord GetValueToken() const { return FValue; }
  void SetValueToken(PTokenRecord aToken) { FValue = aToken; }

 private:
  PTokenRecord FValue = nullptr;
};

class TzdSqlTimestampLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlTimestampLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  PTokenRecord GetValueToken() const { return FValue; }
  void SetValueToken(PTokenRecord aToken) { FValue = aToken; }

 private:
  PTokenRecord FValue = nullptr;
};

class TzdSqlGuidLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlGuidLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  PTokenRecord GetValueToken() const { return FValue; }
  void SetValueToken(PTokenRecord aToken) { FValue = aToken; }

 private:
  PTokenRecord FValue = nullptr;
};

// A character string of one or more adjacent parts (joined when converted);
// any part written N'...' makes it national.
class TzdSQLStringLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSQLStringLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  // Appends a part: the first goes to OneValue, the second moves both into
  // MultiValueList, later ones are appended there.
  void AddValue(PTokenRecord aValue);
  // The parts in order.
  std::vector<PTokenRecord> GetValues() const;
  bool GetIsUnicode() const { return FIsUnicode; }
  void SetIsUnicode(bool aValue) { FIsUnicode = aValue; }

 private:
  std::vector<PTokenRecord> MultiValueList;
  PTokenRecord OneValue = nullptr;
  bool FIsUnicode = false;
};

// U&'...' with its escape character.
class TzdSqlUnicodeLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlUnicodeLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  // As TzdSQLStringLiteral::AddValue.
  void AddValue(PTokenRecord aValue);
  std::vector<PTokenRecord> GetValues() const;
  PTokenRecord GetEscape() const { return FEscape; }
  void SetEscape(PTokenRecord aToken) { FEscape = aToken; }

 private:
  std::vector<PTokenRecord> MultiValueList;
  PTokenRecord OneValue = nullptr;
  PTokenRecord FEscape = nullptr;
};

// X'...' (one or more quoted parts) or a bracketed hexadecimal token.
class TzdSqlBlobLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlBlobLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;

  void AddValueNewFormat(PTokenRecord aToken) { ValueNewFormatList.push_back(aToken); }
  const std::vector<PTokenRecord>& GetValueNewFormatList() const { return ValueNewFormatList; }
  PTokenRecord GetValueOldFormat() const { return FValueOldFormat; }
  void SetValueOldFormat(PTokenRecord aToken) { FValueOldFormat = aToken; }

 private:
  PTokenRecord FValueOldFormat = nullptr;
  std::vector<PTokenRecord> ValueNewFormatList;
};

// INTERVAL [+|-] text-or-parameter field [TO field]. The parameter factor
// is owned by the literal.
class TzdSqlIntervalLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlIntervalLiteral, TzdSqlLiteral)
  explicit TzdSqlIntervalLiteral(TzdSqlNode* aParent);
  ~TzdSqlIntervalLiteral() override;

  PTokenRecord GetValueToken() const { return FValue; }
  void SetValueToken(PTokenRecord aToken) { FValue = aToken; }
  TzdSqlIntervalDef GetStartDef() const { return FStartDef; }
  void SetStartDef(TzdSqlIntervalDef aValue) { FStartDef = aValue; }
  // iUnspec: no TO part.
  TzdSqlIntervalDef GetEndDef() const { return FEndDef; }
  void SetEndDef(TzdSqlIntervalDef aValue) { FEndDef = aValue; }
  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  TzdSqlFacParm* GetFactor() const { return FFactor.get(); }
  void SetFactor(TzdSqlFacParm* aValue);

 private:
  PTokenRecord FValue = nullptr;
  TzdSqlIntervalDef FStartDef = iUnspec;
  TzdSqlIntervalDef FEndDef = iUnspec;
  bool FNegated = false;
  TzdSqlOwned<TzdSqlFacParm> FFactor;
};
