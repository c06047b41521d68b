#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the patch program in a demo folder.
#
# The program works on the *.mdb files of its own folder, so it is copied into build/demo (outside
# git) together with a few sample old catalogues from ../shared/fixtures/catalogues when that is
# there. With a display, the program starts there; without one, its windows are rendered to PNG.
# For now "&Start" lists the catalogues and ends: the conversion itself is not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
mvx_install_deps
mvx_build build

demo=build/demo
samples=../shared/fixtures/catalogues
mkdir -p "$demo"
rm -f "$demo"/*.mdb
cp build/src/app/mvx1267k01 "$demo/"
if [ -d "$samples" ]; then
  for name in default.mdb no-serid.mdb patched.mdb no-filmy.mdb; do
    if [ -f "$samples/$name" ]; then cp "$samples/$name" "$demo/"; fi
  done
  echo "== Demo folder $demo: the program and sample old catalogues:" $(cd "$demo" && ls *.mdb 2>/dev/null)
else
  echo "== Demo folder $demo: the program only ($samples is absent, so \"&Start\" will find no catalogue)"
fi
echo "   \"&Start\" lists the *.mdb files of the folder and closes the window; converting them is not built yet."

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== Starting $demo/mvx1267k01"
  cd "$demo"
  exec ./mvx1267k01
fi

echo "== No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the program cannot show its window."
echo "   Rendering its windows to PNG instead:"
build/tools/render/render_windows "$demo/screens" "$demo/mvx1267k01"
echo "== Pictures of the main window (both pages) and of the message dialog are in $demo/screens"
