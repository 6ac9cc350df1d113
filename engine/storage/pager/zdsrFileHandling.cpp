/*
 * Turns the file layer's error codes into exceptions that name the attempted action, and joins
 * path strings without touching the disk.
 */
#include "engine/storage/pager/zdsrFileHandling.h"

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFile.h"

namespace {
constexpr const TzdUnit* kUsesFileHandling[] = {&zdsrTypesUnit};
}  // namespace

void zdDeleteFile(const std::u16string& aFileName) {
  if (int e = zdosFileSystem().Unlink(zdUtf16ToUtf8(aFileName)); e != 0) {
    std::u16string action = zdFormatMessage(u"DeleteFile (\"%s\")", {aFileName});
    throw zdOSErrorException<EzdFileManagementException>(15393, e, &action);
  }
}

void zdRenameFile(const std::u16string& aOldName, const std::u16string& aNewName) {
  // The file layer's rename never replaces an existing name.
  if (int e = zdosFileSystem().Rename(zdUtf16ToUtf8(aOldName), zdUtf16ToUtf8(aNewName)); e != 0) {
    std::u16string action = zdFormatMessage(u"RenameFile (from \"%s\" to \"%s\")", {aOldName, aNewName});
    throw zdOSErrorException<EzdFileManagementException>(15394, e, &action);
  }
}

std::u16string zdCombinePath(const std::u16string& aFolder, const std::u16string& aName) {
  // Without this, "orders" in an empty folder would become "/orders", a path from the root.
  if (aFolder.empty()) return aName;
  if (aFolder.back() == u'/') return aFolder + aName;
  return aFolder + u'/' + aName;
}

std::u16string zdCombineExtension(const std::u16string& aName, const std::u16string& aExtension) {
  // The dot is added unconditionally: "orders" with "dat" gives "orders.dat", but ".dat" would
  // give "orders..dat" and an empty extension leaves a trailing dot.
  return aName + u'.' + aExtension;
}

// The nulls are the startup and shutdown slots; this unit holds no state needing either.
constinit const TzdUnit zdsrFileHandlingUnit{u"zdsrFileHandling", nullptr, nullptr, kUsesFileHandling};
