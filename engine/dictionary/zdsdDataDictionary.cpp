/*
 * Enters the dictionary's descriptor classes in the class registry and takes them out again as one
 * unit. Start-up reads a command-line switch, then walks one table of class infos and registers
 * each entry; shut-down walks the same table backwards, so both sides cover the same set. A class
 * added to the table is therefore picked up by both without further code. The unit record at the
 * end ties the two functions to a name and to the units this one uses.
 */
#include "engine/dictionary/zdsdDataDictionary.h"

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/dictionary/zdsdTypes.h"

namespace {

// Registered in this order, unregistered in the reverse one.
const TzdRegisterableDescriptorClassInfo* const kRegisteredClasses[] = {
    &TzdFileDescriptor::ClassInfo(),
    &TzdFilesDescriptor::ClassInfo(),
    &TzdLocaleDescriptor::ClassInfo(),
    &TzdConstDefaultValueDescriptor::ClassInfo(),
    &TzdCurrentDateTimeDefaultValueDescriptor::ClassInfo(),
    &TzdCurrentUserDefaultValueDescriptor::ClassInfo(),
    &TzdAutoGuidDefaultValueDescriptor::ClassInfo(),
    &TzdEmptyDefaultValueDescriptor::ClassInfo(),
    &TzdFieldDescriptor::ClassInfo(),
    &TzdRefKeyDescriptor::ClassInfo(),
    &TzdCompKeyDescriptor::ClassInfo(),
    &TzdNoNullCompKeyDescriptor::ClassInfo(),
    &TzdKeyFieldDescriptor::ClassInfo(),
    &TzdTextKeyFieldDescriptor::ClassInfo(),
    &TzdExtTextKeyFieldDescriptor::ClassInfo(),
    &TzdIndexDescriptor::ClassInfo(),
    &TzdFieldsDescriptor::ClassInfo(),
    &TzdBaseIndicesDescriptor::ClassInfo(),
    &TzdMainIndicesDescriptor::ClassInfo(),
    &TzdBaseBlockHeapDescriptor::ClassInfo(),
    &TzdBaseHeapDescriptor::ClassInfo(),
    &TzdBaseRecordDescriptor::ClassInfo(),
    &TzdHeapRecordDescriptor::ClassInfo(),
    &TzdBaseBlobDescriptor::ClassInfo(),
    &TzdHeapBlobDescriptor::ClassInfo(),
    &TzdBaseCustomDescriptor::ClassInfo(),
    &TzdBaseAutoIncDescriptor::ClassInfo(),
    &TzdAdvAutoIncDescriptor::ClassInfo(),
    &TzdBaseStreamDescriptor::ClassInfo(),
    &TzdCustomDescsDescriptor::ClassInfo(),
    &TzdTablesDescriptor::ClassInfo(),
    &TzdNestedTableDescriptor::ClassInfo(),
    &TzdMinMaxValidationDescriptor::ClassInfo(),
    &TzdNoChangeValidationDescriptor::ClassInfo(),
    &TzdFieldValidationsDescriptor::ClassInfo(),
    &TzdBaseRecordCompressionDescriptor::ClassInfo(),
    &TzdSqlCheckValidationDescriptor::ClassInfo(),
    &TzdFieldsValidationsDescriptor::ClassInfo(),
};

// Streams may name the field validations under this name too.
constexpr char16_t kFieldValidationsAlias[] = u"TzdValidationsDescriptor";

}  // namespace

void zdsdDataDictionaryStartup() {
  // The switch can only turn the setting on; without it the current value stays.
  if (zdFindCmdLineSwitch(u"Disable30900LocaleFixes")) zdSetDisable30900LocaleFixes(true);
  // Counts the calls that came back, so the handler undoes exactly those. If the fourth class
  // throws, the count is 3 and entries 2, 1 and 0 are unregistered.
  size_t registered = 0;
  try {
    for (const auto* descriptorClass : kRegisteredClasses) {
      descriptorClass->RegisterDescriptorClass();
      ++registered;
    }
    // Unregistering the class removes the alias with it.
    TzdFieldValidationsDescriptor::ClassInfo().RegisterDescriptorClass(kFieldValidationsAlias);
  } catch (...) {
    while (registered > 0) kRegisteredClasses[--registered]->UnregisterDescriptorClass();
    // The caller still learns of the failure; the locale setting above is not put back.
    throw;
  }
}

void zdsdDataDictionaryShutdown() {
  // The counter runs one ahead of the position because an unsigned value cannot pass below zero:
  // three entries are visited as 2, 1, 0.
  for (size_t i = std::size(kRegisteredClasses); i > 0; --i) kRegisteredClasses[i - 1]->UnregisterDescriptorClass();
}

namespace {
constexpr const TzdUnit* kDataDictionaryUses[] = {&zdllUtilsUnit,     &zdllListUnit,  &zdllStreamsUnit,
                                                  &zdllClassesUnit,   &zdsdTypesUnit, &zdsdFmtBcdUnit,
                                                  &zdsdFilterDescriptorBaseUnit};
}  // namespace

// constinit has the record filled in before dynamic initialisation, so other source files can
// refer to it whatever the order in which they are initialised.
constinit const TzdUnit zdsdDataDictionaryUnit{u"zdsdDataDictionary", &zdsdDataDictionaryStartup,
                                               &zdsdDataDictionaryShutdown, kDataDictionaryUses};
