# Sourced by the Windows scripts: where the mingw builds of Debian's libraries are cached.
# Bump the recipe number when scripts/setup-windows.sh builds them differently.
orbo_mingw_recipe=2
export ORBO_MINGW_PREFIX="${ORBO_MINGW_PREFIX:-$HOME/.cache/orbo-mingw/r$orbo_mingw_recipe}"
