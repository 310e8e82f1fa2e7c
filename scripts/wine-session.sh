# Sourced by the Windows scripts once they run under xvfb-run. start_wine_session PREFIX
# [fresh] sets up Wine in its own prefix (a fresh one when asked), quiet and without the
# .NET and browser installers, and keeps one wineserver up until the script ends, so that
# each program starts in a fraction of a second.
start_wine_session() {
    export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ "${2:-}" = fresh ]; then
        rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    wineserver -p
    trap 'wineserver -k 2> /dev/null || true' EXIT
    wine wineboot --init > /dev/null 2>&1
}

# The Windows path Wine gives a file of this file system.
winpath() {
    echo "Z:$(readlink -f "$1")"
}
