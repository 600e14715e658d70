#!/bin/sh
# Registers the stand-in card processor DLL as "ICVERIFY.APPLICATION" in the Wine prefix named by
# WINEPREFIX: register.sh /unix/path/to/fake_icverify.dll
set -eu
if [ $# -ne 1 ] || [ -z "${WINEPREFIX:-}" ]; then
    echo "usage: WINEPREFIX=... $0 /path/to/fake_icverify.dll" >&2
    exit 2
fi
guid='{27400187-BED2-4AAE-A5B0-830BD114440A}'  # kClsid in FakeCardProcessor.cpp
dll=$(realpath "$1")
windows_path="Z:$(printf '%s' "$dll" | tr / '\134')"  # \134: a backslash
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"

# The first start in a new prefix sets the prefix up, and now and then fails: once more then.
"$wine" reg add 'HKCR\ICVERIFY.APPLICATION\CLSID' /ve /t REG_SZ /d "$guid" /f ||
    "$wine" reg add 'HKCR\ICVERIFY.APPLICATION\CLSID' /ve /t REG_SZ /d "$guid" /f
"$wine" reg add "HKCR\\CLSID\\$guid\\InprocServer32" /ve /t REG_SZ /d "$windows_path" /f
"$wine" reg add "HKCR\\CLSID\\$guid\\InprocServer32" /v ThreadingModel /t REG_SZ /d Apartment /f
