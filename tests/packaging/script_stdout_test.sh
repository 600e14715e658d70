#!/usr/bin/env bash
# The scripts whose stdout another script takes ($(scripts/package-windows) in
# scripts/test-windows, $(scripts/package)) print only their result there, even on a fresh
# machine: stand-ins on PATH make dpkg-query report every package missing and apt-get, cmake,
# qt-cmake and cpack print to stdout (and do nothing else), and each script's stdout is
# compared whole. The scripts run from a copy of scripts/ in a scratch checkout.
#   script_stdout_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

checkout=$work/checkout
mkdir -p "$checkout"
cp -r "$source_dir/scripts" "$source_dir/CMakeLists.txt" "$checkout/"
version=$("$checkout/scripts/version")
arch=$(dpkg --print-architecture)

bin=$work/bin
mkdir -p "$bin"
standin() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$bin/$1"; chmod +x "$bin/$1"; }
standin dpkg-query 'exit 1'
standin apt-get 'echo "apt-get stand-in: $*"'
standin sudo 'exec "$@"'
# cmake makes the build folder it configures, and cmake --build makes the program a build folder would hold; cpack makes the package CPack
# would make (the installer named in CPackConfig.cmake, or the Debian package).
standin cmake 'echo "cmake stand-in: $*"
if [ "$1" = -S ]; then mkdir -p "$4"; fi
if [ "$1" = --build ] && [ "$2" != build ]; then mkdir -p "$2/zevoqln"; touch "$2/zevoqln/zevoqln.exe"; chmod +x "$2/zevoqln/zevoqln.exe"; fi'
standin cpack 'echo "cpack stand-in: $*"
if [ "$1" = --config ]; then
  mkdir -p "$4"
  touch "$4/$(sed -n "s/^set(CPACK_PACKAGE_FILE_NAME \"\(.*\)\")$/\1/p" "$2").exe"
else
  touch "zevoqln_'"$version"'_'"$arch"'.deb"
fi'
# The Windows prefix: Qt's and libcurl's folders, and a qt-cmake that writes CPackConfig.cmake.
prefix=$work/prefix
mkdir -p "$prefix/qt6-mingw-full/include/QtCore" "$prefix/qt6-mingw-full/bin" "$prefix/curl-mingw/include/curl"
cat >"$prefix/qt6-mingw-full/bin/qt-cmake" <<'QT'
#!/usr/bin/env bash
echo "qt-cmake stand-in: $*"
while [ "$1" != -B ]; do shift; done
mkdir -p "$2"
echo 'set(CPACK_PACKAGE_FILE_NAME "zevoqln-test-win64")' >"$2/CPackConfig.cmake"
QT
chmod +x "$prefix/qt6-mingw-full/bin/qt-cmake"

# Runs a script with the stand-ins; its stdout must be exactly `expected`, and its stderr must
# show that it installed (every package reported missing).
expect_stdout() {
  local expected=$1 out
  shift
  out=$(cd "$checkout" && PATH="$bin:$PATH" ZQ_WINDOWS_PREFIX="$prefix" "$@" 2>"$work/stderr") \
    || fail "$* exited $?: $(cat "$work/stderr")"
  [ "$out" = "$expected" ] || fail "$* printed on stdout:
$out
instead of:
$expected"
  grep -q 'apt-get stand-in: install' "$work/stderr" || fail "$* installed nothing: $(cat "$work/stderr")"
}

expect_stdout "" scripts/setup --packages
expect_stdout "" scripts/setup -DZQ_SANITIZE=OFF
expect_stdout "$checkout/build/zevoqln_${version}_${arch}.deb" scripts/package
# First without a Windows build (scripts/build-windows runs), then with one.
expect_stdout "$checkout/build-windows/package/zevoqln-test-win64.exe" scripts/package-windows
[ -x "$checkout/build-windows/zevoqln/zevoqln.exe" ] || fail "scripts/package-windows did not run scripts/build-windows"
expect_stdout "$checkout/build-windows/package/zevoqln-test-win64.exe" scripts/package-windows

# No script keeps a package list of its own: only scripts/setup calls apt-get.
others=$(grep -rl 'apt-get' "$source_dir/scripts" | grep -v '/scripts/setup$' || true)
[ -z "$others" ] || fail "apt-get outside scripts/setup: $others"
echo "PASS: scripts/setup, scripts/package and scripts/package-windows print only their results on stdout"
