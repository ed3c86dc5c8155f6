# Sourced by the build scripts: sets `compiler_cache` to the CMake arguments that put ccache in front of the
# compilers when it is installed. Paths are taken relative to the checkout and the build directory is left out
# of the hash, so every clone on this machine (CI's fresh one included) reuses what another one compiled.
compiler_cache=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=1
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
