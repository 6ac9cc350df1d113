#!/usr/bin/env bash
# The program in a real X window (Xvfb, no window manager): the window is
# found by its title and measured by the X server, and a picture of it is
# kept in the build folder as the test's artifact.
# Usage: zdcgFenetreXvfb.sh <dorixdeze executable> <artifact folder>
set -euo pipefail
exe=$1
sortie=$2
travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT
mkdir -m 700 "$travail/run"
capture="$sortie/dorixdeze_fenetre.png"
rm -f "$capture"

export QT_QPA_PLATFORM=xcb DORIX_HOME="$travail/home" XDG_RUNTIME_DIR="$travail/run" DORIX_BOITES=sortie
export DORIX_CAPTURE="$capture"
mkdir -p "$DORIX_HOME"
"$exe" >"$travail/sortie.txt" 2>"$travail/erreurs.txt" &
pid=$!
arrete() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
for _ in $(seq 1 600); do
  grep -q "capture=" "$travail/sortie.txt" 2>/dev/null && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended before showing its window"; cat "$travail/erreurs.txt"; exit 1
  fi
  sleep 0.1
done
if ! grep -q "capture=" "$travail/sortie.txt"; then echo "no window shown"; cat "$travail/erreurs.txt"; arrete; exit 1; fi
infos=$(xwininfo -name "Dorix Deze")
arrete
largeur=$(sed -n 's/^ *Width: //p' <<<"$infos")
hauteur=$(sed -n 's/^ *Height: //p' <<<"$infos")
echo "window \"Dorix Deze\": ${largeur}x${hauteur}; picture: $capture"
cat "$travail/sortie.txt"
[ "$largeur" = 901 ] && [ "$hauteur" = 715 ] || { echo "expected 901x715"; exit 1; }
