// Literals; see zdsqlCondExp_Literals.h.
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"

#include "engine/sql/expressions/zdsqlCondExp.h"

void TzdSqlLiteral::Clear() { RaiseAbstract(); }

double TzdSqlLiteral::AddIntervalTo(TzdSqlContext*, double) { RaiseTypeMismatch(u""); }

TzdVariant TzdSqlLiteral::GetValue(TzdSqlContext*) { RaiseAbstract(); }

void TzdSqlLiteral::MatchType(TzdSqlContext*, TzdFieldType) { RaiseAbstract(); }

double TzdSqlLiteral::SubtractIntervalFrom(TzdSqlContext*, double) { RaiseTypeMismatch(u""); }

namespace {

void AddPart(std::vector<PTokenRecord>& aList, PTokenRecord& aOne, PTokenRecord aValue) {
  if (aList.empty() && aOne == nullptr) {
    aOne = aValue;
    return;
  }
  if (aOne != nullptr) {
    aList.push_back(aOne);
    aOne = nullptr;
  }
  aList.push_back(aValue);
}

std::vector<PTokenRecord> Parts(const std::vector<PTokenRecord>& aList, PTokenRecord aOne) {
  if (aOne != nullptr) return {aOne};
  return aList;
}

}  // namespace

void TzdSQLStringLiteral::AddValue(PTokenRecord aValue) { AddPart(MultiValueList, OneValue, aValue); }
std::vector<PTokenRecord> TzdSQLStringLiteral::GetValues() const { return Parts(MultiValueList, OneValue); }

void TzdSqlUnicodeLiteral::AddValue(PTokenRecord aValue) { AddPart(MultiValueList, OneValue, aValue); }
std::vector<PTokenRecord> TzdSqlUnicodeLiteral::GetValues() const { return Parts(MultiValueList, OneValue); }

TzdSqlIntervalLiteral::TzdSqlIntervalLiteral(TzdSqlNode* aParent) : TzdSqlLiteral(aParent) {}
TzdSqlIntervalLiteral::~TzdSqlIntervalLiteral() = default;
void TzdSqlIntervalLiteral::SetFactor(TzdSqlFacParm* aValue) { FFactor.reset(aValue); }
