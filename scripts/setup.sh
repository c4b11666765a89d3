# Shared set-up of scripts/tolvane and scripts/test: installs the missing Debian packages and
# configures and builds a CMake tree. Sourced, not run.

TOLVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOLVANE_PACKAGES=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev
  libutf8proc-dev libfmt-dev)
TOLVANE_TEST_PACKAGES=(libgtest-dev curl time openssl)

tolvane_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "tolvane: these packages are missing and installing them needs root: ${missing[*]}" >&2
      echo "tolvane: run as root, or: apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "tolvane: installing ${missing[*]}" >&2
  local log
  log=$(mktemp)
  if ! { "${sudo[@]}" apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "tolvane: installing packages failed" >&2
    return 1
  fi
  rm -f "$log"
}

# tolvane_build DIR TARGET [cmake options...]: configures DIR when needed, then builds TARGET.
# Quiet unless something fails.
tolvane_build() {
  local dir=$1 target=$2
  shift 2
  local log
  log=$(mktemp)
  if [ ! -f "$dir/build.ninja" ]; then
    if ! cmake -S "$TOLVANE_ROOT" -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
  fi
  if ! cmake --build "$dir" --target "$target" -- -j"${TOLVANE_JOBS:-$(nproc)}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
