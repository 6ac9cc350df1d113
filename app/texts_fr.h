// Every French text the program's own windows show, in one table, so that
// the windows and the tests that read them back share a single spelling.
// UTF-8; the Qt units turn them into QString with QString::fromUtf8.
// No Qt here: the table is plain data.
#pragma once

namespace zdtx {

// Main window.
inline constexpr const char* TitreApplication = "Dorix Deze";
inline constexpr const char* Sommaire = "Sommaire";
inline constexpr const char* Referentiels = "Référentiels";
inline constexpr const char* Projets = "Projets";
inline constexpr const char* Outils = "Outils";
inline constexpr const char* Quitter = "Quitter";
inline constexpr const char* CategorieApplication = "Application";
inline constexpr const char* AideQuitter = "Quitte l'application";
inline constexpr const char* AideReferentiels = "Affiche la liste des référentiels";
inline constexpr const char* AideProjets = "Affiche la liste des projets";
inline constexpr const char* EnvoyerBase = "Envoyer la base au développeur";
inline constexpr const char* AideEnvoyerBase = "Envoi la base de données au développeur";
inline constexpr const char* Progression = "Progression";
// Status bar, panel 0: "Version " + file version + " - " + comments.
inline constexpr const char* PrefixeVersion = "Version ";
inline constexpr const char* SeparateurVersion = " - ";
inline constexpr const char* CommentaireVersion = "Diagnostic de projets";

// Captions of the embedded forms, shown on their tabs.
inline constexpr const char* TitreSaisieReferentiels = "Saisie des référentiels";
inline constexpr const char* TitreListeProjets = "Liste des projets";
inline constexpr const char* TitreSaisieProjet = "Saisie d'un projet";

// Message boxes.
inline constexpr const char* Oui = "Oui";
inline constexpr const char* Non = "Non";
inline constexpr const char* Ok = "OK";
inline constexpr const char* TitreErreur = "Erreur";
inline constexpr const char* TitreAvertissement = "Avertissement";
inline constexpr const char* TitreInformation = "Information";
inline constexpr const char* OuvertureBaseImpossible =
    "Impossible d'ouvrir la base de données. Le programme va s'arrêter.";
inline constexpr const char* ErreurInattendue = "Une erreur inattendue est survenue :";
inline constexpr const char* ErreurInconnue = "Erreur inconnue.";
inline constexpr const char* NouvelleVersion =
    "Une nouvelle version du programme DorixRara est disponible, voulez-vous la télécharger ?";
inline constexpr const char* FermerOnglets = "Veuillez fermer tous les onglets ouverts !";
inline constexpr const char* FonctionIndisponible = "Cette fonction n'est pas disponible dans cette version.";

// Projet list.
inline constexpr const char* ColonneNom = "Nom";
inline constexpr const char* ColonneDate = "Date";
inline constexpr const char* ColonneEtablissement = "Etablissement";
inline constexpr const char* LibelleProjet = "Projet :";
inline constexpr const char* LibelleEtablissement = "Etablissement :";
inline constexpr const char* Ajouter = "Ajouter";
inline constexpr const char* AideAjouter = "Ajoute un nouvel enregistrement";
inline constexpr const char* Modifier = "Modifier";
inline constexpr const char* AideModifier = "Affiche la fenêtre de saisie";
inline constexpr const char* Supprimer = "Supprimer";
inline constexpr const char* AideSupprimer = "Supprime l'enregistrement sélectionné";
inline constexpr const char* Fermer = "Fermer";
inline constexpr const char* AideFermer = "Sauvegarde les modifications et ferme la fenêtre";
inline constexpr const char* FermerSaisie = "Veuillez fermer le formulaire de saisie";
inline constexpr const char* SupprimerProjet = "Voulez-vous réellement supprimer le projet sélectionné ?";
// The four familles of a new projet, in their order.
inline constexpr const char* FamilleInterne = "Analyses internes et développement";
inline constexpr const char* FamilleExterne = "Analyses externes et contrôle";
inline constexpr const char* FamilleInnovation = "Analyses croisées et innovations";
inline constexpr const char* FamilleRisque = "Analyses croisées et maîtrise des risques";

// Start-up without a window system.
inline constexpr const char* InstanceDejaLancee = "Dorix Deze est déjà lancé : la fenêtre ouverte est mise au premier plan.";

// Word report ("%1", "%2": arguments of QString::arg).
inline constexpr const char* ModeleWord = "Modele_Word.docx";
inline constexpr const char* ModeleWordAbsent = "Le fichier %1 n'existe pas !";
inline constexpr const char* FiltreWord = "Fichiers Word (*.[dD][oO][cC][xX])";
inline constexpr const char* TitreEnregistrerRapport = "Enregistrer le rapport Word";
inline constexpr const char* ModeleWordInvalide = "Le modèle de rapport Word ne convient pas : %1";
inline constexpr const char* ModeleWordTables = "il a %1 tableaux au lieu d'au moins 24.";
inline constexpr const char* ModeleWordLignes = "le tableau %1 a %2 lignes au lieu d'au moins %3.";
inline constexpr const char* ModeleWordCellules = "la ligne %1 du tableau %2 a %3 cellules au lieu d'au moins %4.";
inline constexpr const char* RapportWordNonOuvert = "Le rapport %1 a été enregistré mais n'a pas pu être ouvert.";

// The printed référentiel and the exports offered by its preview.
inline constexpr const char* RapportReferentiel = "Référentiel";
inline constexpr const char* RapportProgramme = "Dorix Deze";
inline constexpr const char* RapportCriteres = "Critères d'évaluation";
inline constexpr const char* RapportDesignation = "Désignation";
inline constexpr const char* RapportPourcentage = "%";
inline constexpr const char* RapportCouleur = "Couleur";
inline constexpr const char* RapportPiedPage1 = "Édition du [Date]";
inline constexpr const char* RapportPiedPage2 = "Édition du [Date]  -  Page [Page#]/[TotalPages#]";
inline constexpr const char* ExportPdf = "Exporter en PDF";
inline constexpr const char* ExportOdt = "Exporter en ODT";
inline constexpr const char* ExportRtf = "Exporter en RTF";
inline constexpr const char* ExportDocx = "Exporter en DOCX";
inline constexpr const char* FiltrePdf = "Document PDF (*.pdf)";
inline constexpr const char* FiltreOdt = "Document ODT (*.odt)";
inline constexpr const char* FiltreRtf = "Document RTF (*.rtf)";
inline constexpr const char* FiltreDocx = "Document Word (*.docx)";

}  // namespace zdtx
