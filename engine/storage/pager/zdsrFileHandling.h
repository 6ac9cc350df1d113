// Small routines for the files of tables: deleting and renaming them and
// building their names. Names are paths with "/" as the separator.
#pragma once

#include <string>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"

ZD_DECLARE_EXCEPTION(EzdFileManagementException, EzdServerOSException);

// Deletes the file; 15393 with the system's error and the action
// "DeleteFile ("<name>")" when it cannot.
void zdDeleteFile(const std::u16string& aFileName);
// Renames the file; a file already named aNewName is never replaced: that
// fails like any other refusal, with 15394 and the action
// "RenameFile (from "<old>" to "<new>")".
void zdRenameFile(const std::u16string& aOldName, const std::u16string& aNewName);
// aFolder + aName, with "/" between them unless aFolder is empty or ends
// with one.
std::u16string zdCombinePath(const std::u16string& aFolder, const std::u16string& aName);
// aName + "." + aExtension.
std::u16string zdCombineExtension(const std::u16string& aName, const std::u16string& aExtension);

extern const TzdUnit zdsrFileHandlingUnit;
