#!/usr/bin/env bash
# The Debian package's maintainer scripts as dpkg runs them, in a private mount namespace whose
# /var/lib is an empty tmpfs: postinst against a platform.ini link that the service's account
# planted and a hive that an older build's root-run tool left root's, and purge against the
# metrics folders.
#   maintainer_scripts_test.sh SOURCE_DIR
set -euo pipefail
src=$1

[ "$(id -u)" -eq 0 ] || { echo "SKIP: the maintainer scripts run as root"; exit 77; }
unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace here"; exit 77; }
made_user=
if ! getent passwd zevoqln >/dev/null; then
  useradd --system --no-create-home --user-group --shell /usr/sbin/nologin zevoqln
  made_user=1
fi
trap '[ -z "$made_user" ] || userdel zevoqln' EXIT

unshare -m bash -s "$src" <<'INNER'
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
owner() { stat -c %U "$1"; }
mount --make-rprivate /
mount -t tmpfs none /var/lib
root=/var/lib/zevoqln

# An upgrade over a root where the service planted a link to nowhere under platform.ini, and
# where root's --set of an older build left the hive root's.
mkdir -m 0700 /var/lib/rootonly
mkdir -p "$root"
ln -s /var/lib/rootonly/new-file "$root/platform.ini"
printf 'REGEDIT4\r\n\r\n' >"$root/system.reg"
chmod 0600 "$root/system.reg"
mkdir -p /var/lib/prometheus/node-exporter
touch /var/lib/prometheus/node-exporter/zevoqln_check.prom
sh "$src/packaging/postinst" configure 1.0.0 >/dev/null 2>&1 || fail "postinst configure exited $?"
[ ! -e /var/lib/rootonly/new-file ] || fail "postinst created a file through the planted link"
[ "$(owner "$root/system.reg")" = zevoqln ] || fail "the hive stays $(owner "$root/system.reg")'s"
[ "$(owner /var/lib/prometheus/node-exporter/zevoqln_check.prom)" = zevoqln ] \
  || fail "the metrics file stays $(owner /var/lib/prometheus/node-exporter/zevoqln_check.prom)'s"
[ "$(stat -c %U%a /var/lib/rootonly)" = root700 ] || fail "the link's target folder changed: $(stat -c %U%a /var/lib/rootonly)"

# A first install writes platform.ini, the service's own.
rm "$root/platform.ini"
sh "$src/packaging/postinst" configure >/dev/null 2>&1 || fail "postinst configure exited $?"
grep -qx 'dir=/var/lib/prometheus/node-exporter' "$root/platform.ini" || fail "platform.ini: $(cat "$root/platform.ini")"
[ "$(owner "$root/platform.ini")" = zevoqln ] || fail "platform.ini is $(owner "$root/platform.ini")'s"

# Purge: the bridge's metrics files leave node_exporter's folder and the one platform.ini
# names (a value with blanks, a comment, a glob character); other collectors' files stay, and
# what the service made a folder under the name does not stop the purge.
mkdir -p "/var/lib/metrics [x]" /var/lib/metricsx
printf '[metrics]\ndir = /var/lib/metrics [x]   ; the textfile folder\n' >"$root/platform.ini"
mkdir /var/lib/prometheus/node-exporter/zevoqln.prom
touch /var/lib/prometheus/node-exporter/other.prom "/var/lib/metrics [x]/zevoqln.prom" \
  "/var/lib/metrics [x]/other.prom" /var/lib/metricsx/zevoqln.prom
sh "$src/packaging/postrm" purge >/dev/null 2>&1 || fail "postrm purge exited $?"
left=$(cd /var/lib && ls prometheus/node-exporter "metrics [x]" metricsx | tr '\n' ' ')
[ "$left" = "metrics [x]: other.prom  metricsx: zevoqln.prom  prometheus/node-exporter: other.prom zevoqln.prom " ] \
  || fail "purge left: $left"
[ ! -e "$root" ] || fail "purge left $root"
INNER
echo "PASS: postinst follows no planted link and gives the root back to zevoqln; purge removes the metrics files"
