// The data dictionary: the root table of a definition. Besides the table it
// holds what only a whole table file has: its files, its stream descriptor,
// the format version that decides the record layout, the signature of the
// file's block 0, the name of its block encryption engine, the item-ID
// counter and the read-only switch that every descriptor's CheckReadOnly
// asks.
//
// A new (or cleared) dictionary has file 0, a stream and a record
// descriptor, and index 0 "Sequential Access Index" over record references;
// the application's own indexes follow it.
//
// The whole dictionary travels as one stream (WriteToStream / ReadFromStream):
// the ident "KavroDB", the version, the header signature, the encryption
// engine, then for versions 3 and 4 the sectioned form (the byte-order flag
// from version 4, the stream and files descriptors, the table body, the item
// counter), for versions 1 and 2 the legacy form of peers below 20000, and
// the ident "KavroDB" again. The version written is lowered for older peers;
// what a peer cannot receive is refused before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Storage.h"
#include "engine/dictionary/zdsdDataDictionary_Table.h"

ZD_DECLARE_EXCEPTION(EzdDataDictionaryException, EzdBaseTableDescriptorException);

// The format version of a new dictionary; version 1 keeps the NULL bitmap of
// a record right after its last field (unaligned), version 4 is what
// CheckValid(True) makes (3 with the switch Disable30900LocaleFixes).
inline constexpr int32_t kzdDataDictionaryVersion = 3;
inline constexpr int32_t kzdDataDictionaryLatestVersion = 4;

// The signature of a table file's block 0 as the 32-bit little-endian value
// of its four characters ("ZD!2").
using TzdHeaderSignature = uint32_t;
constexpr TzdHeaderSignature zdHeaderSignature(const char (&aText)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(aText[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(aText[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(aText[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(aText[3])) << 24;
}
inline constexpr TzdHeaderSignature kzdHeaderSignatureV1 = zdHeaderSignature("ZD!1");
inline constexpr TzdHeaderSignature kzdHeaderSignatureV2 = zdHeaderSignature("ZD!2");

class TzdDataDictionary : public TzdBaseTableDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdDataDictionary, TzdBaseTableDescriptor)

  // A new dictionary (see above); it has no parent.
  TzdDataDictionary();
  ~TzdDataDictionary() override;

  // Format version, 1 to 4 (9986 for any other value).
  int32_t GetVersion() const { return ddVersion; }
  void SetVersion(int32_t aVersion);
  // The last item ID handed out.
  int32_t GetCurrentID() const { return ddCurrentID; }
  // Raises the counter by one and answers the new value (9985 when it is
  // at the largest 32-bit value: no ID is given twice).
  int32_t NextItemID();
  // The table's base name (not part of the definition).
  const std::u16string& GetBaseName() const { return ddBaseName; }
  void SetBaseName(const std::u16string& aValue) { ddBaseName = aValue; }
  bool GetUseByteOrderForWideString() const { return ddUseByteOrderForWideString; }
  void SetUseByteOrderForWideString(bool aValue);
  TzdHeaderSignature GetHeaderSignature() const { return ddHeaderSignature; }
  void SetHeaderSignature(TzdHeaderSignature aValue);
  // Empty for none.
  const std::u16string& GetEncryptionEngine() const { return ddEncryptionEngine; }
  void SetEncryptionEngine(const std::u16string& aValue);

  bool GetReadOnly() const { return ddReadOnly; }
  // 15500 "The data dictionary is read only" while read-only.
  void CheckReadOnly() override;
  // Read-only from now on, with caching switched on over the whole tree.
  void MakeReadOnly();
  // Writable again, caching switched off.
  void ForceOffReadOnly();

  TzdFilesDescriptor* GetFilesDescriptor() const { return ddFilesDescriptor.get(); }
  TzdBaseStreamDescriptor* GetStreamDescriptor() const { return ddStreamDescriptor.get(); }
  // Replaces the stream descriptor by one of aStreamClass (nil:
  // TzdBaseStreamDescriptor) with the header section "Stream".
  TzdBaseStreamDescriptor* AddStreamDescriptor(const TzdSectionedItemClassInfo* aStreamClass = nullptr);
  void RemoveStreamDescriptor();
  // The files descriptor's answer (-1 for none).
  int32_t GetFileFromExt(std::u16string_view aFileExt) const;
  // The bytes of a block of that size the sub-engines may use: here the
  // whole block (4096 ... 65536, 4194304 for the scratch size).
  virtual uint32_t UsableBlockSize(TzdBlockSize aBlockSize) const;

  // The table's reset, then the dictionary's own (version 3, "ZD!2", no
  // encryption, no base name, writable) and, unless destroying, the
  // defaults of a new dictionary. The item counter is kept.
  void btdClear(bool aDestroying) override;
  // The table's copy, without indexes.
  void AssignOnlyFields(const TzdBaseTableDescriptor* aSource) override;
  std::u16string btdFullName() const override { return ddBaseName; }

  // --- the dictionary stream ---------------------------------------------------
  // The whole dictionary for a peer of version aClientVersion (the engine's
  // own is kzdEngineVersion); nothing is written when it is refused.
  void WriteToStream(TzdStream& aStream, int32_t aClientVersion) const;
  void WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const;
  // Replaces the definition by the stored one and checks it
  // (CheckValid(False)); a failure leaves a new default dictionary and is
  // passed on. A read-only dictionary refuses (15500) and keeps what it has.
  // The item IDs and the counter are checked when read: each ID once, in
  // 1 .. the counter (15498).
  void ReadFromStream(TzdStream& aStream, const std::u16string& aBaseName);
  void ReadFromReader(TzdReader& aReader);

  // A data dictionary is copied through the stream form (everything but the
  // IDs of the items, which come from the stream too, and the read-only
  // switch); other sources as any item.
  void Assign(const TzdPersistent* aSource) override;
  // Version 1 keeps the NULL bitmap unaligned: its records need a pack.
  bool NeedsPack() const override;
  // Answers its files and stream descriptors before the table's.
  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override;
  // With aForBuild the version moves up (1 to 2 aligning the NULL bitmap, 2
  // to 3, 3 to 4 or 4 back to 3 with the switch) and "ZD!1" becomes "ZD!2";
  // then the stream descriptor (10004 without one), the files and the table.
  void CheckValid(bool aForBuild) override;
  // The table test, the same encryption engine (letter case ignored) and
  // equal stream and files descriptors; the version, the item counter, the
  // base name, the signature and the byte-order flag take no part.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;

 private:
  // The legacy form (aVersion 1 or 2).
  void WriteLegacy(TzdWriter& aWriter, int32_t aVersion, int32_t aClientVersion) const;
  void ReadLegacy(TzdReader& aReader);
  // Raises 15498 "Higher dictionary version required" when the legacy form
  // cannot hold the definition.
  void CheckLegacyWritable() const;
  // 15498 unless every item below the dictionary has an ID of its own in
  // 1 .. the counter (what a stream brings is checked when read).
  void CheckItemIDs() const;

  int32_t ddVersion = kzdDataDictionaryVersion;
  int32_t ddCurrentID = 0;
  std::u16string ddBaseName;
  bool ddReadOnly = false;
  TzdItemPtr<TzdFilesDescriptor> ddFilesDescriptor;
  TzdItemPtr<TzdBaseStreamDescriptor> ddStreamDescriptor;
  bool ddUseByteOrderForWideString = false;
  TzdHeaderSignature ddHeaderSignature = kzdHeaderSignatureV2;
  std::u16string ddEncryptionEngine;
};
