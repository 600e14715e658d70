#!/usr/bin/env bash
# Installs the Windows installer silently under Wine and checks what it put in place: the
# program folder under the 64-bit Program Files (the build's program folder, file for file),
# the Start-menu entry, the Run value in the 64-bit registry, the installed program's
# --version, and what it grants a standard account: the settings key in the 32-bit view with
# write access for the Users group, and the activity log C:\zevoqln.log. Then uninstalls
# silently and checks that all of it is gone but the bridge's settings key.
#   windows_installer_test.sh INSTALLER PROGRAM_DIR VERSION ACL_PROBE
# PROGRAM_DIR is the build's program folder (build-windows/zevoqln); ACL_PROBE is
# acl_probe.exe of the Windows build (tests/windows/aclprobe). With WINEPREFIX set the test
# uses that prefix and removes its own settings value afterwards; else it makes a prefix of
# its own and removes it.
set -euo pipefail
installer=$1 program_dir=$2 version=$3 acl_probe=$4

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# winemenubuilder would copy the Start-menu entry into this machine's own menus.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$installer" ] || fail "no installer $installer"
[ -x "$program_dir/zevoqln.exe" ] || fail "no program folder $program_dir"
[ -f "$acl_probe" ] || fail "no $acl_probe"

# The bridge's settings, in the 32-bit view as the program keeps them.
settings_key='HKLM\SOFTWARE\ZEVO\ZEVOQLN'
settings_value=ZQ_INSTALLER_TEST
if [ -n "${WINEPREFIX:-}" ]; then
  cleanup() {
    timeout 60 "$wine" reg delete "$settings_key" /v "$settings_value" /f /reg:32 >/dev/null 2>&1 || true
    timeout 30 "$wineserver" -k 2>/dev/null || true # the persistent one started below
  }
else
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zevoqln-installer.XXXXXX")
  cleanup() { timeout 30 "$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
fi
export WINEPREFIX
trap cleanup EXIT

# A new prefix is set up by its first start (10-15 s), which now and then fails: once more then.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 180 "$wine" wineboot -i >/dev/null 2>&1 || timeout 180 "$wine" wineboot -i >/dev/null 2>&1 \
    || fail "wineboot could not set up the Wine prefix $WINEPREFIX"
fi
# Wine keeps a registry key's access-control list only as long as its server runs (it does not
# save it with the key), so one server runs from the install to the read-back: a persistent
# one, started once whatever still runs in the prefix has been ended.
timeout 30 "$wineserver" -k 2>/dev/null || true
"$wineserver" -p || fail "could not start a persistent wineserver for $WINEPREFIX"

install_dir="$WINEPREFIX/drive_c/Program Files/ZEVO QLN"
win_install_dir='C:\Program Files\ZEVO QLN'
menu_dir="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZEVO QLN"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEVO QLN'
reg_query() { timeout 60 "$wine" reg query "$@" 2>&1 | tr -d '\r'; }

# Install.
timeout 300 "$wine" "$installer" /S || fail "the installer exited with status $? (or ran past 300 s)"
[ -d "$install_dir" ] || fail "no program folder $install_dir; Program Files holds: $(ls "$WINEPREFIX/drive_c/Program Files")"
[ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/ZEVO QLN" ] || fail "installed into the 32-bit Program Files"

files_of() { (cd "$1" && find . -type f | sort); }
expected=$( (files_of "$program_dir"; printf './Uninstall.exe\n./zevoqln.ico\n') | sort)
installed=$(files_of "$install_dir")
[ "$installed" = "$expected" ] || fail "installed files differ from the program folder:$(diff <(echo "$expected") <(echo "$installed") | sed 's/^/  /')"
while read -r file; do
  cmp -s "$program_dir/$file" "$install_dir/$file" || fail "installed $file differs from the build's"
done < <(files_of "$program_dir")

# A program's first start in a prefix now and then fails to find a DLL: once more then.
installed_version() { timeout 60 "$wine" "$win_install_dir\\zevoqln.exe" --version 2>/dev/null | tr -d '\r'; }
out=$(installed_version) || true
[ "$out" = "zevoqln $version" ] || out=$(installed_version) || true
[ "$out" = "zevoqln $version" ] || fail "the installed program's --version printed: $out"

[ -f "$menu_dir/ZEVO QLN.lnk" ] || fail "no Start-menu entry $menu_dir/ZEVO QLN.lnk"

# A standard account's write access (zevoqln --grant-users, run by the installer, which exits
# with status 2 when it fails): the settings key, in the 32-bit view only, whose list allows
# BUILTIN\Users (S-1-5-32-545) KEY_READ|KEY_WRITE (0x2001f) on it and on every key below it
# (OI,CI); and the activity log on C:. (Wine keeps no access-control list of a file beyond its
# Unix mode, so the log's grant cannot be read back here.)
reg_query "$settings_key" /reg:32 >/dev/null || fail "the installer made no settings key $settings_key in the 32-bit view"
if key64=$(reg_query "$settings_key"); then
  fail "the settings key is in the 64-bit registry view: $key64"
fi
acl=$(timeout 60 "$wine" "$acl_probe" 'SOFTWARE\ZEVO\ZEVOQLN' 2>&1 | tr -d '\r') \
  || fail "acl_probe could not read the settings key's access-control list: $acl"
grep -qx 'allow S-1-5-32-545 0x0002001f OI,CI' <<<"$acl" \
  || fail "the settings key grants the Users group no write access; its list:$(sed 's/^/  /' <<<"$acl")"
# Granting again (an install over an installed copy) adds no second entry.
timeout 60 "$wine" "$win_install_dir\\zevoqln.exe" --grant-users || fail "a second --grant-users exited with status $?"
acl=$(timeout 60 "$wine" "$acl_probe" 'SOFTWARE\ZEVO\ZEVOQLN' 2>&1 | tr -d '\r') || fail "acl_probe failed: $acl"
[ "$(grep -cx 'allow S-1-5-32-545 0x0002001f OI,CI' <<<"$acl")" = 1 ] \
  || fail "granting again repeated the Users entry; the list:$(sed 's/^/  /' <<<"$acl")"
[ -f "$WINEPREFIX/drive_c/zevoqln.log" ] || fail "the installer made no activity log C:\\zevoqln.log"

run=$(reg_query "$run_key" /v "ZEVO QLN") || fail "no Run value 'ZEVO QLN': $run"
grep -qF "REG_SZ    \"$win_install_dir\\zevoqln.exe\"" <<<"$run" || fail "Run value is not the quoted program path: $run"
if run32=$(reg_query "$run_key" /v "ZEVO QLN" /reg:32); then
  fail "the Run value is in the 32-bit registry view too: $run32"
fi

# What the bridge would have stored meanwhile.
timeout 60 "$wine" reg add "$settings_key" /v "$settings_value" /t REG_SZ /d kept /f /reg:32 >/dev/null \
  || fail "reg add $settings_key failed"

# Uninstall. The uninstaller copies itself away and returns at once; the copy removes the
# program folder, then the registry entries, and the Start-menu folder last.
timeout 60 "$wine" "$win_install_dir\\Uninstall.exe" /S || fail "the uninstaller exited with status $? (or ran past 60 s)"
for _ in $(seq 120); do
  [ -e "$install_dir" ] || [ -e "$menu_dir" ] || break
  sleep 0.5
done
[ ! -e "$install_dir" ] || fail "the program folder is still there 60 s after uninstalling: $(ls "$install_dir")"
[ ! -e "$menu_dir" ] || fail "the Start-menu folder is still there 60 s after uninstalling: $(ls "$menu_dir")"

if run=$(reg_query "$run_key" /v "ZEVO QLN"); then
  fail "the Run value is still there: $run"
fi
if entry=$(reg_query "$uninstall_key"); then
  fail "the Apps entry is still there: $entry"
fi
settings=$(reg_query "$settings_key" /v "$settings_value" /reg:32) || fail "the uninstaller removed the settings: $settings"
grep -qF "REG_SZ    kept" <<<"$settings" || fail "the settings value changed: $settings"

echo "PASS: $(basename "$installer") ($(stat -c %s "$installer") bytes) installed $(wc -l <<<"$installed") files," \
     "ran zevoqln $version, granted the Users group the settings key, and uninstalled, keeping the settings, in $SECONDS s"
