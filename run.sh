#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs Orbo.vst3 into ~/.vst3 and renders
# a short example through the installed plug-in.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

cmake -S . -B build -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release > build.configure.log 2>&1 \
    || { cat build.configure.log; exit 1; }
ninja -C build Orbo_VST3 orbo-render orbo-drumloop

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Orbo.vst3"
cp -R build/Orbo_artefacts/Release/VST3/Orbo.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Orbo.vst3"

mkdir -p out
build/tools/orbo-drumloop out/example-loop.wav --bars 2 > /dev/null
build/tools/orbo-render --plugin "$HOME/.vst3/Orbo.vst3" --preset 1 \
    out/example-loop.wav out/example-orbo.wav
echo "Example rendered: $PWD/out/example-orbo.wav (input: $PWD/out/example-loop.wav)"
