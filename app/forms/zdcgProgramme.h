// The program from start to end, as main() runs it:
//   1. the application object (title "Dorix Deze");
//   2. the single-instance guard: a second start hands its command line to
//      the running program and ends with status 0, before it touches the
//      database;
//   3. the data modules dmdMain and dmdDatas;
//   4. the main window, whose start-up reads the settings, shows the
//      version, restores the bounds and opens the database through the data
//      modules (then the update hook);
//   5. the event loop.
// A database that cannot be opened is reported in an error box, and the
// program ends with status 1 without ever showing a window whose every
// action would fail.
//
// For tests and benchmarks, two environment variables:
//   DORIX_CAPTURE=<file.png>   once the window is shown, saves a picture of
//                              it there and prints "dorixdeze: affichée ..."
//   DORIX_ARRET_APRES_AFFICHAGE=1  closes the window (as the user would)
//                              once it is shown (once its picture is
//                              saved, with DORIX_CAPTURE), so the program
//                              ends.
//   DORIX_BOITES=sortie        message boxes written to the standard error
//                              stream, questions answered Non.
#pragma once

class TdmdMain;
class TdmdDatas;
struct TzdcgDemarrage;

// Opens the database of the data modules in local mode: the tables and the
// database closed first, the data folder made when missing, case variants of
// table files refused, the 22 tables created or brought to their
// definitions, then opened in their order. Raises on the first failure.
void zdcgOuvertureBase(TdmdMain& aMain, TdmdDatas& aDatas);

// The start-up hooks of the main window for the real program: the settings
// file, zdcgOuvertureBase, the update hook.
TzdcgDemarrage zdcgDemarrageProgramme(TdmdMain& aMain, TdmdDatas& aDatas);

// The update check of the start-up: to be built with the web update. Runs
// once the database is open; a failure is logged and skipped.
void zdcgVerificationMiseAJour();

int zdcgLanceProgramme(int aArgc, char** aArgv);
