// OPEN, CLOSE and FETCH on cursor variables; see zdsqlPSM.h.
//
// What these statements keep true, and why:
// - An open cursor holds its query in use from OPEN to CLOSE, so that the
//   query's result stays in place between the FETCH statements; a failed
//   OPEN lets the query go again.
// - The fetch status belongs to the context: 0 after OPEN and after a FETCH
//   that found a row, 1 after one that found none, -1 after CLOSE.
// - A FETCH that finds no row leaves its targets as they were.
// - ABSOLUTE and RELATIVE stop at the first move that finds no row, and a
//   long walk checks the statement's time-out and cancel state every 1024
//   moves: a huge count on a small result ends at once, a huge count on a
//   huge result can be cancelled.
// - CURRENT (and RELATIVE 0) report a row only while the cursor stands on
//   one: after a move past either end they report none, not the row the
//   buffer held before.
#include <cstdint>

#include "engine/base/zdllFormat.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

// Handed to zdAssert to say where a failed check comes from.
constexpr char16_t kUnit[] = u"zdsqlPSM";
// Must be a power of two less one, because Walk uses it as a bit mask: 1023 has its ten low bits
// set.
constexpr uint32_t kTimeoutCheckMask = 1023;

// The cursor variable aName of the context.
TzdSqlParmDef* FindCursor(TzdSqlContext* aContext, const std::u16string& aName, int32_t aLine) {
  // OPEN, CLOSE and FETCH all start here, so a wrong name gives the same messages in each. The
  // definition returned is shared state: CursorTable and FCursorSelectLocked in it carry the open
  // cursor from one statement to the next.
  zdAssert(aContext != nullptr, kUnit);
  TzdSqlParmDef* def = nullptr;
  if (aContext->LookUpLocal(aName, def) == nullptr) throw EzdSqlPSMException(u"Cursor %s is not defined", {aName});
  // The name exists but is an ordinary variable. def may still be null here, which is why the
  // message falls back to the bare name.
  if (def == nullptr || def->GetCursorSelect() == nullptr) {
    throw EzdSqlPSMException(u"Cursor variable expected in line %d: %s",
                             {aLine, def != nullptr ? def->ToString() : aName});
  }
  return def;
}

// The definition holds its query as a more general node; anything other than a SELECT fails the
// assertion.
TzdSqlSELECT* CursorQuery(TzdSqlParmDef* aDef) {
  auto* select = dynamic_cast<TzdSqlSELECT*>(aDef->GetCursorSelect());
  zdAssert(select != nullptr, kUnit);
  return select;
}

// aTable stands on a row it read.
bool OnRow(TzdSqlTableProxy* aTable) { return aTable->Fetched && !aTable->GetNoRecord(); }

// aCount moves of aStep (Next or Prior) from the current row; stops at
// the first that finds no row.
bool Walk(TzdSqlTableProxy* aTable, uint64_t aCount, bool aForward) {
  // Starts as true so that zero moves count as success: ABSOLUTE 1 is First and a walk of 0, and
  // must report the row First found.
  bool found = true;
  for (uint64_t i = 0; found && i < aCount; ++i) {
    // True for i = 1023, 2047 and so on, so short walks never pay for the check.
    if ((i & kTimeoutCheckMask) == kTimeoutCheckMask) zdCheckTimeout();
    found = aForward ? aTable->Next() : aTable->Prior();
  }
  return found;
}

// Negates in unsigned arithmetic, since the smallest int64_t has no positive counterpart and
// negating it as signed would overflow. -5 gives 5, and the smallest value gives 2^63.
uint64_t Magnitude(int64_t aValue) {
  return aValue < 0 ? uint64_t(0) - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
}

// Turns "row found" into the fetch status: 0 for a row, 1 for none.
int32_t Status(bool aFound) { return aFound ? 0 : 1; }

// Clone returns a general node pointer; this moves the copy into an owner of the source's own
// type. A missing node yields an empty owner.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

}  // namespace

// ---------------------------------------------------------------------------
// OPEN

uint32_t TzdSqlOpenStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  // The steps depend on each other: the query is taken into use, its old result dropped, the new
  // one computed, and only then are position and status reset.
  TzdSqlParmDef* def = FindCursor(aContext, CursorNameStr(), GetSourceLine());
  if (def->CursorTable != nullptr) throw EzdSqlPSMException(std::u16string_view(u"Cursor is already open"));
  TzdSqlSELECT* select = CursorQuery(def);
  // The flag pairs each snBeginUse with one snEndUse, here on failure or in CLOSE, so the use
  // count is not raised twice for one cursor.
  if (!def->FCursorSelectLocked) {
    select->snBeginUse();
    def->FCursorSelectLocked = true;
  }
  try {
    // Drops the result of an earlier OPEN, so that a cursor opened again is computed anew and does
    // not show its former rows.
    select->Unbind();
    // The definition only borrows this table; the query keeps it, which is why the query has to
    // stay in use while the cursor is open.
    def->CursorTable = select->GetResultTable(aContext, true);
    zdAssert(def->CursorTable != nullptr, kUnit);
  } catch (...) {
    // Puts the definition back to closed, so that a later OPEN can try again and is not told that
    // the cursor is already open.
    def->CursorTable = nullptr;
    def->FCursorSelectLocked = false;
    select->snEndUse();
    throw;
  }
  // Marks the cursor as standing before its first row; Move then turns the first FETCH NEXT into
  // First.
  def->CursorTable->Fetched = false;
  aContext->FetchStatus = 0;
  return 0;
}

void TzdSqlOpenStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlOpenStatement*>(aSource);
  // The line goes along with the name because FindCursor quotes it when the variable turns out not
  // to be a cursor.
  SetSourceLine(source->GetSourceLine());
  SetCursorNameStr(source->CursorNameStr());
}

TzdSqlNodePtr TzdSqlOpenStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlOpenStatement>(aParent));
  copy->Assign(this);
  return copy;
}

// The source line is left out, so the same OPEN at two places of a routine compares as equal.
bool TzdSqlOpenStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlOpenStatement*>(aNode);
  return other != nullptr && zdSqlSameName(CursorNameStr(), other->CursorNameStr());
}

void TzdSqlOpenStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(CursorNameStr());
  aStream.WriteInt(GetSourceLine());
}

// Name first, then line, as SaveToStream writes them.
void TzdSqlOpenStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetCursorNameStr(aStream.ReadLString());
  SetSourceLine(aStream.ReadInt());
}

std::u16string TzdSqlOpenStatement::ToString() { return u"OPEN " + CursorNameStr(); }
void TzdSqlOpenStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
// Nothing is resolved in advance: the cursor is looked up by name at each Execute, so binding and
// unbinding have no work to do here.
void TzdSqlOpenStatement::Bind(bool, TzdSqlContext*) {}
bool TzdSqlOpenStatement::Simplify() { return false; }
bool TzdSqlOpenStatement::RefersTo(const std::u16string&) { return false; }
bool TzdSqlOpenStatement::RefersTo2(const std::u16string&, const std::u16string&) { return false; }
void TzdSqlOpenStatement::Unbind() {}

// ---------------------------------------------------------------------------
// CLOSE

uint32_t TzdSqlCloseStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  // Closing gives up the borrowed table and the hold on the query, but frees neither.
  TzdSqlParmDef* def = FindCursor(aContext, CursorNameStr(), GetSourceLine());
  if (def->CursorTable == nullptr) throw EzdSqlPSMException(std::u16string_view(u"Cursor is already closed"));
  // The result stays with its query, which frees it when it is unbound or
  // computed again.
  def->CursorTable = nullptr;
  // The flag is cleared before the use ends, so the definition already reads as unlocked when the
  // query is let go.
  if (def->FCursorSelectLocked) {
    def->FCursorSelectLocked = false;
    CursorQuery(def)->snEndUse();
  }
  // This also makes a later FETCH without a valid position raise an error, as Execute of FETCH
  // accepts only 0 or 1 as an earlier status.
  aContext->FetchStatus = -1;
  return 0;
}

void TzdSqlCloseStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  SetCursorNameStr(static_cast<TzdSqlCloseStatement*>(aSource)->CursorNameStr());
}

TzdSqlNodePtr TzdSqlCloseStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCloseStatement>(aParent));
  copy->Assign(this);
  return copy;
}

// Two CLOSE statements are equal when they name the same cursor; they have no other operands.
bool TzdSqlCloseStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCloseStatement*>(aNode);
  return other != nullptr && zdSqlSameName(CursorNameStr(), other->CursorNameStr());
}

void TzdSqlCloseStatement::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(CursorNameStr()); }
void TzdSqlCloseStatement::LoadFromStream(TzdSqlPSMReader& aStream) { SetCursorNameStr(aStream.ReadLString()); }
std::u16string TzdSqlCloseStatement::ToString() { return u"CLOSE " + CursorNameStr(); }
void TzdSqlCloseStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
// As with OPEN, the cursor is found by name at run time, so these methods have nothing to prepare
// or release.
void TzdSqlCloseStatement::Bind(bool, TzdSqlContext*) {}
bool TzdSqlCloseStatement::Simplify() { return false; }
bool TzdSqlCloseStatement::RefersTo(const std::u16string&) { return false; }
bool TzdSqlCloseStatement::RefersTo2(const std::u16string&, const std::u16string&) { return false; }
void TzdSqlCloseStatement::Unbind() {}

// ---------------------------------------------------------------------------
// FETCH

std::vector<std::u16string> TzdSqlFetchStatement::TargetNames() const {
  // Tokens come first when there are any; a copied or loaded statement has none and keeps its
  // targets as plain strings. Callers use this method so that they need not know which form is
  // present.
  if (FTargets.empty()) return FTargetStrs;
  std::vector<std::u16string> names;
  names.reserve(FTargets.size());
  for (PTokenRecord token : FTargets) names.push_back(TokenUnquotedStr(token));
  return names;
}

// Moves the table and returns the fetch status, 0 or 1, or -2 for a position it does not know. It
// changes neither the context's status nor the targets; Execute does that.
int32_t TzdSqlFetchStatement::Move(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  int64_t n = 0;
  if (FPosition == fpAbsolute || FPosition == fpRelative) {
    zdAssert(FPosExpr != nullptr, kUnit);
    // The type is tested before the value is computed, so a non-integer expression raises even
    // where its value would be NULL.
    if (!zdSqlIsIntegerType(FPosExpr->GetType(aContext))) {
      throw EzdSqlPSMException(std::u16string_view(FPosition == fpAbsolute
                                                       ? u"Integer expression as argument to FETCH ABSOLUTE"
                                                       : u"Integer expression as argument to FETCH RELATIVE"));
    }
    TzdVariant value;
    FPosExpr->GetValue(aContext, value);
    // A NULL position finds no row and leaves the cursor where it was.
    if (value.IsNull() || value.IsEmpty()) return 1;
    n = value.AsInt64();
  }
  bool found = false;
  switch (FPosition) {
    case fpCurrent:
      return Status(OnRow(aTable));
    case fpNext:
      // Before the first fetch there is no current row to step from, so NEXT starts at the first
      // row.
      found = aTable->Fetched ? aTable->Next() : aTable->First();
      break;
    case fpPrior:
      // Nothing lies before a cursor that has not been fetched from, so PRIOR reports no row
      // without moving.
      if (!aTable->Fetched) return 1;
      return Status(aTable->Prior());
    case fpFirst:
      found = aTable->First();
      break;
    case fpLast:
      found = aTable->Last();
      break;
    case fpAbsolute:
      // Rows count from 1 at the front and from -1 at the back, so position 0 is no row and the
      // cursor stays put.
      if (n == 0) return 1;
      // First or Last already reaches one row, hence the count less one: 3 is First and two Next,
      // -2 is Last and one Prior. On an empty result the && skips the walk.
      found = n > 0 ? aTable->First() && Walk(aTable, Magnitude(n) - 1, true)
                    : aTable->Last() && Walk(aTable, Magnitude(n) - 1, false);
      break;
    case fpRelative:
      // For 0 the walk makes no move and succeeds, so OnRow alone decides. For -2 it makes two
      // Prior moves. A cursor not yet fetched from has nothing behind it and gives 1.
      if (n <= 0) return aTable->Fetched ? Status(Walk(aTable, Magnitude(n), false) && OnRow(aTable)) : 1;
      // An unfetched cursor counts as standing before row 1, so RELATIVE 3 becomes First and two
      // Next and ends on row 3, the same row as three FETCH NEXT would reach.
      found = aTable->Fetched ? Walk(aTable, uint64_t(n), true) : aTable->First() && Walk(aTable, uint64_t(n) - 1, true);
      break;
    default:
      return -2;  // a damaged stream: no move
  }
  // Set only when a row was found and not cleared on a miss, so after running past the end PRIOR
  // still moves from there instead of being refused.
  if (found) aTable->Fetched = true;
  return Status(found);
}

uint32_t TzdSqlFetchStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  TzdSqlParmDef* def = FindCursor(aContext, CursorNameStr(), GetSourceLine());
  TzdSqlTableProxy* table = def->CursorTable;
  if (table == nullptr) throw EzdSqlPSMException(std::u16string_view(u"Cursor is not open"));
  int32_t status = Move(aContext, table);
  if (status == -2) {
    // No move took place, so the status of the fetch before stands: with 0 the targets are filled
    // from the current row, with 1 nothing is assigned, and anything else raises.
    status = aContext->FetchStatus;
    if (status != 0 && status != 1) {
      throw EzdSqlPSMException(std::u16string_view(u"Error in FETCH: Cursor has no current position established"));
    }
  }
  // Stored before the targets are checked, so the status describes the move even if the assignment
  // below raises.
  aContext->FetchStatus = status;
  // Finding no row is no error: the statement succeeds and the script learns of it through the
  // fetch status.
  if (status != 0) return 0;
  const std::vector<std::u16string> targets = TargetNames();
  // Checked before the first assignment, so a list that is too long changes no variable. A shorter
  // list is allowed: with 2 targets and 5 columns, the last 3 columns are ignored.
  if (int32_t(targets.size()) > table->FieldCount()) {
    throw EzdSqlPSMException(
        std::u16string_view(u"Too many fields specified in FETCH (more than source cursor has)"));
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    TzdSqlFieldProxy* field = table->FieldNC(int32_t(i));
    // Targets are matched by position and not by name: the first gets column 0. The column's
    // locale goes along with its value.
    aContext->SetValue(targets[i], field->GetValue(aContext, false, field->GetType(), true), field->GetLocaleDesc());
  }
  return 0;
}

void TzdSqlFetchStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlFetchStatement*>(aSource);
  FTargets.clear();
  FPosExpr.reset();
  FPosition = fpCurrent;
  SetCursorNameStr(source->CursorNameStr());
  FPosition = source->FPosition;
  // The position expression is cloned with this statement as parent, so the two statements share
  // no nodes.
  FPosExpr = CloneOf(source->FPosExpr.get(), this);
  // The names are taken over as text whichever form the source uses. FTargets was cleared above,
  // so TargetNames of the copy returns these strings.
  FTargetStrs = source->TargetNames();
}

TzdSqlNodePtr TzdSqlFetchStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlFetchStatement>(aParent));
  copy->Assign(this);
  return copy;
}

// Positions are compared by kind and by expression, so ABSOLUTE 1 and FIRST differ although both
// reach the same row.
bool TzdSqlFetchStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlFetchStatement*>(aNode);
  return other != nullptr && zdSqlSameName(CursorNameStr(), other->CursorNameStr()) &&
         FPosition == other->FPosition && NodesIdentical(FPosExpr.get(), other->FPosExpr.get()) &&
         TargetNames() == other->TargetNames();
}

void TzdSqlFetchStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(CursorNameStr());
  aStream.WriteByte(static_cast<uint8_t>(FPosition));
  aStream.WriteNodeOpt(FPosExpr.get());
  const std::vector<std::u16string> targets = TargetNames();
  // The count goes ahead of the names, as LoadFromStream needs it to know how many strings follow.
  aStream.WriteInt(static_cast<int32_t>(targets.size()));
  for (const std::u16string& target : targets) aStream.WriteLString(target);
}

void TzdSqlFetchStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Both target lists are emptied: leftover tokens would hide the names read below, since
  // TargetNames prefers tokens.
  FTargets.clear();
  FTargetStrs.clear();
  SetCursorNameStr(aStream.ReadLString());
  // The byte is taken over without a range check; an unknown value is met later by the default
  // branch in Move and by the bound in ToString.
  FPosition = static_cast<TzdSqlFetchPosition>(aStream.ReadByte());
  TzdSqlNodePtr position = aStream.ReadNodeOpt(this);
  // Tested while position still owns the node, so a node of the wrong class is freed when the
  // exception leaves. No node at all is accepted, as most positions need none.
  if (position && dynamic_cast<TzdSqlSimpleExpression*>(position.get()) == nullptr) zdRaiseInvalidCast();
  FPosExpr.reset(static_cast<TzdSqlSimpleExpression*>(position.release()));
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FTargetStrs.push_back(aStream.ReadLString());
}

std::u16string TzdSqlFetchStatement::ToString() {
  // Indexed by the numeric value of FPosition, so the words must keep the order of the
  // enumeration, with RELATIVE last.
  static constexpr const char16_t* kWords[] = {u"CURRENT ", u"NEXT ",     u"PRIOR ",    u"FIRST ",
                                               u"LAST ",    u"ABSOLUTE ", u"RELATIVE "};
  std::u16string text = u"FETCH ";
  // The bound keeps an unknown position read from a stream from indexing past the table; such a
  // statement prints without a position word.
  if (FPosition <= fpRelative) text += kWords[FPosition];
  if (FPosition == fpAbsolute || FPosition == fpRelative) {
    text += (FPosExpr ? FPosExpr->ToString() : std::u16string()) + u" ";
  }
  text += u"FROM " + CursorNameStr() + u" INTO ";
  const std::vector<std::u16string> targets = TargetNames();
  for (size_t i = 0; i < targets.size(); ++i) text += (i > 0 ? u", " : u"") + targets[i];
  return text;
}

// Only the position expression is a child node; the targets are mere names and are not visited.
void TzdSqlFetchStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FPosExpr) FPosExpr->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlFetchStatement::Bind(bool, TzdSqlContext*) {}
// Reports a change only if the position expression changed, so loops that repeat until nothing
// changes come to an end.
bool TzdSqlFetchStatement::Simplify() { return FPosExpr && FPosExpr->Simplify(); }
bool TzdSqlFetchStatement::RefersTo(const std::u16string&) { return false; }
bool TzdSqlFetchStatement::RefersTo2(const std::u16string&, const std::u16string&) { return false; }
void TzdSqlFetchStatement::Unbind() {
  if (FPosExpr) FPosExpr->Unbind();
}
