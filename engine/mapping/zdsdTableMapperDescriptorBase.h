// The table mapper descriptor base: one table level of a mapping, with its
// record mapper and the levels of its nested tables, forming a tree that the
// top level owns. A level's name is the nested table's name ("." at the
// top); MapTo is the target table as the restructure resolves it.
//
// What it keeps true: nested level names are unique without regard to the
// case of A-Z; a stream is read level by level, each nested level appended
// as it is read (a count from the stream never sizes anything), at most
// kzdMaxTableNesting levels deep (15498 beyond), and a level that fails to
// read frees every level below it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mapping/zdsdRecordMapperDescriptorBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseTableMapperDescriptorException, EzdBaseRegisterableDescriptorException);

class TzdBaseTableMapperDescriptor;
using TzdBaseTableMapperDescriptorPtr = std::unique_ptr<TzdBaseTableMapperDescriptor, TzdFreeDeleter>;
using TzdTableMapperDescriptorClassInfo = TzdMapperDescriptorClassInfo<TzdBaseTableMapperDescriptor>;

class TzdBaseTableMapperDescriptor : public TzdBaseRegisterableDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdMapperDescriptorClassInfoT<T, TzdBaseTableMapperDescriptor>;
  ZD_DECLARE_CLASS(TzdBaseTableMapperDescriptor, TzdBaseRegisterableDescriptor)
  using TExceptionClass = EzdBaseTableMapperDescriptorException;
  // The table level's registry.
  static TzdStringList** GetList();

  // Name and MapTo ".", no record mapper, no nested levels.
  TzdBaseTableMapperDescriptor();
  ~TzdBaseTableMapperDescriptor() override;

  // nil at the top.
  TzdBaseTableMapperDescriptor* GetParent() const { return btmdParent; }
  const std::u16string& GetName() const { return btmdName; }
  const std::u16string& GetMapTo() const { return btmdMapTo; }
  void SetMapTo(const std::u16string& aValue) { btmdMapTo = aValue; }
  int32_t GetTableCount() const { return static_cast<int32_t>(btmdTables.size()); }
  // The list's index error outside 0 .. TableCount - 1.
  TzdBaseTableMapperDescriptor* GetTableDescriptor(int32_t aIndex) const;
  TzdBaseRecordMapperDescriptor* GetRecordMapper() const { return btmdRecordMapper.get(); }

  // Appends a nested level of aClass (nil: TzdBaseTableMapperDescriptor)
  // named aName; a name in use (A-Z case ignored) raises 10009 "Duplicated
  // table name: %s".
  TzdBaseTableMapperDescriptor* AddTable(const std::u16string& aName,
                                         const TzdTableMapperDescriptorClassInfo* aClass = nullptr);
  // Nothing for an index outside the levels or an absent name.
  void RemoveTable(int32_t aIndex);
  void RemoveTable(std::u16string_view aName);
  // Removes the record mapper and every nested level.
  void Clear();
  // A-Z case ignored; -1 when absent.
  int32_t GetTableIndexFromName(std::u16string_view aName) const;
  // 10024 "Table does not exist." when absent.
  TzdBaseTableMapperDescriptor* GetTableDescriptorFromName(std::u16string_view aName) const;
  // Replaces the record mapper by a new one of aClass (nil:
  // TzdBaseRecordMapperDescriptor).
  TzdBaseRecordMapperDescriptor* AddRecordMapper(const TzdRecordMapperDescriptorClassInfo* aClass = nullptr);
  void RemoveRecordMapper();

  // The class name (Ident), then the body.
  void WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const;
  // A level of the registered class the stream names, with its body and
  // the levels below it.
  static TzdBaseTableMapperDescriptorPtr CreateFromReader(TzdReader& aReader);
  // A copy of the same class made through the stream (a new top level).
  TzdBaseTableMapperDescriptorPtr Duplicate() const;

  // Version 1, Name, MapTo, whether a record mapper follows, the record
  // mapper, the count of nested levels and each level.
  virtual void WriteData(TzdWriter& aWriter, int32_t aClientVersion) const;
  // Into a level that holds nothing yet.
  virtual void ReadData(TzdReader& aReader);

 private:
  static TzdBaseTableMapperDescriptorPtr CreateFromReader(TzdReader& aReader, TzdBaseTableMapperDescriptor* aParent);
  // Levels above this one.
  int32_t Depth() const;

  TzdBaseTableMapperDescriptor* btmdParent = nullptr;
  std::u16string btmdName = u".";
  std::u16string btmdMapTo = u".";
  std::vector<TzdBaseTableMapperDescriptorPtr> btmdTables;
  TzdBaseRecordMapperDescriptorPtr btmdRecordMapper;
};

void zdsdTableMapperDescriptorBaseStartup();
void zdsdTableMapperDescriptorBaseShutdown();
extern const TzdUnit zdsdTableMapperDescriptorBaseUnit;
