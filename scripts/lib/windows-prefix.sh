# Sourced by the Windows scripts. Installs the Debian packages named in $windows_packages (only
# the missing ones) and sets $prefix to an unpacked Qt + libcurl prefix for Windows:
# ZQ_WINDOWS_PREFIX when it is set, else the ready prefix from shared/windows/ beside the
# checkout, unpacked once into a cache keyed by the archive's checksum
# ($XDG_CACHE_HOME/zevoqln-windows, else ~/.cache/zevoqln-windows). Sets $qt and $curl too.

zq_install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$(basename "$0"): installing ${missing[*]}"
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

zq_windows_prefix() {
  local checkout=$1
  prefix=${ZQ_WINDOWS_PREFIX:-}
  if [ -z "$prefix" ]; then
    local archive cache unpacking
    archive=$(dirname "$checkout")/shared/windows/qt6.4-mingw64+curl-ssh-prefix.tar.xz
    if [ ! -f "$archive" ]; then
      echo "$(basename "$0"): $archive is missing: the Windows prefix comes from shared/windows/ beside the checkout" >&2
      return 1
    fi
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/zevoqln-windows
    prefix=$cache/$(sha256sum "$archive" | cut -c1-16)
    if [ ! -d "$prefix" ]; then
      echo "$(basename "$0"): unpacking $(basename "$archive") into $prefix"
      mkdir -p "$cache"
      unpacking=$(mktemp -d "$cache/.unpacking.XXXXXX")
      tar -xJf "$archive" -C "$unpacking"
      # Another script may have unpacked the same archive meanwhile: then its copy stays.
      mv -T "$unpacking" "$prefix" 2>/dev/null || rm -rf "$unpacking"
    fi
  fi
  qt=$prefix/qt6-mingw-full
  curl=$prefix/curl-mingw
  local dir
  for dir in "$qt/include/QtCore" "$curl/include/curl"; do
    if [ ! -d "$dir" ]; then
      echo "$(basename "$0"): $dir is missing: $prefix is not an unpacked Windows prefix" >&2
      return 1
    fi
  done
}
