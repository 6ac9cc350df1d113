// Where the application keeps its files.
//
// The application folder holds the data folder "Datas", the Word template
// and the upload archive; the settings folder holds the settings file. Both
// are the executable's folder when the program may write there (a copy
// unpacked in the user's own folder), otherwise the user's XDG data and
// configuration folders (an installed program), each followed by
// "DorixDeze". The environment variable DORIX_HOME names one folder that
// serves as both: every test runs in a folder of its own that way.
//
// The settings file is the executable's name followed by ".ini" (a Linux
// executable has no extension to replace). The data folder is the
// application folder followed by "Datas", without a trailing separator.
//
// Paths are UTF-8 bytes on disk; they are handed out as UTF-16 like every
// other name of the engine, with "/" as the separator.
#pragma once

#include <string>

// What the choice of the folders depends on, read from the process.
struct TzdcgEnvironnement {
  std::string DorixHome;      // DORIX_HOME, "" when unset
  std::string XdgDataHome;    // XDG_DATA_HOME
  std::string XdgConfigHome;  // XDG_CONFIG_HOME
  std::string Home;           // HOME
  std::string DossierExecutable;
  bool ExecutableInscriptible = false;
};

struct TzdcgDossiers {
  std::string Application;
  std::string Reglages;
};

// The folders for an environment (no file is touched): DORIX_HOME when set
// (made absolute), else the executable's folder when writable, else the XDG
// folders (a relative XDG variable is ignored, as the XDG rules say).
TzdcgDossiers zdcgChoisitDossiers(const TzdcgEnvironnement& aEnvironnement);

// The environment of this process.
TzdcgEnvironnement zdcgEnvironnement();

// The executable's name and folder ("/proc/self/exe").
std::u16string zdcgNomExecutable();
std::u16string zdcgDossierExecutable();

// The folders of this process (read at each call: a test changes
// DORIX_HOME between two).
std::u16string zdcgDossierApplication();
std::u16string zdcgDossierReglages();
// The settings file: the settings folder, "/", the executable's name and
// ".ini".
std::u16string zdcgFichierIni();
// The data folder: the application folder followed by "/Datas".
std::u16string zdcgDossierDonnees();
// Makes the data folder (and the folders above it) when missing; raises
// EzdcgException 9219 naming the folder when that fails.
void zdcgPrepareDossierDonnees();
