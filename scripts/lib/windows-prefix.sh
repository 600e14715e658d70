# Sourced by the Windows scripts. Sets $prefix to an unpacked Qt + libcurl prefix for Windows:
# ZQ_WINDOWS_PREFIX when it is set, else the ready prefix from shared/windows/ beside the
# checkout, unpacked once into a cache keyed by the archive's checksum
# ($XDG_CACHE_HOME/zevoqln-windows, else ~/.cache/zevoqln-windows). Sets $qt and $curl too.
# Its messages go to stderr: the scripts' stdout carries only their results.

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
      echo "$(basename "$0"): unpacking $(basename "$archive") into $prefix" >&2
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
