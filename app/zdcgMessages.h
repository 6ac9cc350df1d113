// The French texts of the application's start-up (settings file, data
// folder, database opening) and the log the start-up writes to. The texts
// live here, in one table, so that the windows show exactly what the code
// raises; "%s" marks where a name is put in (zdFormatMessage).
//
// The log: a failure that must not stop the program (a settings file that
// cannot be written at close) is reported through zdcgJournalise instead of
// raised. By default it goes to the standard error stream in UTF-8; the
// window or a test installs its own sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/base/zdllException.h"

// The application's own failures, in the engine's family: code and message
// as the engine's own errors carry them.
ZD_DECLARE_EXCEPTION(EzdcgException, EzdBaseException);

// Remote mode is refused: the file of the settings, the value found.
inline constexpr char16_t kzdcgMsgConnexionDistante[] =
    u"La connexion à un serveur distant n'est pas disponible dans cette version : le réglage « Connexion » de la "
    u"section [Base] du fichier « %s » vaut « %s ». Remplacez-le par « L » (base locale) et relancez le programme.";
// Two files of one table that differ only in letter case: the table, the
// two file names, the folder.
inline constexpr char16_t kzdcgMsgFichiersEnDouble[] =
    u"La table « %s » a deux fichiers dont les noms ne diffèrent que par les majuscules : « %s » et « %s ». "
    u"Gardez-en un seul dans le dossier « %s » puis relancez le programme.";
// The data folder cannot be made: the folder, the system's reason.
inline constexpr char16_t kzdcgMsgDossierDonnees[] = u"Impossible de créer le dossier des données « %s » : %s";
// The folder cannot be listed: the folder, the system's reason.
inline constexpr char16_t kzdcgMsgDossierIllisible[] = u"Impossible de lire le contenu du dossier « %s » : %s";
// The settings file could not be read: the file, the reason.
inline constexpr char16_t kzdcgMsgIniIllisible[] =
    u"Le fichier des réglages « %s » n'a pas pu être lu (%s) : les réglages par défaut sont utilisés.";
// The settings file could not be written: the file, the reason.
inline constexpr char16_t kzdcgMsgIniNonEcrit[] = u"Le fichier des réglages « %s » n'a pas pu être enregistré : %s";
// The settings file exists but could not be read, so writing it would lose
// what it holds: the file, the reason.
inline constexpr char16_t kzdcgMsgIniNonRemplace[] =
    u"Le fichier des réglages « %s » n'a pas été remplacé, car il n'a pas pu être relu (%s).";
// The reason given for a settings file beyond the size a settings file has.
inline constexpr char16_t kzdcgMsgIniTropGros[] = u"fichier trop volumineux";
// A table was restructured but the task did not say why it failed.
inline constexpr char16_t kzdcgMsgRestructuration[] = u"La mise à jour de la structure de la table « %s » a échoué.";

// Where the log goes; an empty sink restores the standard error stream.
using TzdcgJournal = std::function<void(const std::u16string& aMessage)>;
void zdcgSetJournal(TzdcgJournal aJournal);
// Writes one line to the log; never raises.
void zdcgJournalise(const std::u16string& aMessage);
