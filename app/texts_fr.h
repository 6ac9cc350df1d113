// Every French text the program's own windows show, in one table, so that
// the windows and the tests that read them back share a single spelling.
// UTF-8; the Qt units turn them into QString with QString::fromUtf8.
// No Qt here: the table is plain data.
#pragma once

namespace zdtx {

// Main window.
inline constexpr const char* TitreApplication = "Dorix Deze";
// The const in const char* protects the characters and constexpr fixes the pointer itself, so no
// unit can redirect an entry. Being inline, each constant is a single object across all units that
// include the header. The literals live for the whole run, so nobody frees or copies them to keep
// them valid.
inline constexpr const char* Sommaire = "Sommaire";
// The accents take two bytes each in UTF-8, and fromUtf8 decodes them correctly only if the
// compiler both reads this source and stores narrow literals as UTF-8. A different source or
// execution character set would garble this and every other accented text.
inline constexpr const char* Referentiels = "Référentiels";
inline constexpr const char* Projets = "Projets";
inline constexpr const char* Outils = "Outils";
inline constexpr const char* Quitter = "Quitter";
inline constexpr const char* CategorieApplication = "Application";
// An Aide constant holds the full sentence that goes with the short label of the same name, here
// Quitter. When the label's action changes, both need rewording.
inline constexpr const char* AideQuitter = "Quitte l'application";
inline constexpr const char* AideReferentiels = "Affiche la liste des référentiels";
inline constexpr const char* AideProjets = "Affiche la liste des projets";
inline constexpr const char* EnvoyerBase = "Envoyer la base au développeur";
inline constexpr const char* AideEnvoyerBase = "Envoi la base de données au développeur";
inline constexpr const char* Progression = "Progression";
// Status bar, panel 0: "Version " + file version + " - " + comments.
inline constexpr const char* PrefixeVersion = "Version ";
// The spaces belong to the literals, so the parts are joined with nothing added: with file version
// 1.2 the panel reads "Version 1.2 - Diagnostic de projets".
inline constexpr const char* SeparateurVersion = " - ";
inline constexpr const char* CommentaireVersion = "Diagnostic de projets";

// Captions of the embedded forms, shown on their tabs.
inline constexpr const char* TitreSaisieReferentiels = "Saisie des référentiels";
inline constexpr const char* TitreListeProjets = "Liste des projets";
inline constexpr const char* TitreSaisieProjet = "Saisie Projet";

// Message boxes.
inline constexpr const char* Oui = "Oui";
// Oui and Non answer the texts worded as questions, such as SupprimerProjet or NouvelleVersion;
// statements such as FermerOnglets leave nothing to choose.
inline constexpr const char* Non = "Non";
inline constexpr const char* Ok = "OK";
inline constexpr const char* TitreErreur = "Erreur";
inline constexpr const char* TitreAvertissement = "Avertissement";
inline constexpr const char* TitreInformation = "Information";
// The sentence announces that the program is about to stop, so it fits only a failure after which
// the caller really ends it.
inline constexpr const char* OuvertureBaseImpossible =
    "Impossible d'ouvrir la base de données. Le programme va s'arrêter.";
// Ends in a colon with no trailing space and no %1: whatever detail follows must bring its own
// space or line break. ErreurInconnue is a complete sentence and needs nothing after it.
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
// Same word as ColonneEtablissement, but a field label carries its space and colon in the literal
// while a column heading has none. Keeping both forms spares the windows from adding or stripping
// punctuation.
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
// These four texts reappear with a colon as LibelleAnalysesInternes, LibelleAnalysesExternes,
// LibelleAnalysesInnovations and LibelleAnalysesRisques. They are separate literals, so a new
// wording has to be made in both places. The order is not enforced by an array either: it holds
// only as long as the code adds them in this sequence.
inline constexpr const char* FamilleRisque = "Analyses croisées et maîtrise des risques";

// Référentiel editing and selection.
inline constexpr const char* ListeReferentiels = "Liste des référentiels";
inline constexpr const char* ColonneDesignation = "Désignation";
// A bare percent sign to show as it stands. QString::arg replaces only a % that leads to a digit,
// so this is no placeholder.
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
// Starts with a space, just as ReferentielUtilise ends with one, so the bare count goes between
// them: 3 gives "... il est utilisé dans 3 projet(s) !". The "(s)" serves one projet as well as
// several, without a second text.
inline constexpr const char* ReferentielUtiliseFin = " projet(s) !";
inline constexpr const char* SupprimerReferentiel = "Voulez-vous réellement supprimer le référentiel selectionné ?";
// The limit is spelled out as the word "quatre", so a change to the number of criteria allowed
// must also change this sentence.
inline constexpr const char* TropDeCriteres = "Vous ne pouvez saisir plus de quatres critères d'évaluation !";
inline constexpr const char* EffacerEnregistrement = "Voulez-vous réellement effacer l'enregistrement ?";
// The leading space separates the suffix from the text before it: "Qualité" becomes "Qualité
// (copie)".
inline constexpr const char* SuffixeCopie = " (copie)";
inline constexpr const char* TitreSelectionReferentiel = "Selection référentiel";
inline constexpr const char* Valider = "Valider";
inline constexpr const char* AideValider = "Valide les modifications et ferme la fenêtre";
inline constexpr const char* Annuler = "Annuler";
inline constexpr const char* AideAnnuler = "Annule la saisie et ferme la fenêtre";
inline constexpr const char* AucunProjetCourant = "Aucun projet n'est sélectionné.";

// Start-up without a window system.
inline constexpr const char* InstanceDejaLancee = "Dorix Deze est déjà lancé : la fenêtre ouverte est mise au premier plan.";

// SWOT lists, crossings, propositions and familles of the projet entry form.
inline constexpr const char* SwotInitial = "SWOT initial";
inline constexpr const char* AnalysePreliminaire = "Analyse préliminaire";
inline constexpr const char* Forces = "Forces";
inline constexpr const char* Faiblesses = "Faiblesses";
inline constexpr const char* Opportunites = "Opportunités";
inline constexpr const char* Menaces = "Menaces";
inline constexpr const char* Propositions = "Propositions";
// The trailing space is deliberate in use: text appended after it needs no separator, and trimming
// the literal would run the two together.
inline constexpr const char* IntegrationDiagnostic = "Intégration diagnostic ";
inline constexpr const char* ListePropositions = "Liste des propositions";
inline constexpr const char* PropositionsParProjet = "Propositions par projet";
inline constexpr const char* ColonneProposition = "Proposition";
// The three headings I, R and P are the initials of the words held by Impact, Ressources and
// Perennite just below. Renaming one of those words means changing its heading too.
inline constexpr const char* ColonneImpact = "I";
inline constexpr const char* ColonneRessources = "R";
inline constexpr const char* ColonnePerennite = "P";
inline constexpr const char* Impact = "Impact";
inline constexpr const char* Ressources = "Ressources";
inline constexpr const char* Perennite = "Pérennité";
inline constexpr const char* Reculer = "Reculer";
inline constexpr const char* Avancer = "Avancer";
inline constexpr const char* Affecter = "Affecter";
inline constexpr const char* Enlever = "Enlever";
inline constexpr const char* AideAjouteElement = "Ajoute un élément";
inline constexpr const char* AideSupprimeElement = "Supprime l'élément sélectionné";
inline constexpr const char* AideModifieElement = "Modifie l'élément sélectionné";
inline constexpr const char* AideReculeElement = "Recule l'élément sélectionné";
inline constexpr const char* AideAvanceElement = "Avance l'élément sélectionné";
inline constexpr const char* AidePropositionAffecter = "Ajoute la proposition à  la famille sélectionnée";
// Taking a proposition out of a famille is described as a move back to the list, not a deletion;
// PropositionManuelle covers the case where that move is refused. The compiler joins the adjacent
// literals into one string.
inline constexpr const char* AidePropositionEnlever =
    "Enlève la proposition sélectionnée de la famille et la réintègre dans la liste des propositions";
// A proposition typed in by hand behaves differently later on: according to PropositionManuelle it
// cannot go back to the list, so deleting it is the only way to take it out.
inline constexpr const char* AidePropositionAjouter = "Ajoute une proposition (saisie manuelle)";
inline constexpr const char* AidePropositionSupprimer = "Supprime définitivement la propsition sélectionnée";
inline constexpr const char* SupprimerFamille = "Voulez-vous réellement supprimer la famille ?";
// The space before the closing quote of the first piece matters: adjacent literals are joined with
// nothing between them, so without it the text would read "pouveznéanmoins".
inline constexpr const char* PropositionManuelle =
    "Cette proposition est une saisie manuelle, elle ne peut être réintégrée dans la liste, vous pouvez "
    "néanmoins la supprimer !";
// The order column of the crossings and propositions holds 127 at most.
inline constexpr const char* ListePleine =
    "Cette liste compte déjà 127 éléments : il n'est pas possible d'en ajouter un de plus.";
// The two dialogs of a SWOT item, a proposition and a crossing item.
inline constexpr const char* TitreSaisieSwot = "Saisie matrice Swot";
inline constexpr const char* TitreSaisieProposition = "Saisie proposition";
inline constexpr const char* TitreSaisieSwotSynthese = "Saisie synthèse Swot";
inline constexpr const char* Synthese = "Synthèse";
// The doubled name is regular: the Libelle prefix of the field labels, followed by the field's own
// word.
inline constexpr const char* LibelleLibelle = "Libellé :";
inline constexpr const char* LibelleImpact = "Impact :";
inline constexpr const char* LibelleRessources = "Ressources :";
inline constexpr const char* LibellePerennite = "Pérennité :";
inline constexpr const char* LibelleCommentaires = "Commentaires :";
// The entries of the three scales, level 0 to 3.
inline constexpr const char* EchelleImpact[4] = {"Faible", "Moyen", "Fort", "Très fort"};
// The scales need three arrays because the French adjective agrees with its noun: level 2 is
// "Fort" for impact, "Fortes" for ressources and "Forte" for pérennité. The index is the level, so
// reordering entries would change the meaning of a given level.
inline constexpr const char* EchelleRessources[4] = {"Faibles", "Moyennes", "Fortes", "Très fortes"};
// Valid indexes are 0 to 3 and nothing here checks them, so the caller must keep a level in range
// before indexing. The bound is written out: a fifth entry would not compile, but removing one
// would leave a null pointer at level 3.
inline constexpr const char* EchellePerennite[4] = {"Faible", "Moyenne", "Forte", "Très forte"};
// Sending the database to the developer, and the web update.
inline constexpr const char* TitreEnvoiBase = "Envoi de la base au développeur";
inline constexpr const char* CompressionEnCours = "Compression des données ...";
inline constexpr const char* CompressionTerminee = "Compression terminée";
// The variable part goes between this text and TransfertSuite, which supply the spaces on both
// sides: with 12 the result is "Transfert en cours : 12 ...". CompressionEnCours has its dots
// built in because nothing is inserted there.
inline constexpr const char* TransfertEnCours = "Transfert en cours : ";
inline constexpr const char* TransfertSuite = " ...";
inline constexpr const char* TransfertTermine = "Transfert terminé";
inline constexpr const char* SujetEnvoiDatas = "DORIX DEZE - Envoi datas";
// Contains an accented letter, unlike SujetEnvoiDatas. A mail header carrying it needs MIME
// encoding, where the other subject can go out as plain ASCII.
inline constexpr const char* SujetMiseAJour = "DORIX DEZE - Mise à jour";
// Like BaseNonRouverte, it ends in a colon with no space or placeholder, so the reason that
// follows must come with its own separator.
inline constexpr const char* EnvoiEchoue = "L'envoi de la base a échoué :";
inline constexpr const char* BaseNonRouverte = "La base de données n'a pas pu être rouverte :";
inline constexpr const char* ReglagesEnvoiAbsents =
    "L'envoi n'est pas configuré : le fichier des réglages d'envoi « %1 » est absent.";
// The text says the file is not used, so it must stand in place of the sending and not be a mere
// warning beside it. Mode 600 lets only the owner read and write; a file at 644, readable by group
// and others, is the case described. %1 is the file.
inline constexpr const char* ReglagesEnvoiOuverts =
    "Le fichier des réglages d'envoi « %1 » est lisible par d'autres utilisateurs : il contient un mot de passe et "
    "n'est pas utilisé. Rendez-le lisible par vous seul (chmod 600) puis recommencez.";
// %1 is the file and %2 the reason. Passing both in one call, arg(file, reason), matters: with
// chained calls, a "%2" inside the file name would be taken for the second placeholder.
inline constexpr const char* ReglagesEnvoiIllisibles = "Le fichier des réglages d'envoi « %1 » n'a pas pu être lu : %2";
// The numbers decide, not the positions: %1 is still the file although %2, the setting, comes
// first. The call arg("envoi.ini", "Port") gives "Le réglage « Port » de la section [Envoi] du
// fichier « envoi.ini » est absent." The section name is fixed in the text and must follow any
// renaming of the section.
inline constexpr const char* ReglageEnvoiManquant =
    "Le réglage « %2 » de la section [Envoi] du fichier « %1 » est absent.";
inline constexpr const char* MiseAJourParPaquets =
    "Ce programme a été installé par le gestionnaire de paquets du système : mettez-le à jour par celui-ci.";
// The update wizard.
inline constexpr const char* TitreAssistantMiseAJour = "Mise à jour du programme...";
inline constexpr const char* MajBienvenue = "Appuyez lancer pour controler la disponibilité d'une version nouvelle ...";
// MajBienvenue tells the user to press this button by its word, as MajRelancerInfo does for
// MajRelancer. Changing a button's caption means changing the sentence that cites it.
inline constexpr const char* MajLancer = "Lancer";
inline constexpr const char* MajSuivant = "Suivant";
inline constexpr const char* MajQuitter = "Quitter";
inline constexpr const char* MajRelancer = "Relancer";
// Same spelling as Annuler, as MajQuitter is the same as Quitter, but separate constants: changing
// the general caption does not reach the wizard.
inline constexpr const char* MajAnnuler = "Annuler";
inline constexpr const char* MajTelecharger = "Télécharger";
inline constexpr const char* MajEchecTelechargement = "Impossible de télécharger les mises à jour";
inline constexpr const char* MajVersionTrouvee = "Version nouvelle trouvée";
inline constexpr const char* MajVersionNouvelle = "Version nouvelle";
inline constexpr const char* MajAucuneVersion = "Pas de version nouvelle disponible.";
inline constexpr const char* MajVersionDisponible = "Version nouvelle disponible.";
inline constexpr const char* MajVersionActuelle = "Version actuelle";
inline constexpr const char* MajAucunFichier = "Pas de fichiers trouvés pour version nouvelle";
inline constexpr const char* MajRienSurServeur = "pas trouvé de version nouvelle sur serveur ...";
// Ends in "ou" because the sentence goes on with MajRienSurServeur, which for that reason starts
// in lower case. Shown in this order, the two give both possible causes of finding nothing.
inline constexpr const char* MajConnexionImpossible = "Pas possible de faire connection avec serveur ou";
inline constexpr const char* MajNouveautes = "Nouveautés";
inline constexpr const char* MajVoirEditeur = "Voir dans l'éditeur de texte";
inline constexpr const char* MajComposants = "Composants d'application disponible";
inline constexpr const char* MajTelechargement = "Téléchargement des fichiers";
inline constexpr const char* MajProgresFichier = "Progrès fichier";
inline constexpr const char* MajProgresTotal = "Progrès total";
inline constexpr const char* MajComplete = "Mise à jour complête ...";
inline constexpr const char* MajRelancerInfo = "Appuyez Relancer pour lancer la version nouvelle";
// Word report ("%1", "%2": arguments of QString::arg).
inline constexpr const char* ModeleWord = "Modele_Word.docx";
inline constexpr const char* ModeleWordAbsent = "Le fichier %1 n'existe pas !";
// Each letter of the extension is given in both cases, so that .docx, .DOCX and .Docx match even
// where file names are case-sensitive. The part in parentheses is the pattern Qt reads; a space
// inside it would start another pattern.
inline constexpr const char* FiltreWord = "Fichiers Word (*.[dD][oO][cC][xX])";
inline constexpr const char* TitreEnregistrerRapport = "Enregistrer le rapport Word";
// %1 receives one of the three texts below, already filled in. They therefore start in lower case
// and bring the final full stop: 20 tables give "Le modèle de rapport Word ne convient pas : il a
// 20 tableaux au lieu d'au moins 24."
inline constexpr const char* ModeleWordInvalide = "Le modèle de rapport Word ne convient pas : %1";
// Only the number found is an argument. The minimum of 24 is part of the text, unlike in the next
// two messages, so it must be kept equal to the number the check uses.
inline constexpr const char* ModeleWordTables = "il a %1 tableaux au lieu d'au moins 24.";
// The arguments are the table, the rows found and the rows needed: 3, 2 and 5 give "le tableau 3 a
// 2 lignes au lieu d'au moins 5."
inline constexpr const char* ModeleWordLignes = "le tableau %1 a %2 lignes au lieu d'au moins %3.";
// Here %1 is the row and %2 the table, whereas the table comes first in ModeleWordLignes. With 4,
// 7, 2 and 3 it reads "la ligne 4 du tableau 7 a 2 cellules au lieu d'au moins 3."; swapping the
// first two would point to the wrong place in the template.
inline constexpr const char* ModeleWordCellules = "la ligne %1 du tableau %2 a %3 cellules au lieu d'au moins %4.";
// States that the report was saved, so it is true only once saving has succeeded and just the
// opening has failed. %1 is the report.
inline constexpr const char* RapportWordNonOuvert = "Le rapport %1 a été enregistré mais n'a pas pu être ouvert.";
// Projet entry form.
inline constexpr const char* EditerRapportWord = "Editer rapport Word";
inline constexpr const char* OngletProjet = "Projet";
inline constexpr const char* OngletDonnees = "Données";
inline constexpr const char* OngletTextes = "Textes explicatifs";
inline constexpr const char* OngletSwot = "SWOT";
inline constexpr const char* OngletAnalyseSwot = "Analyse SWOT";
// Same spelling as Propositions, yet a literal of its own, so the tab and the other uses can be
// reworded separately and must be changed together to stay alike.
inline constexpr const char* OngletPropositions = "Propositions";
inline constexpr const char* OngletAnalysePreliminaire = "Analyse SWOT préliminaire";
inline constexpr const char* OngletAnalyseDetaillee = "Analyse détaillée : Diagnostic";
inline constexpr const char* OngletDiagnostic = "Diagnostic";
inline constexpr const char* OngletSynthese = "Synthèse des résultats";
inline constexpr const char* OngletConception = "Conception des projets";
inline constexpr const char* LibelleDateAutodiagnostic = "Date de l'autodiagnostic :";
inline constexpr const char* LibelleResponsable = "Responsable :";
inline constexpr const char* LibelleTelephone = "Téléphone :";
inline constexpr const char* LibelleMail = "Adresse mail :";
inline constexpr const char* LibelleEquipe = "Equipe d'évaluation :";
inline constexpr const char* LibelleReferentiel = "Référentiel :";
inline constexpr const char* SelectionnerReferentiel = "Sélectionner un référentiel";
inline constexpr const char* LibelleForces = "Forces :";
inline constexpr const char* LibelleFaiblesses = "Faiblesses :";
inline constexpr const char* LibelleOpportunites = "Opportunités :";
inline constexpr const char* LibelleMenaces = "Menaces :";
inline constexpr const char* LibelleAnalysesInternes = "Analyses internes et développement :";
inline constexpr const char* LibelleAnalysesExternes = "Analyses externes et contrôle :";
inline constexpr const char* LibelleAnalysesInnovations = "Analyses croisées et innovations :";
inline constexpr const char* LibelleAnalysesRisques = "Analyses croisées et maîtrise des risques :";
inline constexpr const char* LibelleTitre = "Titre :";
inline constexpr const char* LibelleChapitre = "Chapitre :";
// The degree sign takes two bytes, so this text is two characters but three bytes long. Byte
// lengths of these constants are no measure of their displayed width.
inline constexpr const char* ColonneNo = "N°";
inline constexpr const char* ColonneEvaluation = "Evaluation";
inline constexpr const char* Commentaires = "Commentaires";

// The printed référentiel and the exports offered by its preview.
inline constexpr const char* RapportReferentiel = "Référentiel";
// Repeats the spelling of TitreApplication in a separate literal; renaming the program in one
// leaves the other unchanged.
inline constexpr const char* RapportProgramme = "Dorix Deze";
inline constexpr const char* RapportCriteres = "Critères d'évaluation";
inline constexpr const char* RapportDesignation = "Désignation";
// The report's headings repeat ColonneDesignation, ColonnePourcentage and ColonneCouleur as
// separate literals, so rewording the list does not change the printed page.
inline constexpr const char* RapportPourcentage = "%";
inline constexpr const char* RapportCouleur = "Couleur";
inline constexpr const char* RapportPiedPage1 = "Édition du [Date]";
// The bracketed names are fields to be replaced when printing, not QString::arg placeholders, and
// must keep their exact spelling to be recognised. On page 2 of 5 the end reads "Page 2/5".
// RapportPiedPage1 has the date field only.
inline constexpr const char* RapportPiedPage2 = "Édition du [Date]  -  Page [Page#]/[TotalPages#]";
inline constexpr const char* ExportPdf = "Exporter en PDF";
inline constexpr const char* ExportOdt = "Exporter en ODT";
inline constexpr const char* ExportRtf = "Exporter en RTF";
inline constexpr const char* ExportDocx = "Exporter en DOCX";
// The four filters follow the order of the four Export captions: PDF, ODT, RTF, DOCX. A new format
// needs an entry in both groups. Only the pattern in parentheses selects files; the words before
// it are for the user.
inline constexpr const char* FiltrePdf = "Document PDF (*.pdf)";
inline constexpr const char* FiltreOdt = "Document ODT (*.odt)";
inline constexpr const char* FiltreRtf = "Document RTF (*.rtf)";
inline constexpr const char* FiltreDocx = "Document Word (*.docx)";

}  // namespace zdtx
