/*
 * Judges names by their text alone: two checks pass a name on with an error code of their own, and
 * three predicates sort table names by their first characters.
 */
#include "engine/server/objects/zdsdServerEngine_Names.h"

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"

namespace {
// The name check with aCode; an empty name fails with aEmptyCode instead
// when one is given.
int32_t CheckName(std::u16string_view aName, int32_t aCode, int32_t aEmptyCode) {
  // With aEmptyCode 0 an empty name takes the ordinary check below.
  if (aName.empty() && aEmptyCode != 0) return static_cast<int32_t>(zdSetMessage(aEmptyCode, u""));
  return zdCheckValidName(aName, aCode, false, true);
}
}  // namespace

int32_t zdCheckAliasName(std::u16string_view aName, bool aUnknownIfEmpty) {
  return CheckName(aName, 10067, aUnknownIfEmpty ? 10014 : 0);
}

int32_t zdCheckObjectName(std::u16string_view aName, bool aNotFoundIfEmpty) {
  return CheckName(aName, 10068, aNotFoundIfEmpty ? 8712 : 0);
}

bool zdIsTempTableName(std::u16string_view aName) {
  return aName.size() >= 2 && aName[0] == u'#' && aName[1] != u'#';
}

// "##a" passes; "##" is too short and "###a" fails on its third character.
bool zdIsDoubleHashTableName(std::u16string_view aName) {
  return aName.size() > 2 && aName[0] == u'#' && aName[1] == u'#' && aName[2] != u'#';
}

bool zdIsNonFileTableName(std::u16string_view aName) {
  // "<>" has just 2 characters and falls through to the "###" test, which it fails too.
  if (aName.size() > 2 && aName.front() == u'<' && aName.back() == u'>') return true;
  return aName.size() > 3 && aName.substr(0, 3) == u"###" && aName[3] != u'#';
}
