// The names the session and database operations check. Each check answers
// 0 or an error code, the reason left as the thread's pending message (an
// inner text after the code's standard one). The table-name checks
// (zdCheckTableName, zdCheckRootTableName, zdCheckChildTablePath) are the
// dictionary's (engine/dictionary/zdsdDataDictionary_Table.h), since stored
// dictionaries name tables too.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/dictionary/zdsdDataDictionary_Table.h"

// The name check with 10067 "Invalid alias name." ("$" names allowed); a
// failed empty name gives 10014 "Unknown database." with aUnknownIfEmpty.
int32_t zdCheckAliasName(std::u16string_view aName, bool aUnknownIfEmpty);
// The name check with 10068 "Invalid name." ("$" names allowed); a failed
// empty name gives 8712 with aNotFoundIfEmpty.
int32_t zdCheckObjectName(std::u16string_view aName, bool aNotFoundIfEmpty);
// A temporary table's name: at least 2 characters, "#" then not "#".
bool zdIsTempTableName(std::u16string_view aName);
// A folder-wide temporary table's name: more than 2 characters, "##" then
// not "#".
bool zdIsDoubleHashTableName(std::u16string_view aName);
// A table without a file: more than 2 characters in "<" and ">", or more
// than 3 characters beginning with "###" whose fourth is not "#".
bool zdIsNonFileTableName(std::u16string_view aName);
