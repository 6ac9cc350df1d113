// The built-in scalar functions (unit zdsqlFunctions). Here so far: the
// text of a new GUID, which NEWGUID and the new-GUID default of a routine's
// local variable both use.
#pragma once

#include <string>

// A new random GUID (version 4) in its 38-character braced upper-case form;
// a system without a random source raises EzdSqlException.
std::u16string zdSqlNewGuidText();
