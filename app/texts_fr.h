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

// Référentiel editing and selection.
inline constexpr const char* ListeReferentiels = "Liste des référentiels";
inline constexpr const char* ColonneDesignation = "Désignation";
inline constexpr const char* ColonnePourcentage = "%";
inline constexpr const char* ColonneCouleur = "Couleur";
inline constexpr const char* ColonneNumero = "Numéro";
inline constexpr const char* OngletDescriptif = "Descriptif";
inline constexpr const char* OngletArticles = "Articles";
inline constexpr const char* LibelleDesignation = "Désignation :";
inline constexpr const char* LibelleCriteres = "Critères d'évaluation :";
inline constexpr const char* LibelleDescription = "Description :";
inline constexpr const char* LibelleTitres = "Titres";
inline constexpr const char* LibelleChapitres = "Chapitres";
inline constexpr const char* LibelleDetails = "Détails";
inline constexpr const char* AjouterCritere = "Ajouter un critère";
inline constexpr const char* AideAjouterCritere = "Ajoute un critère d'évaluation";
inline constexpr const char* AideAjouterReferentiel = "Ajoute un nouveau référentiel";
inline constexpr const char* AideSupprimerReferentiel = "Supprime le référentiel sélectionné";
inline constexpr const char* Imprimer = "Imprimer";
inline constexpr const char* AideImprimer = "Imprime le référentiel sélectionné";
inline constexpr const char* Dupliquer = "Dupliquer";
inline constexpr const char* AideDupliquer = "Duplique le référentiel sélectionné";
// Followed by the count, then ReferentielUtiliseFin.
inline constexpr const char* ReferentielUtilise = "Vous ne pouvez pas supprimer ce référentiel, il est utilisé dans ";
inline constexpr const char* ReferentielUtiliseFin = " projet(s) !";
inline constexpr const char* SupprimerReferentiel = "Voulez-vous réellement supprimer le référentiel selectionné ?";
inline constexpr const char* TropDeCriteres = "Vous ne pouvez saisir plus de quatres critères d'évaluation !";
inline constexpr const char* EffacerEnregistrement = "Voulez-vous réellement effacer l'enregistrement ?";
inline constexpr const char* SuffixeCopie = " (copie)";
inline constexpr const char* TitreSelectionReferentiel = "Selection référentiel";
inline constexpr const char* Valider = "Valider";
inline constexpr const char* AideValider = "Valide les modifications et ferme la fenêtre";
inline constexpr const char* Annuler = "Annuler";
inline constexpr const char* AideAnnuler = "Annule la saisie et ferme la fenêtre";
inline constexpr const char* AucunProjetCourant = "Aucun projet n'est sélectionné.";

// Start-up without a window system.
inline constexpr const char* InstanceDejaLancee = "Dorix Deze est déjà lancé : la fenêtre ouverte est mise au premier plan.";

}  // namespace zdtx
