#!/usr/bin/env bash
# A user's whole session in a real window: the scenario program under Xvfb
# (the xcb platform, a 1366x768 screen) on a data folder of 100 projets,
# its pictures kept in the artifact folder; then the PDF it printed and the
# Word report it wrote, read back by pdftotext and LibreOffice, must hold
# the texts typed in the session.
# Usage: zdcgScenarioXvfb.sh <dorixdeze_scenario executable> <artifact folder>
set -euo pipefail
exe=$1
sortie=$2
travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT
mkdir -m 700 "$travail/run"
rm -rf "$sortie"
mkdir -p "$sortie"

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$travail/run"
unset DISPLAY WAYLAND_DISPLAY DORIX_HOME
xvfb-run -a -s "-screen 0 1366x768x24" "$exe" --dossier "$travail/home" --sortie "$sortie" --projets 100

captures=$(find "$sortie" -name '*.png' -size +1k | wc -l)
echo "pictures kept in $sortie: $captures"
[ "$captures" -ge 20 ] || { echo "expected at least 20 pictures"; exit 1; }

manque=0
contient() {  # <text file> <expected text>...
  local fichier=$1; shift
  for attendu in "$@"; do
    if ! tr -s ' \n' '  ' <"$fichier" | grep -qF -- "$attendu"; then
      echo "missing from $(basename "$fichier"): $attendu"; manque=1
    fi
  done
}

pdftotext -enc UTF-8 "$sortie/referentiel.pdf" "$travail/referentiel.txt"
contient "$travail/referentiel.txt" "Grille qualité des établissements" "Trois titres, douze chapitres, soixante détails." \
  "Partiellement conforme" "Qualité des soins" "Chapitre 2.3" "Exigence 1.1.1" "Exigence 3.4.5"

soffice "-env:UserInstallation=file://$travail/profil" --headless --convert-to "txt:Text (encoded):UTF8" \
  --outdir "$travail" "$sortie/rapport.docx" >"$travail/soffice.txt" 2>&1 || { cat "$travail/soffice.txt"; exit 1; }
contient "$travail/rapport.txt" "Audit de la Clinique des Tilleuls" "Clinique des Tilleuls" "Mme Lefèvre" \
  "Grille qualité des établissements" "Équipe soignante stable" "Dossiers encore sur papier" \
  "Aide régionale au numérique" "Pénurie d'infirmiers" "Former les nouveaux arrivants" "Anticiper les départs"
[ "$manque" = 0 ] || exit 1
echo "the PDF and the Word report hold the session's texts"
