# Shared by scripts/run and scripts/test: configure and build one preset.
# ccache hits across clones in other folders only with these two settings.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

build_preset() {
  local preset="$1"
  cmake --preset "$preset" -S "$ROOT" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# Configures a preset and builds only the named targets.
build_targets() {
  local preset="$1"
  shift
  cmake --preset "$preset" -S "$ROOT" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target "$@"
}
