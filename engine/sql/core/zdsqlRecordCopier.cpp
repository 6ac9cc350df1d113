// Record hashing and copying. What the copier keeps true is stated at the
// head of zdsqlRecordCopier.h.
#include "engine/sql/core/zdsqlRecordCopier.h"

#include <bit>
#include <cstring>

#include "engine/base/zdllRuntime.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

// Keeps a set of row-ID combinations and copies records field by field between table proxies. The
// hash takes one ID per registered table as its key and stores each distinct key once. The record
// copier picks a field copier for each pair given to Add, and its first Execute decides whether
// one move of the whole record can replace them all. Some field copiers keep raw pointers into the
// target's record buffer, so that buffer must stay the same from Add through the last Execute.
constexpr char16_t kUnit[] = u"zdsqlRecordCopier";

// XORs the two halves: 0x0000000100000002 gives 1 ^ 2 = 3, and a non-negative ID below 2^32 gives
// itself.
uint32_t Fold(int64_t aID) {
  const auto value = uint64_t(aID);
  return uint32_t(value) ^ uint32_t(value >> 32);
}

// The field layout of a field proxy's table (the record's NULL bitmap
// sits at its logical record length).
TzdFieldsDescriptor* LayoutOf(TzdSqlFieldProxy* aField) {
  // A descriptor is demanded too, so fields without one cannot use the copiers that work on raw
  // record bytes.
  TzdFieldsDescriptor* fields = aField->GetFieldsDescriptor();
  zdAssert(fields != nullptr && aField->GetDescriptor() != nullptr, kUnit);
  return fields;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record hash

TzdNRecordHash::TzdNRecordHash() : bhtTable(kzdSqlRecordHashSizes[kzdSqlRecordHashStartIndex], kNoNode) {}

void TzdNRecordHash::AddTable(TzdSqlTableProxy* aSourceTable) {
  // A key's width is fixed by the tables registered before the first key.
  zdAssert(aSourceTable != nullptr && bhtCount == 0, kUnit);
  FSourceTables.push_back(aSourceTable);
  // One slot per table, so that CurrentKey needs no allocation for each row.
  fScratch.resize(FSourceTables.size());
}

// The rotation makes the order of the IDs count: {1, 2} gives 2 ^ 2 = 0, while {2, 1} gives 4 ^ 1
// = 5. At least one slot is required, because aKey[0] is read unconditionally.
uint32_t TzdNRecordHash::KeyHash(const int64_t* aKey, int32_t aSlots) {
  uint32_t hash = Fold(aKey[0]);
  for (int32_t i = 1; i < aSlots; ++i) hash = std::rotl(hash, 1) ^ Fold(aKey[i]);
  return hash;
}

// IDs stand in the order the tables were registered, and a table without a current record
// contributes 0. The result points into fScratch, so the next call overwrites it.
const int64_t* TzdNRecordHash::CurrentKey() {
  zdAssert(!FSourceTables.empty(), kUnit);
  for (size_t i = 0; i < FSourceTables.size(); ++i) fScratch[i] = FSourceTables[i]->GetCurrentRecordID();
  return fScratch.data();
}

uint32_t TzdNRecordHash::Find(const int64_t* aKey, uint32_t aHash) const {
  const size_t slots = FSourceTables.size();
  // Keys lie end to end in fKeys: with two tables, node 3 starts at element 6. Comparing the
  // stored hash first spares most key comparisons within a chain.
  for (uint32_t node = bhtTable[aHash % bhtTable.size()]; node != kNoNode; node = fNext[node]) {
    if (fHash[node] == aHash && std::memcmp(&fKeys[node * slots], aKey, slots * sizeof(int64_t)) == 0) return node;
  }
  return kNoNode;
}

void TzdNRecordHash::Add() { AddKey(CurrentKey()); }

bool TzdNRecordHash::Exists() { return ExistsKey(CurrentKey()); }

void TzdNRecordHash::AddKey(const int64_t* aKey) {
  zdAssert(!FSourceTables.empty(), kUnit);
  const int32_t slots = GetEntrySlots();
  const uint32_t hash = KeyHash(aKey, slots);
  // A key already present is ignored, so each key has one node.
  if (Find(aKey, hash) != kNoNode) return;
  // The node number is the common index into fHash and fNext, and times the slot count into fKeys;
  // all three must be appended to together.
  const uint32_t node = bhtCount;
  zdAssert(node != kNoNode, kUnit);
  fKeys.insert(fKeys.end(), aKey, aKey + slots);
  fHash.push_back(hash);
  uint32_t& head = bhtTable[hash % bhtTable.size()];
  // The old head has to be saved as the successor before the new node replaces it, or the rest of
  // the chain is lost.
  fNext.push_back(head);
  head = node;
  ++bhtCount;
  // Grows once chains average more than four nodes: 10 buckets would grow at the 41st key. The
  // 64-bit product cannot overflow.
  if (uint64_t(bhtCount) > 4 * uint64_t(bhtTable.size())) Grow();
}

bool TzdNRecordHash::ExistsKey(const int64_t* aKey) const {
  zdAssert(!FSourceTables.empty(), kUnit);
  return Find(aKey, KeyHash(aKey, GetEntrySlots())) != kNoNode;
}

// Only the chains are rebuilt. Keys, stored hashes and node numbers stay as they are, so no key is
// hashed again.
void TzdNRecordHash::Grow() {
  constexpr int32_t kLastIndex = int32_t(std::size(kzdSqlRecordHashSizes)) - 1;
  uint64_t count;
  if (bhtHashSizeIndex < kLastIndex) {
    count = kzdSqlRecordHashSizes[++bhtHashSizeIndex];
  } else {
    // Past the listed sizes the count stays odd and not divisible by 3: 7 buckets give 15, which
    // becomes 17.
    count = 2 * uint64_t(bhtTable.size()) + 1;
    if (count % 3 == 0) count += 2;
  }
  zdAssert(count < kNoNode, kUnit);
  std::vector<uint32_t> table(size_t(count), kNoNode);
  // Old links may be overwritten on the way, since nodes are visited by number and not along their
  // chains.
  for (uint32_t node = 0; node < bhtCount; ++node) {
    uint32_t& head = table[fHash[node] % count];
    fNext[node] = head;
    head = node;
  }
  bhtTable.swap(table);
}

// ---------------------------------------------------------------------------
// Field copiers

TzdSqlRecordFieldCopier::TzdSqlRecordFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField)
    : FSIx(aSourceField->GetIndex()),
      FTIx(aTargetField->GetIndex()),
      FSourceTable(aSourceField->GetOwnerTable()),
      FTLength(aTargetField->GetFieldBufferLength()),
      FSBaseRecordLength(LayoutOf(aSourceField)->GetLogicalRecordLength()),
      FSOffset(aSourceField->GetFieldBufferOffset()),
      FSFD(aSourceField->GetDescriptor()),
      FTFD(aTargetField->GetDescriptor()) {
  // The target addresses are fixed here, while the source buffer is looked up at each Execute.
  // With a logical record length of 20 and a field offset of 12, the NULL bits start at byte 20
  // and the data at byte 12.
  uint8_t* target = aTargetField->GetOwnerTable()->GetRecordBuffer();
  FTRecBufNull = target + LayoutOf(aTargetField)->GetLogicalRecordLength();
  FTRecBufData = target + aTargetField->GetFieldBufferOffset();
}

TzdSqlMapFieldCopier::TzdSqlMapFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField)
    : TzdSqlRecordFieldCopier(aSourceField, aTargetField),
      FMapperDesc(zdCreate<TzdFieldMapperDescriptor>(FSFD->GetName(), FTFD->GetName(), dlaFail)) {
  // The BLOB converters reach the contents through the server's cursors.
  auto* sourceCursor = dynamic_cast<IzdMappingBlobCursor*>(aSourceField->GetCursor());
  // Either cast gives null when the cursor does not offer the interface, and CreateMapper receives
  // that null.
  auto* targetCursor = dynamic_cast<IzdMappingBlobCursor*>(aTargetField->GetCursor());
  FBaseFieldMapper =
      TzdBaseFieldMapper::CreateMapper(*FSFD, sourceCursor, *FTFD, targetCursor, FMapperDesc.get(), Mapper);
  // Refused here rather than at the first row: there is no routine to call.
  if (!Mapper.Assigned()) {
    throw EzdSqlMapFieldCopierException(
        kzdMappingInvalid, u"No conversion from %s to %s: columns \"%s\" / \"%s\"",
        {zdFieldTypeNames(FSFD->GetFieldType()).SqlName, zdFieldTypeNames(FTFD->GetFieldType()).SqlName,
         aSourceField->QualName(), aTargetField->QualName()});
  }
}

TzdSqlMapFieldCopier::~TzdSqlMapFieldCopier() = default;

// The source's NULL bit is tested first, so the conversion routine is not called for a NULL
// source.
void TzdSqlMapFieldCopier::Execute() {
  const uint8_t* source = FSourceTable->GetRecordBuffer();
  if (SourceIsNull(source)) {
    SetTargetNull();
    return;
  }
  ClearTargetNull();
  const uint32_t result = Mapper(source + FSOffset, FTRecBufData);
  if (result == kzdMappingConverted) return;
  // A source that is not NULL can still convert to no value, which undoes the cleared NULL bit.
  if (result == kzdMappingNoValue) {
    SetTargetNull();
    return;
  }
  // By now the target's NULL bit is cleared, so after this exception its field must not be taken
  // as copied.
  throw EzdSqlMapFieldCopierException(result);
}

// Groups types by stored width. The blit copier uses the result as an index into its width table,
// so ct1 to ct10 must keep the order of that table. Types not listed are moved by their field
// length.
TzdSqlCopyType zdSqlCopyTypeOf(TzdFieldType aType) {
  switch (aType) {
    case zdtBoolean:
    case zdtChar:
    case zdtByte:
    case zdtInt8:
      return ct1;
    case zdtWideChar:
    case zdtWord16:
    case zdtInt16:
      return ct2;
    case zdtWord32:
    case zdtInt32:
    case zdtAutoInc:
    case zdtSingle:
    case zdtDate:
    case zdtTime:
    case zdtRecRev:
      return ct4;
    case zdtDouble:
    case zdtCurrency:
    case zdtDateTime:
      return ct8;
    case zdtExtended:
      return ct10;
    default:
      return ctOther;
  }
}

TzdSqlBlitFieldCopier::TzdSqlBlitFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField)
    : TzdSqlRecordFieldCopier(aSourceField, aTargetField), FMoveSize(aSourceField->GetFieldBufferLength()) {
  // Bytes are moved without conversion, so type and length must agree on both sides.
  zdAssert(FSFD->GetFieldType() == FTFD->GetFieldType() && FMoveSize == FTLength, kUnit);
  static constexpr int32_t kWidths[] = {1, 2, 4, 8, 10};
  // A type of width 4 in a buffer of another length falls back to ctOther, which moves the full
  // FMoveSize bytes.
  FCopyType = zdSqlCopyTypeOf(FSFD->GetFieldType());
  // A fixed width moves exactly the field's bytes or not at all.
  if (FCopyType != ctOther && kWidths[FCopyType] != FMoveSize) FCopyType = ctOther;
}

void TzdSqlBlitFieldCopier::Execute() {
  const uint8_t* source = FSourceTable->GetRecordBuffer();
  if (SourceIsNull(source)) {
    SetTargetNull();
    return;
  }
  ClearTargetNull();
  source += FSOffset;
  // memcpy is used for the wider cases because field offsets need not be aligned for the type.
  switch (FCopyType) {
    case ct1:
      *FTRecBufData = *source;
      break;
    case ct2:
      std::memcpy(FTRecBufData, source, 2);
      break;
    case ct4:
      std::memcpy(FTRecBufData, source, 4);
      break;
    case ct8:
      std::memcpy(FTRecBufData, source, 8);
      break;
    case ct10:
      std::memcpy(FTRecBufData, source, 10);
      break;
    case ctOther:
      std::memmove(FTRecBufData, source, size_t(FMoveSize));
      break;
  }
}

// Copies the contents through a variant and the field proxies, so it holds no pointer into the
// target's buffer.
void TzdSqlBLOBFieldCopier::Execute() {
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  const TzdVariant value = FSourceField->GetBlobValue();
  // The number the target buffer still holds may name the BLOB of the row
  // posted last: start from none, so that a new BLOB is made.
  FTargetField->SetFieldToNull();
  // A null value leaves the target NULL, as set just above.
  if (!value.IsNull()) FTargetField->SetBlobValue(value);
}

// Gives a temporary target a link to the source BLOB where it can, and otherwise copies the
// contents.
void TzdSqlBLOBFieldRefCopier::Execute() {
  (void)IsView;  // changes nothing in the copy
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  TzdSqlTableProxy* source = FSourceField->GetOwnerTable();
  TzdSqlTableProxy* target = FTargetField->GetOwnerTable();
  if (target->GetIsTemp()) {
    const int64_t blob = FSourceField->GetBLOBNo();
    TzdSqlAbstractCursor* sourceCursor = FSourceField->GetCursor();
    std::u16string linkTable;
    TzdBlobNumber linkBlob = 0;
    // If the source is itself a link, its own table and number are taken over, so the new link
    // names what the first one names.
    bool link = sourceCursor->sbcBlobIsLink(FSourceField->GetIndex(), blob, linkTable, linkBlob);
    // A link records a table name, so a BLOB that is not a link qualifies only when its cursor is
    // named and both tables share a database.
    if (!link && !sourceCursor->IsUnnamed && source->GetDatabase() == target->GetDatabase()) {
      linkTable = sourceCursor->GetFullName();
      linkBlob = blob;
      link = true;
    }
    if (link) {
      TzdBlobNumber created = 0;
      const uint32_t code =
          FTargetField->GetCursor()->sbcBlobCreateLink(FTargetField->GetIndex(), linkTable, linkBlob, created);
      if (code != 0) throw EzdSqlFieldProxyException(code);
      FTargetField->SetBLOBNo(created);
      return;
    }
  }
  // Reached for a target that is not temporary and for a source that cannot be linked.
  TzdSqlBLOBFieldCopier::Execute();
}

// Reads and writes through the field proxies, which suits calculated fields and pairs whose types
// or lengths differ.
void TzdSqlCalcFieldCopier::Execute() {
  FTargetField->SetValue(FSourceField->GetValue(nullptr, false, FSourceField->GetType(), true), false, true);
}

// ---------------------------------------------------------------------------
// The record copier

TzdSqlRecordCopier::TzdSqlRecordCopier(bool aCopyBlobs, bool aIsView) : FCopyBlobs(aCopyBlobs), IsView(aIsView) {}

TzdSqlRecordCopier::~TzdSqlRecordCopier() = default;

// Remembers the buffer whose addresses a field copier has just captured. Several fields of one
// table share an entry, so Execute checks each table and buffer pair once.
void TzdSqlRecordCopier::NoteTarget(TzdSqlTableProxy* aTable) {
  for (const TTarget& target : fTargets) {
    // The same table with another buffer than an earlier pair: Execute
    // refuses, one of the two is stale.
    if (target.Table == aTable && target.Buffer == aTable->GetRecordBuffer()) return;
  }
  fTargets.push_back({aTable, aTable->GetRecordBuffer()});
}

bool TzdSqlRecordCopier::PairKeepsLayout(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField) const {
  const TzdFieldType type = aSourceField->GetRealType();
  // BLOB fields never qualify: moving their bytes would hand the source's BLOB number to the
  // target.
  if (zdIsBlobType(type) || type != aTargetField->GetRealType()) return false;
  // Fields must be paired in index order without gaps. Once field 1 has passed, LastIndex is 2, so
  // a pair with index 3 on either side ends the whole-record choice.
  if (aSourceField->GetIndex() != LastIndex || aTargetField->GetIndex() != LastIndex) return false;
  if (aSourceField->GetSize() != aTargetField->GetSize()) return false;
  // The bytes land where the target expects them.
  if (aSourceField->GetFieldBufferOffset() != aTargetField->GetFieldBufferOffset() ||
      aSourceField->GetFieldBufferLength() != aTargetField->GetFieldBufferLength())
    return false;
  // 8-bit text is stored in its field's code page.
  return !zdIsSingleByteTextType(type) ||
         aSourceField->GetDescriptor()->GetUsedStorageCodePage() ==
             aTargetField->GetDescriptor()->GetUsedStorageCodePage();
}

void TzdSqlRecordCopier::Add(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField) {
  // The whole-record choice is taken at the first Execute.
  zdAssert(!FInitialized && aSourceField != nullptr && aTargetField != nullptr, kUnit);
  TzdSqlTableProxy* source = aSourceField->GetOwnerTable();
  TzdSqlTableProxy* target = aTargetField->GetOwnerTable();
  const TzdFieldType sourceType = aSourceField->GetRealType();
  const TzdFieldType targetType = aTargetField->GetRealType();
  std::unique_ptr<TzdSqlAbstractFieldCopier> copier;

  if (source->GetIsMetaTable() || target->GetIsMetaTable()) {
    // Rows of a meta table are always copied field by field.
    CantBlit = true;
    const bool match = sourceType == targetType &&
                       aSourceField->GetFieldBufferLength() == aTargetField->GetFieldBufferLength() &&
                       !aSourceField->GetCalculatedField() && !aTargetField->GetCalculatedField() &&
                       aSourceField->GetDescriptor() != nullptr && aTargetField->GetDescriptor() != nullptr;
    if (!match) {
      copier = std::make_unique<TzdSqlCalcFieldCopier>(aSourceField, aTargetField);
    } else if (sourceType == zdtBlob || sourceType == zdtBlobGraphic) {
      if (FCopyBlobs) {
        copier = std::make_unique<TzdSqlBLOBFieldCopier>(aSourceField, aTargetField);
      } else {
        copier = std::make_unique<TzdSqlBLOBFieldRefCopier>(aSourceField, aTargetField, IsView);
      }
    } else if (zdIsMemoType(sourceType)) {
      // Memo contents are copied here even when FCopyBlobs is off.
      copier = std::make_unique<TzdSqlBLOBFieldCopier>(aSourceField, aTargetField);
    } else {
      copier = std::make_unique<TzdSqlBlitFieldCopier>(aSourceField, aTargetField);
      // Needed only for copiers that hold raw target addresses; those working through field
      // proxies are not noted.
      NoteTarget(target);
    }
  } else if (!FCopyBlobs && source->GetDatabase() == target->GetDatabase() && zdIsBlobType(sourceType) &&
             (!source->GetIsTemp() || aSourceField->IsBlobRef())) {
    // Within one database a reference can stand in for the contents, but a temporary source
    // qualifies only if its field is already a BLOB reference.
    copier = std::make_unique<TzdSqlBLOBFieldRefCopier>(aSourceField, aTargetField, IsView);
    CantBlit = true;
  } else {
    copier = std::make_unique<TzdSqlMapFieldCopier>(aSourceField, aTargetField);
    NoteTarget(target);
    if (zdIsBlobType(sourceType) || zdIsBlobType(targetType)) FContainsBLOBFields = true;
    // CantBlit is never reset, so one unsuitable pair settles the matter for the whole copier.
    if (!CantBlit) {
      if (PairKeepsLayout(aSourceField, aTargetField)) {
        LastIndex = aSourceField->GetIndex() + 1;
      } else {
        CantBlit = true;
      }
    }
    // A single move has one source and one target, so every pair must join the same two tables.
    if (FirstSource == nullptr) {
      FirstSource = source;
      FirstTarget = target;
    } else if (source != FirstSource || target != FirstTarget) {
      CantBlit = true;
    }
  }
  FFieldCopierList.push_back(std::move(copier));
}

void TzdSqlRecordCopier::Initialize() {
  FInitialized = true;
  CanBlit = false;
  // CanBlit stays false here, and Execute then runs the field copiers; with an empty list it
  // copies nothing.
  if (FFieldCopierList.empty() || CantBlit || FirstSource == nullptr) return;
  const TzdFieldsDescriptor* sourceFields = FirstSource->GetFieldsDescriptor();
  const TzdFieldsDescriptor* targetFields = FirstTarget->GetFieldsDescriptor();
  if (sourceFields == nullptr || targetFields == nullptr) return;
  // Every field paired in order with a target of the same field count and
  // NULL bitmap offset: a target with more fields would get the source's
  // padding as its NULL bits.
  CanBlit = FirstSource->GetRecordLen() == FirstTarget->GetRecordLen() && FirstSource->FieldCount() == LastIndex &&
            FirstTarget->FieldCount() == LastIndex &&
            sourceFields->GetLogicalRecordLength() == targetFields->GetLogicalRecordLength();
  RecLen = FirstSource->GetRecordLen();
}

// Buffers are checked before the first write, so a refused call leaves the targets untouched. Only
// targets are checked: a source buffer may change between rows, as it does when
// TzdSqlTableProxy::Iterate runs without copying data.
void TzdSqlRecordCopier::Execute() {
  if (!FInitialized) Initialize();
  for (const TTarget& target : fTargets) {
    if (target.Table->GetRecordBuffer() != target.Buffer) {
      throw EzdSqlException(u"The record buffer of table \"%s\" was replaced while a record copier writes into it",
                            {target.Table->GetName()});
    }
  }
  if (CanBlit) {
    // The NULL bits lie inside the record and travel with it, so no field needs its own NULL
    // handling.
    std::memmove(FirstTarget->GetRecordBuffer(), FirstSource->GetRecordBuffer(), size_t(RecLen));
    return;
  }
  // Field copiers run in the order of the Add calls; if one throws, the fields before it are
  // already written.
  for (const auto& copier : FFieldCopierList) copier->Execute();
}
