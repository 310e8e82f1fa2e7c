#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs Orbo.vst3 into ~/.vst3 and renders
# a short example through the installed plug-in.
#
# With --windows: cross-builds the Windows x64 plug-in instead, puts it in out/windows/ and
# renders the example through it under Wine.
set -euo pipefail
cd "$(dirname "$0")"

if [ "${1:-}" = "--windows" ]; then
    if [ -z "${ORBO_UNDER_XVFB:-}" ]; then
        scripts/build-windows.sh Orbo_VST3 orbo-render orbo-drumloop
        mkdir -p out/windows
        rm -rf out/windows/Orbo.vst3
        cp -R build-win/Orbo_artefacts/Release/VST3/Orbo.vst3 out/windows/
        echo "Windows bundle: $PWD/out/windows/Orbo.vst3"
        exec env ORBO_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
    fi

    . scripts/wine-session.sh
    start_wine_session "$PWD/build-win/wineprefix-run"
    wine build-win/tools/orbo-drumloop.exe "$(winpath out)/example-loop.wav" --bars 2 > /dev/null
    wine build-win/tools/orbo-render.exe --plugin "$(winpath out/windows/Orbo.vst3)" --preset 1 \
        "$(winpath out)/example-loop.wav" "$(winpath out)/example-orbo-windows.wav"
    echo "Example rendered under Wine: $PWD/out/example-orbo-windows.wav (input: $PWD/out/example-loop.wav)"
    exit 0
fi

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
