#!/usr/bin/env bash
# Packs the build folder's install tree with CPack (no second build), then checks the Debian
# package: control fields, file list, maintainer scripts, the service unit and the manual
# page, and that lintian finds no error in it; unpacks it with dpkg -x and runs the unpacked
# program.
#   package_test.sh BUILD_DIR VERSION SYSTEMD_UNIT_DIR
set -euo pipefail
build=$1 version=$2 unitdir=$3

if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed, so no Debian package can be built or read"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  fail "cpack failed"
fi
deb=$work/out/zevoqln_${version}_${arch}.deb
[ -f "$deb" ] || fail "no zevoqln_${version}_${arch}.deb; cpack made: $(ls "$work/out")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zevoqln ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for dep in adduser libc6 libstdc++6 libcurl4 libqt6core6 libqt6network6 libqt6widgets6; do
  grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done

# Every file in the package, and only these.
expected=$(sort <<EOF2
./etc/xdg/autostart/zevoqln.desktop
.$unitdir/zevoqln.service
.$unitdir/zevoqln-check.service
.$unitdir/zevoqln-check.timer
./usr/bin/zevoqln
./usr/share/applications/zevoqln.desktop
./usr/share/doc/zevoqln/changelog.gz
./usr/share/doc/zevoqln/copyright
./usr/share/icons/hicolor/32x32/apps/zevoqln.png
./usr/share/icons/hicolor/64x64/apps/zevoqln.png
./usr/share/icons/hicolor/256x256/apps/zevoqln.png
./usr/share/icons/hicolor/scalable/apps/zevoqln.svg
./usr/share/man/man1/zevoqln.1.gz
./usr/share/zevoqln/prometheus/zevoqln-rules.yml
EOF2
)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 ~ /^-/ { print $6 }' <<<"$listing" | sort)
[ "$files" = "$expected" ] || fail "file list differs:$(diff <(echo "$expected") <(echo "$files") | sed 's/^/  /')"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/zevoqln$' <<<"$listing" || fail "program mode or owner: $listing"

# Maintainer scripts and conffiles.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script does not parse"
done
grep -q 'adduser --quiet --system --group --home /var/lib/zevoqln' "$work/control/postinst" || fail "postinst creates no system user"
grep -q 'adduser --quiet zevoqln dialout' "$work/control/postinst" || fail "postinst adds no dialout membership"
[ "$(cat "$work/control/conffiles")" = /etc/xdg/autostart/zevoqln.desktop ] || fail "conffiles: $(cat "$work/control/conffiles")"

# The unpacked tree: the service, the manual page, the program.
root=$work/root
dpkg -x "$deb" "$root"
unit=$root$unitdir/zevoqln.service
for line in 'ExecStart=/usr/bin/zevoqln --headless --root /var/lib/zevoqln' 'ExecReload=kill -HUP $MAINPID' \
            'User=zevoqln' 'Restart=on-failure' 'StandardError=journal' 'WantedBy=multi-user.target'; do
  grep -qxF "$line" "$unit" || fail "zevoqln.service lacks: $line"
done
# A request being served on SIGTERM is finished first (about 30 s at most): the stop time-out
# must leave it room.
stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
[ -n "$stop" ] && [ "$stop" -ge 60 ] || fail "zevoqln.service stop time-out: ${stop:-none}"
# The daily self-check for the monitoring: shipped, not enabled; the metrics folder defaults
# to Debian's node_exporter textfile folder on a first install.
grep -qxF 'ExecStart=/usr/bin/zevoqln --root /var/lib/zevoqln --check' "$root$unitdir/zevoqln-check.service" \
  || fail "zevoqln-check.service runs no --check"
grep -qxF 'OnCalendar=daily' "$root$unitdir/zevoqln-check.timer" || fail "zevoqln-check.timer is not daily"
# Both services are hardened: systemd rates each below 5.0 ("OK").
if command -v systemd-analyze >/dev/null; then
  for service in zevoqln zevoqln-check; do
    rating=$(systemd-analyze security --offline=yes "$root$unitdir/$service.service" 2>&1 \
      | sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
    [ -n "$rating" ] && awk -v r="$rating" 'BEGIN { exit !(r < 5.0) }' \
      || fail "$service.service is rated ${rating:-nothing} by systemd-analyze security"
  done
fi
if grep -q 'zevoqln-check' "$work/control/postinst"; then fail "postinst enables the check timer"; fi
grep -qF 'dir=/var/lib/prometheus/node-exporter' "$work/control/postinst" || fail "postinst sets no metrics folder"
gzip -t "$root/usr/share/man/man1/zevoqln.1.gz" || fail "manual page is no gzip file"
warnings=$(zcat "$root/usr/share/man/man1/zevoqln.1.gz" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
for section in SYNOPSIS OPTIONS FILES PLATFORM.INI SIGNALS; do
  zgrep -qx "\.SH $section" "$root/usr/share/man/man1/zevoqln.1.gz" || fail "manual page lacks $section"
done
zgrep -q "ZEVO QLN $version" "$root/usr/share/man/man1/zevoqln.1.gz" || fail "manual page names no version $version"
zgrep -q "^zevoqln ($version) " "$root/usr/share/doc/zevoqln/changelog.gz" || fail "changelog names no version $version"

# Debian's own checks of the package: no errors.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
# It exits 1 for errors, 2 when it could not check the package.
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "lintian (exit $status):
$(cat "$work/lintian.log")"

out=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/usr/bin/zevoqln" --version) || fail "--version exited $?"
[ "$out" = "zevoqln $version" ] || fail "--version printed: $out"
# Every commit builds a version of its own, later than its parent's (scripts/version); a
# checkout without that history has the release alone.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ "$version" = "$("$source_dir/scripts/version")" ] || fail "version $version is not this checkout's: $("$source_dir/scripts/version")"
previous=$("$source_dir/scripts/version" HEAD~1)
if [[ "$previous" == *+git* ]]; then
  dpkg --compare-versions "$previous" lt "$version" || fail "version $version does not sort after its parent's $previous"
fi
echo "PASS: $(basename "$deb") ($(stat -c %s "$deb") bytes): $(wc -l <<<"$files") files, Depends: $depends," \
  "lintian: $(grep -c '^W: ' "$work/lintian.log") warnings"
