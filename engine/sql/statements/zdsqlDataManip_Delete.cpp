// DELETE FROM: the deletion of one collected row, copies, texts and the
// stored form; the passes are UPDATE's (zdsqlDataManip_UpdateRun.cpp).
#include <algorithm>

#include "engine/base/zdllSync.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"

TzdSqlDELETE::~TzdSqlDELETE() {
  Unbind();
  Clear();
}

// The table cursor's delete locks the record and reads it as stored under
// its own write frame (the keys to take out come from there): reading it
// into the statement's buffer first, under a lock of its own, would read
// every row twice. Only an extender that watches reads must still see one.
uint32_t TzdSqlDELETE::ChangeRow(TzdSqlContext*, int64_t aRecordID, size_t, int64_t aDone) {
  TzdSqlTableProxy* table = GetT();
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(table->GetCursor());
  if (cursor != nullptr && (cursor->GetExtendersActions() & zdEngineActionSet(eaRecordGet)) == 0) {
    if (aDone % 100 == 1) zdCheckTimeout();
    cursor->sacSetRefNr(aRecordID);
    return table->Delete();
  }
  const uint32_t code = table->GetRecordByID(aRecordID, zdltWriteLock);
  if (aDone % 100 == 1) zdCheckTimeout();
  if (code != 0) return code;
  return table->Delete();
}

// Where nothing is told of single rows (no trigger, foreign key, full-text
// index, BLOB or extender on the target), the table cursor deletes the
// collected rows in one write frame, their keys index by index, rather
// than a frame and a descent of every index for each row.
uint32_t TzdSqlDELETE::ChangeRowList(TzdSqlContext*, const std::vector<int64_t>& aRecordIDs, int64_t& aChanged,
                                     bool& aHandled) {
  aHandled = false;
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(GetT()->GetCursor());
  if (cursor == nullptr || !cursor->stcCanDeleteRecordList()) return 0;
  aHandled = true;
  // The keys of the reference indexes go after the last list, in reference
  // order (the rows come in the order of the range that found them); every
  // way out removes them, the deadline's exception too.
  TzdBaseIndicesEngine::TzdRefKeysLater later;
  uint32_t code = 0;
  try {
    // The deadline is checked where the row-by-row delete checks it, after
    // the first row and every hundredth, between the lists.
    for (size_t at = 0; at < aRecordIDs.size() && code == 0;) {
      if (aChanged % 100 == 1) {
        // The thread's breath, which the check may run, may run other
        // statements on the table: its reference index is whole before.
        const TzdThreadCallback breath = zdGetThreadCallback();
        if (breath.Code != nullptr && breath.Object != nullptr) {
          code = cursor->stcDeleteRefKeysLater(later);
          if (code != 0) break;
        }
        zdCheckTimeout();
      }
      const int64_t nextCheck = aChanged < 1 ? 1 : (aChanged - 1) / 100 * 100 + 101;
      const size_t count = std::min(aRecordIDs.size() - at, static_cast<size_t>(nextCheck - aChanged));
      int64_t deleted = 0;
      code = cursor->stcDeleteRecordList(aRecordIDs.data() + at, count, deleted, &later);
      aChanged += deleted;
      at += count;
    }
  } catch (...) {
    cursor->stcDeleteRefKeysLater(later);
    throw;
  }
  const uint32_t keys = cursor->stcDeleteRefKeysLater(later);
  return code != 0 ? code : keys;
}

bool TzdSqlDELETE::Simplify() {
  if (FTableRef && FTableRef->Simplify()) return true;
  return FCondExpWhere && FCondExpWhere->Simplify();
}

void TzdSqlDELETE::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  Clear();
  CopyCommon(static_cast<TzdSqlDELETE*>(aSource));
}

TzdSqlNodePtr TzdSqlDELETE::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDELETE>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlDELETE::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDELETE*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() && EqualsCommon(other);
}

void TzdSqlDELETE::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FTableRef.get());
  aStream.WriteNodeOpt(FCondExpWhere.get());
}

void TzdSqlDELETE::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  FTableRef = aStream.ReadNodeAs<TzdSqlTableRef>(this);
  TzdSqlNodePtr where = aStream.ReadNodeOpt(this);
  if (where != nullptr && dynamic_cast<TzdSqlCondExp*>(where.get()) == nullptr) zdRaiseInvalidCast();
  FCondExpWhere.reset(static_cast<TzdSqlCondExp*>(where.release()));
}

std::u16string TzdSqlDELETE::ToString() {
  std::u16string text = u"DELETE FROM " + (FTableRef ? FTableRef->ToString() : u"") + u" ";
  if (FCondExpWhere) text += u" WHERE " + FCondExpWhere->ToString();
  return text;
}

void TzdSqlDELETE::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FTableRef) FTableRef->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCondExpWhere) FCondExpWhere->Traverse(aCallback, aUserData, aIncludeNested);
}
