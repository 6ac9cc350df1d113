// The audit descriptor: a custom descriptor that asks for an audit log of a
// table's changes. When the dictionary is validated for a build with
// auditing on, the descriptor makes sure the table has a nested table
// "Audit Log" holding a copy of every field of the table and four audit
// fields (change time, user, custom data, kind of change) with two indexes
// over time and user. An audit table that no longer matches the table's
// fields is set aside as "Audit Log Old_<n>" and a fresh one is made; the
// owner of the dictionary can take part through three events. Writing the
// audit rows is the engine's work, not the descriptor's.
#pragma once

#include <functional>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary.h"

ZD_DECLARE_EXCEPTION(EzdAuditDescriptorException, EzdBaseCustomDescriptorException);

// The nested table of the log, and the prefix of the ones set aside.
inline constexpr char16_t kzdAuditTableName[] = u"Audit Log";
inline constexpr char16_t kzdAuditOldTablePrefix[] = u"Audit Log Old_";

// Told after the audit table was added.
using TzdAuditOnChildtableCreated = std::function<void(const std::u16string& aChildname)>;
// Told after an old audit table was given its new name.
using TzdAuditOnChildtableRenamed =
    std::function<void(const std::u16string& aOldChildname, const std::u16string& aNewChildname)>;
// Asked whether an existing audit table may simply be dropped.
using TzdAuditOnCanDiscardAuditTable = std::function<void(bool& aCanDiscard)>;

class TzdAuditDescriptor : public TzdBaseCustomDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdAuditDescriptor, TzdBaseCustomDescriptor)

  TzdAuditDescriptor(TzdPersistent* aParent, const std::u16string& aName);

  bool GetUseAudit() const { return adUseAudit; }
  // CheckReadOnly.
  void SetUseAudit(bool aValue);
  // Stored and compared only.
  bool GetIncludeBlobFields() const { return adIncludeBlobFields; }
  void SetIncludeBlobFields(bool aValue);

  // The events (kept in memory only).
  TzdAuditOnChildtableCreated OnChildtableCreated;
  TzdAuditOnChildtableRenamed OnChildtableRenamed;
  TzdAuditOnCanDiscardAuditTable OnCanDiscardAuditTable;

  // Whether an audit table's fields still match the table's: more fields
  // than the table, the table's fields first (same name, letter case
  // included, compatible type, same units, decimals, offset, length and
  // locale), and the four audit fields among them.
  static bool FieldsDescriptorContainsAllFields(const TzdFieldsDescriptor* aAuditFieldsDescriptor,
                                                const TzdFieldsDescriptor* aOriginalFieldsDescriptor);
  // The name an audit table is set aside under: the prefix and one more
  // than the highest number among the tables' names of that form (1 when
  // there is none).
  static std::u16string NextOldAuditTableName(const TzdTablesDescriptor* aTables);

  // With aForBuild and auditing on, brings the audit table up to date
  // (above); then the custom descriptor's check. Failures of the table
  // operations pass through and may leave the work half done.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 private:
  // Adds "Audit Log" to aTables with a copy of aFields and the audit fields.
  void AddAuditTable(TzdTablesDescriptor* aTables, const TzdFieldsDescriptor* aFields);

  bool adUseAudit = false;
  bool adIncludeBlobFields = false;
};

// Start-up registers the audit descriptor among the custom descriptors;
// shut-down unregisters it.
void zdsdDataDictionaryAuditStartup();
void zdsdDataDictionaryAuditShutdown();
extern const TzdUnit zdsdDataDictionaryAuditUnit;
