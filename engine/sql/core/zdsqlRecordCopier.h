// Record hashing and copying: the set of record-identifier tuples a join
// uses to drop combinations it already produced (TzdNRecordHash), and the
// record copier that fills the record buffer of a result table from the
// current records of one or more source tables (TzdSqlRecordCopier).
//
// What the copier keeps true, and why:
// - Each pair of fields gets its field copier when it is added: a block
//   copy of the bytes for identical fields of catalog tables, a shared BLOB
//   (a link) or a BLOB copy for BLOB fields, the registered converter of
//   the two field types otherwise. A pair for which no converter is
//   registered is refused when it is added (10002), never at a row.
// - The whole-record move (one block move of the record, NULL bitmap
//   included) is chosen once, at the first Execute, and only when every
//   field of the source was paired, in order, with the same-numbered field
//   of a target of the same layout: same field count, types, units,
//   offsets, lengths and storage code pages, the NULL bitmap at the same
//   offset and the same record length. A target with more fields, or with
//   its bitmap elsewhere, would otherwise get the source's padding as NULL
//   bits or text in the wrong code page. No Add may follow the first
//   Execute.
// - Field copiers keep addresses inside the record buffer the target held
//   when they were made. Execute refuses to run when a target's record
//   buffer is no longer that one (a buffer was swapped in), instead of
//   writing into memory the target may have let go.
// - A NULL source field makes the target field NULL (its bytes zeroed); a
//   later non-NULL value clears the bit again. BLOB copies always make a
//   new BLOB (or link) for the target: the number a reused target buffer
//   still holds names the last posted row's BLOB and is never written over.
// - Execute does not post the target record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/mapping/zdsdFieldMapperBase.h"

class TzdFieldDescriptor;
class TzdSqlFieldProxy;
class TzdSqlTableProxy;

// A converter refused a value: the code is the converter's.
ZD_DECLARE_EXCEPTION(EzdSqlMapFieldCopierException, EzdSqlException);

// ---------------------------------------------------------------------------
// The record hash

// Bucket counts by size index; the set starts at index 8 (16843 buckets).
inline constexpr uint32_t kzdSqlRecordHashSizes[] = {59,    127,    257,    521,    1049,    2099,    4201,    8419,
                                                     16843, 33703,  67409,  134837, 269683, 539389, 1078787, 2157587};
inline constexpr int32_t kzdSqlRecordHashStartIndex = 8;

// A set of keys, each the current record IDs of the registered tables in
// the order they were added. A bucket holds no more than 4 keys on average:
// past that the bucket list grows to the next size (past the last size of
// the table to 2n + 1, or 2n + 3 when 2n + 1 is divisible by 3).
class TzdNRecordHash {
 public:
  TzdNRecordHash();
  TzdNRecordHash(const TzdNRecordHash&) = delete;
  TzdNRecordHash& operator=(const TzdNRecordHash&) = delete;

  // All tables are added before the first Add or Exists.
  void AddTable(TzdSqlTableProxy* aSourceTable);
  // Inserts the key of the tables' current records (nothing when present).
  void Add();
  // The key of the tables' current records is present.
  bool Exists();

  // The same on a key given as record IDs (one per registered table).
  void AddKey(const int64_t* aKey);
  bool ExistsKey(const int64_t* aKey) const;

  int32_t GetEntrySlots() const { return int32_t(FSourceTables.size()); }
  uint32_t GetCount() const { return bhtCount; }
  uint32_t GetBucketCount() const { return uint32_t(bhtTable.size()); }
  // The hash of a key of aSlots record IDs.
  static uint32_t KeyHash(const int64_t* aKey, int32_t aSlots);

 private:
  static constexpr uint32_t kNoNode = UINT32_MAX;
  // The current tables' IDs into fScratch.
  const int64_t* CurrentKey();
  // The node holding aKey in its bucket's chain, or kNoNode.
  uint32_t Find(const int64_t* aKey, uint32_t aHash) const;
  void Grow();

  std::vector<TzdSqlTableProxy*> FSourceTables;
  // Bucket heads, each the first node of a chain (kNoNode: empty).
  std::vector<uint32_t> bhtTable;
  // Node i: its next node and its hash; its key is EntrySlots IDs at
  // fKeys[i * EntrySlots].
  std::vector<uint32_t> fNext;
  std::vector<uint32_t> fHash;
  std::vector<int64_t> fKeys;
  std::vector<int64_t> fScratch;
  uint32_t bhtCount = 0;
  int32_t bhtHashSizeIndex = kzdSqlRecordHashStartIndex;
};

// ---------------------------------------------------------------------------
// Field copiers

// One pair of fields. Made and owned by TzdSqlRecordCopier.
class TzdSqlAbstractFieldCopier {
 public:
  virtual ~TzdSqlAbstractFieldCopier() = default;
  virtual void Execute() = 0;
};

// What the map and blit copiers share: the source field read from the
// source table's current record buffer at each call, the target field at
// addresses fixed in the target's record buffer when the copier is made.
class TzdSqlRecordFieldCopier : public TzdSqlAbstractFieldCopier {
 protected:
  TzdSqlRecordFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField);
  bool SourceIsNull(const uint8_t* aSource) const {
    return (aSource[FSBaseRecordLength + (FSIx >> 3)] & (1u << (FSIx & 7))) != 0;
  }
  // NULL with the field's bytes zeroed.
  void SetTargetNull() const {
    FTRecBufNull[FTIx >> 3] |= uint8_t(1u << (FTIx & 7));
    std::fill_n(FTRecBufData, FTLength, uint8_t(0));
  }
  void ClearTargetNull() const { FTRecBufNull[FTIx >> 3] &= uint8_t(~(1u << (FTIx & 7))); }

  int32_t FSIx = 0;
  int32_t FTIx = 0;
  TzdSqlTableProxy* FSourceTable = nullptr;
  uint8_t* FTRecBufNull = nullptr;
  uint8_t* FTRecBufData = nullptr;
  int32_t FTLength = 0;
  int32_t FSBaseRecordLength = 0;
  int32_t FSOffset = 0;
  TzdFieldDescriptor* FSFD = nullptr;
  TzdFieldDescriptor* FTFD = nullptr;
};

// Converts the field through the converter registered for the two field
// types (checking, dlaFail). Raises 10002 when made for a pair without one.
class TzdSqlMapFieldCopier : public TzdSqlRecordFieldCopier {
 public:
  TzdSqlMapFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField);
  ~TzdSqlMapFieldCopier() override;
  void Execute() override;

 private:
  TzdMappingMethod Mapper;
  TzdFieldMapperPtr FBaseFieldMapper;
  TzdFieldMapperDescriptorPtr FMapperDesc;
};

// The width a blit copier moves, from the source field's type; ctOther
// moves the field's length.
enum TzdSqlCopyType : uint8_t { ct1, ct2, ct4, ct8, ct10, ctOther };
TzdSqlCopyType zdSqlCopyTypeOf(TzdFieldType aType);

// Copies the field's bytes unchanged (source and target of one type and
// length).
class TzdSqlBlitFieldCopier : public TzdSqlRecordFieldCopier {
 public:
  TzdSqlBlitFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField);
  void Execute() override;
  TzdSqlCopyType GetCopyType() const { return FCopyType; }

 private:
  int32_t FMoveSize = 0;
  TzdSqlCopyType FCopyType = ctOther;
};

// Copies the whole BLOB content into a new BLOB of the target.
class TzdSqlBLOBFieldCopier : public TzdSqlAbstractFieldCopier {
 public:
  TzdSqlBLOBFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField)
      : FSourceField(aSourceField), FTargetField(aTargetField) {}
  void Execute() override;

 protected:
  TzdSqlFieldProxy* FSourceField;
  TzdSqlFieldProxy* FTargetField;
};

// Shares the source's BLOB with a temporary target by a link (to the BLOB
// the source links to, or to the source's own BLOB when the source table
// has a name and both tables are of one database proxy); copies the content
// otherwise.
class TzdSqlBLOBFieldRefCopier : public TzdSqlBLOBFieldCopier {
 public:
  TzdSqlBLOBFieldRefCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField, bool aIsView)
      : TzdSqlBLOBFieldCopier(aSourceField, aTargetField), IsView(aIsView) {}
  void Execute() override;

 private:
  bool IsView;
};

// Copies the value through the field proxies (GetValue, then SetValue
// without truncation, trimming blanks).
class TzdSqlCalcFieldCopier : public TzdSqlAbstractFieldCopier {
 public:
  TzdSqlCalcFieldCopier(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField)
      : FSourceField(aSourceField), FTargetField(aTargetField) {}
  void Execute() override;

 private:
  TzdSqlFieldProxy* FSourceField;
  TzdSqlFieldProxy* FTargetField;
};

// ---------------------------------------------------------------------------
// The record copier

class TzdSqlRecordCopier : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRecordCopier)

  // aCopyBlobs: BLOB contents are copied instead of shared by link.
  // aIsView is handed to the BLOB link copiers.
  TzdSqlRecordCopier(bool aCopyBlobs, bool aIsView);
  ~TzdSqlRecordCopier() override;

  // Appends the field copier for one pair (see the unit's head). An
  // assertion fails after the first Execute.
  void Add(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField);
  // Copies the current records of the sources into the targets' record
  // buffers (not posted).
  void Execute();

  bool GetContainsBLOBFields() const { return FContainsBLOBFields; }
  bool GetCopyBlobs() const { return FCopyBlobs; }
  // After the first Execute: the record is moved whole.
  bool GetCanBlit() const { return CanBlit; }
  int32_t GetFieldCopierCount() const { return int32_t(FFieldCopierList.size()); }
  TzdSqlAbstractFieldCopier* GetFieldCopier(int32_t aIndex) const { return FFieldCopierList[size_t(aIndex)].get(); }

 private:
  struct TTarget {
    TzdSqlTableProxy* Table;
    uint8_t* Buffer;
  };
  // The pair may still be part of a whole-record move.
  bool PairKeepsLayout(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField) const;
  void NoteTarget(TzdSqlTableProxy* aTable);
  void Initialize();

  std::vector<std::unique_ptr<TzdSqlAbstractFieldCopier>> FFieldCopierList;
  std::vector<TTarget> fTargets;
  bool FCopyBlobs = false;
  bool IsView = false;
  bool FInitialized = false;
  bool CanBlit = false;
  bool CantBlit = false;
  int32_t LastIndex = 0;
  TzdSqlTableProxy* FirstSource = nullptr;
  TzdSqlTableProxy* FirstTarget = nullptr;
  int32_t RecLen = 0;
  bool FContainsBLOBFields = false;
};
