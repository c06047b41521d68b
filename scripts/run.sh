#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the conversion of old film catalogues
# in a demo folder.
#
# The program works on the *.mdb files of its own folder, so it is copied into build/demo (outside
# git) together with sample old catalogues: a few from ../shared/fixtures/catalogues when that is
# there, and one generated with mkcatalog. With a display, the window starts there and "&Start"
# converts them; without one, the console front end mvxpatch converts them in the terminal.
# Each converted catalogue keeps its original beside it as NAME.mdb.bak.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# qt6-wayland: the window also on a Wayland desktop without an X server.
mvx_install_deps "${mvx_build_packages[@]}" qt6-wayland
mvx_build build mvx1267k01 mvxpatch mkcatalog

demo=build/demo
samples=../shared/fixtures/catalogues
mkdir -p "$demo"
# A fresh start: the catalogues of an earlier demo run were converted already.
rm -f "$demo"/*.mdb "$demo"/*.mdb.bak "$demo"/*.mdb.bak.* "$demo"/*.mdb.mvxpatch
if [ -x build/src/app/mvx1267k01 ]; then cp build/src/app/mvx1267k01 "$demo/"; fi
if [ -d "$samples" ]; then
  for name in default.mdb no-serid.mdb patched.mdb no-filmy.mdb short.mdb; do
    if [ -f "$samples/$name" ]; then cp "$samples/$name" "$demo/" && chmod u+w "$demo/$name"; fi
  done
fi
build/tools/mkcatalog/mkcatalog "$demo/katalog.mdb" --films 2000 >/dev/null
echo "== Demo folder $demo, old catalogues:" $(cd "$demo" && ls *.mdb)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$demo/mvx1267k01" ]; then
  echo "== Starting $demo/mvx1267k01: \"&Start\" converts the catalogues, then the window closes"
  window=0
  (cd "$demo" && ./mvx1267k01) || window=$?
  [ "$window" -eq 0 ] && exit 0
  # A display that cannot be reached, say. What a run that broke off left is safe to finish:
  # each catalogue is either as it was or converted, and a converted one is left alone.
  echo "== The window did not start or ended abnormally (exit code $window): converting with"
  echo "   the console front end instead: build/src/app/mvxpatch $demo"
else
  echo "== No display (neither DISPLAY nor WAYLAND_DISPLAY is set): converting with the console"
  echo "   front end: build/src/app/mvxpatch $demo"
fi
status=0
build/src/app/mvxpatch "$demo" || status=$?
echo "== mvxpatch ended with exit code $status (0 all fine, 1 some database failed or was"
echo "   refused, 3 the run ended early); the originals of converted catalogues are *.mdb.bak"
