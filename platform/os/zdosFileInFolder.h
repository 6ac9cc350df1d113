// Opening a file that a stored name points to, confined to one folder.
//
// Names stored in table files (the external files of file BLOBs) are data
// that a client chose: they must never reach a file outside the folder the
// table lives in. zdosOpenInFolder opens such a name for reading only when
// it stays inside the folder:
// - the name is relative ("/" and "\" both separate its parts, since such
//   names may have been written on systems that use "\"); an absolute name
//   or one with a ".." part is refused before anything is looked up;
// - on the system's file system, the folder and the name are resolved with
//   realpath, the result must lie below the resolved folder (a symbolic
//   link that leads out is refused, one that stays inside is followed), the
//   file is opened with O_NOFOLLOW and what was opened is checked again
//   through its descriptor, so a name swapped for a link meanwhile is
//   refused too; only regular files are opened;
// - on a file system that a test installed (zdosFileTesting.h), no part of
//   the name may be a symbolic link.
#pragma once

#include <memory>
#include <string>

#include "platform/os/zdosFile.h"

// Opens aName, relative to aFolder, for reading (shared): 0, EACCES when the
// name leads out of the folder or names something other than a regular
// file, ENOENT for an empty or missing name, EINVAL for a name with a zero
// byte, or the system's error number.
int zdosOpenInFolder(const std::string& aFolder, const std::string& aName, std::unique_ptr<TzdosFile>& aFile);

// The parts of aName ("/" and "\" separate them; empty and "." parts
// dropped) joined with "/": 0, EACCES for an absolute name or a ".." part,
// ENOENT when nothing is left, EINVAL for a zero byte.
int zdosRelativeNameInFolder(const std::string& aName, std::string& aRelative);
