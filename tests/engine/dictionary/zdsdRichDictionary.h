// A dictionary that holds every kind of descriptor a table definition can
// have: own locale, fields with locales, defaults and rules, table rules,
// two files, record, BLOB and auto-increment storage, composite and text
// keys, referential integrity (table, relative and clone targets), an audit
// descriptor and a nested table with its own index. Stream tests write and
// read it back.
#pragma once

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryAudit.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"

namespace zd_test {

// Expects a new dictionary, because later steps refer to fields by position: Id is 0, Name 1,
// Notes 2, Amount 3, Count 4 and Parent 5. Inserting a field in between means adapting the
// SetFieldNumber calls below. aForBuild is only handed on to the final check.
inline void FillRichDictionary(TzdDataDictionary& aDictionary, bool aForBuild = true) {
  aDictionary.AddLocaleDescriptor()->SetLocale(1036);
  aDictionary.GetFilesDescriptor()->AddFile(u"IX", zdbs8k, u"Indexes");
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  fields->AddField(u"Id", u"Key", zdtAutoInc, 0, 0, false);
  TzdFieldDescriptor* name = fields->AddField(u"Name", u"", zdtShortString, 40, 0, true);
  name->AddLocaleDescriptor()->SetLocale(1031);
  fields->AddField(u"Notes", u"", zdtBlobMemo, 0, 0, false);
  TzdFieldDescriptor* amount = fields->AddField(u"Amount", u"", zdtFmtBCD, 12, 2, false);
  static_cast<TzdConstDefaultValueDescriptor*>(amount->AddDefaultValue())->SetAsVariant(TzdVariant::Integer(7));
  TzdFieldDescriptor* count = fields->AddField(u"Count", u"", zdtInt32, 0, 0, false);
  // The static casts in this function are unchecked, so the class passed to an Add call, or its
  // default class, must match the type cast to.
  auto* range = static_cast<TzdMinMaxValidationDescriptor*>(
      count->EnsureValidations()->AddValidation(u"Range", &TzdMinMaxValidationDescriptor::ClassInfo()));
  range->SetMinAsVariant(TzdVariant::Integer(0));
  range->SetMaxAsVariant(TzdVariant::Integer(100));
  // Adds the table's own rules container, separate from the one on the Count field.
  fields->EnsureValidations();
  fields->AddField(u"Parent", u"", zdtInt32, 0, 0, false);

  TzdMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
  auto* byName = static_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByName", 1, idAll, u"")->GetKeyDescriptor());
  // Name uses the text key class in order to ignore letter case; Id, added after it, takes the
  // default key field class.
  static_cast<TzdTextKeyFieldDescriptor*>(byName->Add(u"Name", &TzdTextKeyFieldDescriptor::ClassInfo()))
      ->SetIgnoreCase(true);
  byName->Add(u"Id");
  static_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByParent", 0, idAll, u"")->GetKeyDescriptor())
      ->Add(u"Parent");

  TzdNestedTableDescriptor* child = aDictionary.GetTablesDescriptor()->AddTable(u"Lines");
  child->GetFieldsDescriptor()->AddField(u"Line", u"", zdtInt32, 0, 0, false);
  child->GetFieldsDescriptor()->AddField(u"Text", u"", zdtWideString, 30, 0, false);
  // A new nested table has fields but no record descriptor, so one is added here; the indices
  // descriptor is likewise created on demand below.
  child->AddRecordDescriptor();
  static_cast<TzdCompKeyDescriptor*>(
      child->EnsureIndicesDescriptor()->AddIndex(u"ByLine", 0, idNone, u"")->GetKeyDescriptor())
      ->Add(u"Line");

  TzdRefIntegrityDescriptor* refInt = zdEnsureRefIntegrityDescriptor(&aDictionary);
  TzdReferenceDescriptor* toTable = refInt->AddReference();
  // Without a class argument the reference gets a table target, which names another table. Other
  // and IDX_PARENT exist nowhere in this dictionary.
  auto* target = static_cast<TzdTableTargetCursorDescriptor*>(toTable->GetTargetCursor());
  target->SetTableName(u"Other");
  target->SetPassword(u"secret-password");
  toTable->SetTargetIndex(u"IDX_PARENT");
  static_cast<TzdFieldSourceDescriptor*>(toTable->AddSource())->SetFieldNumber(0);
  toTable->AddAction(&TzdCascadeDeleteActionDescriptor::ClassInfo());
  // Only the modify action skips null values, so a stream test sees both states of the setting.
  toTable->AddAction(&TzdCascadeModifyActionDescriptor::ClassInfo())->SetSkipOnNull(true);
  TzdReferenceDescriptor* toChild =
      refInt->AddReference(nullptr, &TzdRelativeTargetCursorDescriptor::ClassInfo());
  // Here the target is the nested table created above, so the names Lines and ByLine must stay the
  // same in both places.
  static_cast<TzdRelativeTargetCursorDescriptor*>(toChild->GetTargetCursor())->SetTableName(u"Lines");
  toChild->SetTargetIndex(u"ByLine");
  static_cast<TzdFieldSourceDescriptor*>(toChild->AddSource())->SetFieldNumber(0);
  toChild->AddAction(&TzdTargetRequiredActionDescriptor::ClassInfo());
  TzdReferenceDescriptor* toSelf = refInt->AddReference(nullptr, &TzdCloneTargetCursorDescriptor::ClassInfo());
  toSelf->SetTargetIndex(u"ByParent");
  // Position 5 is Parent, the field behind the ByParent index that this reference targets. The
  // clone target is given no table name.
  static_cast<TzdFieldSourceDescriptor*>(toSelf->AddSource())->SetFieldNumber(5);
  toSelf->AddAction(&TzdBlockDeleteActionDescriptor::ClassInfo());

  auto* audit = static_cast<TzdAuditDescriptor*>(
      aDictionary.GetCustomDescsDescriptor()->AddCustom(u"Audit", &TzdAuditDescriptor::ClassInfo()));
  audit->SetIncludeBlobFields(true);
  // Comes last because indexes, references and fields point to each other by name and number, and
  // the check needs all of them in place.
  aDictionary.CheckValid(aForBuild);
}

}  // namespace zd_test
