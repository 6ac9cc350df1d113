// The LIKE and MATCH predicates (part of the expression unit zdsqlCondExp).
//
// A LIKE pattern is compiled once into a fixed lead (before the first
// "%"), a fixed trail (after the last "%") and the floating parts between,
// each with a mask where "_" stands for one character; a text is matched
// left to right without backtracking: the lead at the start, the trail at
// the end, each floating part at its leftmost place after the part before
// it. Leftmost is enough because any later place of a part leaves less room
// for the parts after it.
//
// IGNORE CASE upper-cases the pattern (escape character included, before
// the escapes are removed) and every text with one simple Unicode mapping
// that keeps the length, so "_" still stands for one unit and a part folded
// twice stays as it was.
//
// Texts are compared unit by unit; when the pattern has a "_" and the text
// a surrogate pair, both are matched as code points instead, so that "_"
// takes a whole pair and never half of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlFieldProxy;
class TzdSqlTableProxy;

enum TzdSqlMatchOption : uint8_t { moUnspec, moPartial, moFull };

// aText upper-cased unit for unit by the engine's simple case mapping
// (zdWideLCMapString without linguistic casing: the same in every locale,
// so aLocale, nil for the default, changes nothing); the length is kept.
std::u16string zdSqlLocaleUpperCase(std::u16string_view aText, TzdLocaleDescriptor* aLocale);

// A compiled LIKE pattern.
class TzdSqlLikePattern {
 public:
  // One floating part; Mask is empty when the part has no "_" wildcard.
  struct TFloatPattern {
    std::u16string Pattern;
    std::u16string Mask;
  };

  // Compiles aSearchPattern; aEscape: its first unit is the escape
  // character (none when empty). Escapes are read left to right: the
  // escape character makes the unit after it an ordinary one (a doubled
  // escape character is one ordinary escape character); in the last
  // position it is an ordinary character itself.
  TzdSqlLikePattern(std::u16string_view aSearchPattern, TzdLocaleDescriptor* aSearchPatternLocale,
                    std::u16string_view aEscape, bool aIgnoreCase);

  // Matches one value: a byte array raises EzdInternalSQLException "Type
  // mismatch"; with IGNORE CASE the text is folded first; a wide string is
  // matched in place up to its first U+0000; any other value as its text.
  bool Find(const TzdVariant& aTextToSearch, TzdLocaleDescriptor* aLocale);
  // Matches a text as it is (no case folding).
  bool MatchString(std::u16string_view aText) const;
  // Matches a text, folded first with IGNORE CASE.
  bool MatchText(std::u16string_view aText);

  const std::u16string& GetSearchPattern() const { return FSearchPattern; }
  const std::u16string& GetLeadPattern() const { return FLeadPattern; }
  const std::u16string& GetLeadMask() const { return FLeadMask; }
  const std::u16string& GetTrailPattern() const { return FTrailPattern; }
  const std::u16string& GetTrailMask() const { return FTrailMask; }
  const std::vector<TFloatPattern>& GetFloatPatterns() const { return FloatPatterns; }
  // The pattern has no "%": the lead is all of it.
  bool GetFullMask() const { return FullMask; }
  // The pattern was exactly "%".
  bool GetMatchAll() const { return MatchAll; }
  bool GetIgnoreCase() const { return FIgnoreCase; }
  // The fixed characters every match begins with: the lead up to its first
  // "_" wildcard.
  std::u16string GetPrefix() const;

 private:
  // Splits the escaped pattern and its mask into lead, trail and floating
  // parts.
  void Split(std::u16string aPattern, std::u16string aMask);
  bool MatchChars(const char16_t* aText, size_t aLen) const;

  // The parts as code points, made when a part has a "_" wildcard.
  struct TCodePointParts;
  std::shared_ptr<const TCodePointParts> FCodePoints;

  std::u16string FSearchPattern;
  std::u16string FLeadPattern;
  std::u16string FTrailPattern;
  std::u16string FLeadMask;
  std::u16string FTrailMask;
  std::vector<TFloatPattern> FloatPatterns;
  bool FullMask = false;
  bool MatchAll = false;
  bool FIgnoreCase = false;
  // The folded text of the last IGNORE CASE match, kept so that matching
  // rows does not allocate once it is long enough.
  std::u16string FFolded;
};

class TzdSqlCPLike : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPLike, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;
  ~TzdSqlCPLike() override;

  TzdSqlSimpleExpression* GetEscapeExp() const { return FEscapeExp.get(); }
  void SetEscapeExp(TzdSqlSimpleExpression* aValue) { FEscapeExp.reset(aValue); }
  bool GetIgnoreCase() const { return FIgnoreCase; }
  // Drops the compiled pattern and the prefix, folded for the old setting.
  void SetIgnoreCase(bool aValue);
  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlSimpleExpression* GetPatternExp() const { return FPatternExp.get(); }
  void SetPatternExp(TzdSqlSimpleExpression* aValue) { FPatternExp.reset(aValue); }
  // The compiled pattern, nil until the first evaluation compiles it.
  TzdSqlLikePattern* GetLikePattern() const { return LikePattern.get(); }

  // Static when the value, the pattern and the escape are; the result is
  // then kept.
  void CheckIfStatic(TzdSqlContext* aContext) override;
  // NULL for a NULL value (NOT LIKE as well); a NULL pattern is the empty
  // pattern and a NULL escape no escape. A static pattern (and escape) is
  // compiled once, any other one again only when its text changed.
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void Unbind() override;

  // A character or BLOB value, and a pattern of a type it accepts; the
  // statement error "The LIKE operator cannot be applied to columns of type
  // %s" otherwise. Notes the value's locale and whether it is padded.
  void TypeCheck(TzdSqlContext* aContext) override;
  void Validate(TzdSqlContext* aContext) override;
  // Frees the three expressions, the compiled pattern and the prefix.
  void Clear() override;
  std::u16string GetTitle(bool /*aQualified*/) override { return u"LIKE"; }
  bool IsValidFilterStatement() override { return true; }
  bool IsCorrelatedSubquery(TzdSqlContext* /*aContext*/) override { return false; }
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  // The value is a column of aTableName; the pattern and the escape are not
  // columns.
  bool IsRelationOnlyTo(const std::u16string& aTableName) override;
  // The pattern cannot be served by an index range: not deterministic, a
  // parameter, an escape, or not at least two fixed characters (without
  // "_") in front of its first "%".
  bool RequiresTableScan() override;
  // An index range can serve the predicate and the value is a field of
  // aTable1.
  bool IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) override;
  // The same for a column reference, given back in aColumnName: unqualified
  // and a field of aTable1, or qualified by aTable1's alias.
  bool IsConstantFilterOnColumn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1,
                                std::u16string& aColumnName) override;
  // UPPER(x) LIKE p becomes x LIKE p IGNORE CASE (after the operands'
  // own simplifications).
  bool Simplify() override;

  // The relation for an index: a column of aTable against a static pattern
  // with fixed characters in front: roBeginsWith the prefix (cut before the
  // first "_", and with IGNORE CASE before the first character outside
  // ASCII, where an index's case folding may differ from the pattern's),
  // roEQ the whole pattern when it has no wildcard; the negated
  // operators for NOT LIKE. The argument is a string literal the predicate
  // keeps. A pattern given as a parameter gives roBeginsWith (its next value
  // may hold a wildcard) with an argument whose value is the prefix of the
  // parameter's value at the time it is read.
  bool IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                    TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                    bool aRaiseExceptions) override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  // The pattern for the current row: compiled when there is none or when
  // the pattern or escape text changed since it was compiled.
  TzdSqlLikePattern* PreparePattern(TzdSqlContext* aContext);
  bool PatternIsStatic(TzdSqlContext* aContext);
  // The pattern and the escape are each static or a parameter: fixed for
  // one execution, though not from one to the next.
  bool PatternIsFixedPerRun(TzdSqlContext* aContext);
  // A value expression under the predicate holding one string literal;
  // with aCurrentPrefix its value is the prefix of the pattern as it is
  // when asked (a parameter's), the literal only names it.
  TzdSqlOwned<TzdSqlSimpleExpression> MakeStringExpression(const std::u16string& aText, bool aCurrentPrefix = false);

 public:
  // The prefix of the current pattern an index range is read by (see
  // IsRelationTo).
  std::u16string CurrentPrefix(TzdSqlContext* aContext);

 private:

  // The value of a static predicate (NULL for a NULL operand).
  TzdVariant ConstantValue;
  TzdSqlOwned<TzdSqlSimpleExpression> FArgExpression;
  TzdSqlOwned<TzdSqlSimpleExpression> FEscapeExp;
  bool FIgnoreCase = false;
  bool FNegated = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FPatternExp;
  std::unique_ptr<TzdSqlLikePattern> LikePattern;
  // The texts LikePattern was compiled from.
  std::u16string FCompiledPattern;
  std::u16string FCompiledEscape;
  TzdLocaleDescriptor* SimpleExpLocaleDesc = nullptr;
  bool Padded = false;
};

// What MATCH asks of its subquery; the SELECT node answers it.
class IzdSqlMatchSource {
 public:
  // Checks that the subquery has one column whose type can meet aType
  // ("Single-column sub-query expected" otherwise).
  virtual void MatchSourceType(TzdSqlContext* aContext, TzdFieldType aType) = 0;
  // True for a NULL value; otherwise whether the subquery's rows hold
  // aValue at least once, or exactly once with aUnique. aOption is passed
  // on and changes nothing.
  virtual bool MatchSourceValue(TzdSqlContext* aContext, const TzdVariant& aValue, TzdSqlMatchOption aOption,
                                bool aUnique) = 0;

 protected:
  ~IzdSqlMatchSource() = default;
};

// MATCH over a SELECT.
class TzdSqlCPMatch : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPMatch, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlMatchOption GetOption() const { return FOption; }
  void SetOption(TzdSqlMatchOption aValue) { FOption = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }
  bool GetUnique() const { return FUnique; }
  void SetUnique(bool aValue) { FUnique = aValue; }

  // The type check of the subquery against the value (one column).
  void TypeCheck(TzdSqlContext* aContext) override;
  // True for a NULL value, else whether the subquery holds the value (with
  // UNIQUE: exactly once).
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void Validate(TzdSqlContext* aContext) override;
  void Clear() override;
  std::u16string GetTitle(bool /*aQualified*/) override { return u"MATCH"; }
  bool IsValidFilterStatement() override { return true; }
  bool RequiresTableScan() override { return true; }
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  bool Simplify() override;
  void Unbind() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlMatchOption FOption = moUnspec;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlNodePtr FSubQuery;
  bool FUnique = false;
};
