// The archive of the database: every table file ("*.zd1", the extension
// matched without regard to letter case) directly in the data folder, under
// its name relative to that folder, deflated at the highest level. libzip
// writes Zip64 records only when sizes or offsets need them. The archive is
// written beside its final name and renamed over it once complete, so a
// failure (full disk) never leaves a truncated archive under that name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/office/transfer/zdofErreur.h"

// Overall progress from 0.0 to 1.0.
using TzdofProgressionArchive = std::function<void(double aFraction)>;

// The table files of aDossier, sorted by name (regular files only: a link
// could name a file outside the folder).
std::vector<std::string> zdofFichiersTables(const std::string& aDossier);

// Makes aFichierZip anew from the table files of aDossier; the names
// stored. Raises EzdofErreur (Fichier) when there is no table file or the
// archive cannot be written; aFichierZip is then as it was.
std::vector<std::string> zdofCompresseBase(const std::string& aDossier, const std::string& aFichierZip,
                                           const TzdofProgressionArchive& aProgression = {});
