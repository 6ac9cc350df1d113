/*
 * Keeps a table's audit log table in step with the table's own fields during the check for a
 * build. CheckValid drives the work: it looks for the log among the nested tables, lets an event
 * have it dropped, compares its fields with the current ones, and then creates it, keeps it, or
 * renames it and creates a new one. The comparison goes by position, so it depends on
 * AddAuditTable copying the table's fields first and in order. The descriptor itself stores two
 * flags, which are compared and streamed with a version number.
 */
#include "engine/dictionary/zdsdDataDictionaryAudit.h"

#include <algorithm>

#include "engine/base/zdllUtils.h"

namespace {

// Version 1 bodies hold one flag, version 2 bodies hold two. Writing uses this number, reading
// takes both.
constexpr int32_t kAuditBodyVersion = 2;
// The digits of an old audit table's number that count.
constexpr size_t kOldNumberChars = 10;

// AddAuditTable creates fields under these names and the comparison looks for them, so after a
// change of name the existing audit tables no longer match and are set aside.
constexpr char16_t kChangedAt[] = u"Audit Changed At";
constexpr char16_t kUserID[] = u"Audit User ID";
constexpr char16_t kCustomData[] = u"Audit Custom Data";
constexpr char16_t kUpdateType[] = u"Audit Update Type";

bool SameLocale(const TzdLocaleDescriptor* a, const TzdLocaleDescriptor* b) {
  // With one side null the pointers are equal only if both are null, so a missing locale differs
  // from a present one.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// A copy of the item's own locale descriptor on aTarget (same class).
void CopyLocale(TzdLocalizedDictionaryItem& aTarget, const TzdLocalizedDictionaryItem& aFrom) {
  const TzdLocaleDescriptor* locale = aFrom.GetLocaleDescriptor();
  if (locale == nullptr) return;
  // The cast to a reference throws on a class info of another kind instead of giving null, so the
  // pointer passed on below is valid.
  const auto& localeClass = dynamic_cast<const TzdDictionaryItemClassInfo&>(locale->GetClassInfo());
  aTarget.AddLocaleDescriptor(&localeClass)->Assign(locale);
}

}  // namespace

TzdAuditDescriptor::TzdAuditDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseCustomDescriptor(aParent, aName) {}

void TzdAuditDescriptor::SetUseAudit(bool aValue) {
  // Checked before the assignment, so a refusal leaves the flag as it was.
  CheckReadOnly();
  adUseAudit = aValue;
}

void TzdAuditDescriptor::SetIncludeBlobFields(bool aValue) {
  CheckReadOnly();
  adIncludeBlobFields = aValue;
}

bool TzdAuditDescriptor::FieldsDescriptorContainsAllFields(const TzdFieldsDescriptor* aAuditFieldsDescriptor,
                                                           const TzdFieldsDescriptor* aOriginalFieldsDescriptor) {
  if (aAuditFieldsDescriptor == nullptr || aOriginalFieldsDescriptor == nullptr) return false;
  // The count must be larger because audit fields follow the copies. It also keeps position i
  // valid in the audit table for the whole loop below: 5 table fields need at least 6 here.
  if (aAuditFieldsDescriptor->GetFieldCount() <= aOriginalFieldsDescriptor->GetFieldCount()) return false;
  for (int32_t i = 0; i < aOriginalFieldsDescriptor->GetFieldCount(); ++i) {
    const TzdFieldDescriptor* original = aOriginalFieldsDescriptor->GetFieldDescriptor(i);
    // Position is compared with position, so a field moved or inserted in the table makes the log
    // outdated even if the names all still occur.
    const TzdFieldDescriptor* audit = aAuditFieldsDescriptor->GetFieldDescriptor(i);
    if (audit->GetName() != original->GetName() ||
        !zdFieldTypesCompatible(audit->GetFieldType(), original->GetFieldType()) ||
        audit->GetUnits() != original->GetUnits() || audit->GetDecPl() != original->GetDecPl() ||
        audit->GetOffset() != original->GetOffset() || audit->GetLength() != original->GetLength() ||
        !SameLocale(audit->GetLocaleDescriptor(), original->GetLocaleDescriptor())) {
      return false;
    }
  }
  // Of the audit fields just the presence is tested, not their type or place.
  for (const char16_t* name : {kChangedAt, kUpdateType, kUserID, kCustomData}) {
    if (aAuditFieldsDescriptor->GetFieldFromName(name) < 0) return false;
  }
  return true;
}

// Tables "Audit Log Old_3" and "Audit Log Old_7" give "Audit Log Old_8"; gaps in the numbering are
// not filled.
std::u16string TzdAuditDescriptor::NextOldAuditTableName(const TzdTablesDescriptor* aTables) {
  const std::u16string_view prefix = kzdAuditOldTablePrefix;
  // 64-bit: ten digits do not fit 32 bits.
  int64_t highest = 0;
  // Without a tables descriptor the loop does not run and the result ends in 1.
  for (int32_t i = 0; aTables != nullptr && i < aTables->GetTableCount(); ++i) {
    const std::u16string& name = aTables->GetTableDescriptor(i)->GetName();
    // The prefix is compared with letter case; other names do not take part in the numbering.
    if (name.size() < prefix.size() || std::u16string_view(name).substr(0, prefix.size()) != prefix) continue;
    int64_t number = -1;
    // A tail that is no number counts as -1, which cannot beat the starting value 0.
    if (!zdTryStrToInt(std::u16string_view(name).substr(prefix.size(), kOldNumberChars), 64, number)) number = -1;
    highest = std::max(highest, number);
  }
  return std::u16string(prefix) + zdUtf8ToUtf16(std::to_string(highest + 1));
}

// The copies go in first and in the table's order, the audit fields after them.
// FieldsDescriptorContainsAllFields relies on this layout; default values and validations of the
// originals are not carried over.
void TzdAuditDescriptor::AddAuditTable(TzdTablesDescriptor* aTables, const TzdFieldsDescriptor* aFields) {
  TzdNestedTableDescriptor* audit = aTables->AddTable(kzdAuditTableName, nullptr);
  TzdFieldsDescriptor* auditFields = audit->GetFieldsDescriptor();
  for (int32_t i = 0; i < aFields->GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = aFields->GetFieldDescriptor(i);
    TzdFieldDescriptor* copy = auditFields->AddField(field->GetName(), field->GetDesc(), field->GetFieldType(),
                                                     field->GetUnits(), field->GetDecPl(), false);
    CopyLocale(*copy, *field);
  }
  auditFields->AddField(kChangedAt, u"Audit Timestamp", zdtDateTime, 0, 0, false)
      ->AddDefaultValue(&TzdCurrentDateTimeDefaultValueDescriptor::ClassInfo());
  auditFields->AddField(kUserID, u"Audit User Identification", zdtWideString, 50, 0, false);
  auditFields->AddField(kCustomData, u"Audit Custom Data", zdtWideString, 50, 0, false);
  auditFields->AddField(kUpdateType, u"Audit Update Type", zdtWideChar, 0, 0, false);

  TzdMainIndicesDescriptor* indices = audit->EnsureIndicesDescriptor();
  // Duplicates are allowed (idAll), since one user can make several changes with the same
  // timestamp. Key fields are added in order of rank, the first one deciding before the second.
  auto addIndex = [&](const std::u16string& aName, const char16_t* aFirst, const char16_t* aSecond) {
    TzdIndexDescriptor* index =
        indices->AddIndex(aName, 0, idAll, u"", &TzdCompKeyDescriptor::ClassInfo(), nullptr);
    // The cast holds because the index was just asked for with this key class; another class there
    // needs another cast here.
    auto* key = static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    key->Add(auditFields->GetFieldFromName(aFirst));
    key->Add(auditFields->GetFieldFromName(aSecond));
  };
  addIndex(u"By Changed At and User ID", kChangedAt, kUserID);
  addIndex(u"By User ID and Changed At", kUserID, kChangedAt);

  auto* record = static_cast<TzdHeapRecordDescriptor*>(
      audit->AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
  record->SetRecordEngine(u"Variable");
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
  if (OnChildtableCreated) OnChildtableCreated(kzdAuditTableName);
}

// The audit table is brought up to date before the inherited check runs. Outside a build, or with
// auditing off, the nested tables are not touched.
void TzdAuditDescriptor::CheckValid(bool aForBuild) {
  if (aForBuild && adUseAudit) {
    const TzdFieldsDescriptor* fields = GetParentOfType<TzdDataDictionary>()->GetFieldsDescriptor();
    auto* owner = GetParentOfType<TzdBaseTableDescriptor>();
    TzdTablesDescriptor* tables = owner->GetTablesDescriptor();
    int32_t position = tables->GetTableIndexFromName(kzdAuditTableName);
    // False unless the handler changes it, so without a handler an existing log is kept. The
    // handler is asked even when there is no log yet.
    bool canDiscard = false;
    if (OnCanDiscardAuditTable) OnCanDiscardAuditTable(canDiscard);
    if (canDiscard && position >= 0) {
      tables->RemoveTable(position);
      position = -1;
    }
    if (position < 0) {
      AddAuditTable(tables, fields);
    } else {
      TzdBaseTableDescriptor* found = owner->GetChild(kzdAuditTableName);
      if (!FieldsDescriptorContainsAllFields(found->GetFieldsDescriptor(), fields)) {
        // The rename has to come before AddAuditTable, which needs the name "Audit Log" to be
        // free. The pointer found stays with the renamed table, so the clean-up below works on
        // that one and not on the new log.
        const std::u16string newName = NextOldAuditTableName(tables);
        tables->RenameTable(kzdAuditTableName, newName);
        if (OnChildtableRenamed) OnChildtableRenamed(kzdAuditTableName, newName);
        AddAuditTable(tables, fields);
      }
      // The table found keeps copies of the values only: no rules and no
      // defaults on them. A table set aside may have fewer fields than the
      // table has now.
      TzdFieldsDescriptor* foundFields = found->GetFieldsDescriptor();
      foundFields->RemoveValidations();
      // With 5 table fields and a matching log of 9, positions 0 to 4 are stripped and the four
      // audit fields keep what they have, such as the default of the timestamp.
      const int32_t count = std::min(fields->GetFieldCount(), foundFields->GetFieldCount());
      for (int32_t i = 0; i < count; ++i) {
        TzdFieldDescriptor* field = foundFields->GetFieldDescriptor(i);
        field->RemoveDefaultValue();
        field->RemoveValidations();
      }
    }
  }
  TzdBaseCustomDescriptor::CheckValid(aForBuild);
}

bool TzdAuditDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseCustomDescriptor::IsEqual(aItem)) return false;
  // The cast gives null for an item of another class, which then counts as different.
  const auto* other = dynamic_cast<const TzdAuditDescriptor*>(aItem);
  return other != nullptr && adUseAudit == other->adUseAudit && adIncludeBlobFields == other->adIncludeBlobFields;
}

void TzdAuditDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kAuditBodyVersion);
  aWriter.WriteListBegin();
  aWriter.WriteBoolean(adUseAudit);
  aWriter.WriteBoolean(adIncludeBlobFields);
  aWriter.WriteListEnd();
}

// Reads in the order SaveToWriter writes: inherited part, version, then the flags between list
// marks.
void TzdAuditDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseCustomDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > kAuditBodyVersion) throw EzdAuditDescriptorException(15498);
  aReader.ReadListBegin();
  adUseAudit = aReader.ReadBoolean();
  // For version 1 the second read is skipped by the short circuit, because such a list ends after
  // the first flag; the blob flag then becomes false.
  adIncludeBlobFields = version >= 2 && aReader.ReadBoolean();
  aReader.ReadListEnd();
}

// ---------------------------------------------------------------------------
// Unit

namespace {
// The dictionary unit registers TzdBaseCustomDescriptor, the class the audit descriptor derives
// from.
constexpr const TzdUnit* kAuditUses[] = {&zdsdDataDictionaryUnit};
}  // namespace

void zdsdDataDictionaryAuditStartup() { TzdAuditDescriptor::ClassInfo().RegisterDescriptorClass(); }

void zdsdDataDictionaryAuditShutdown() { TzdAuditDescriptor::ClassInfo().UnregisterDescriptorClass(); }

constinit const TzdUnit zdsdDataDictionaryAuditUnit{u"zdsdDataDictionaryAudit", &zdsdDataDictionaryAuditStartup,
                                                    &zdsdDataDictionaryAuditShutdown, kAuditUses};
