#!/bin/sh
# Registers the stand-in card processor in the Wine prefix named by WINEPREFIX:
#   register.sh /unix/path/to/fake_icverify.dll /unix/path/to/fake_icverify_server.exe
# The DLL is an in-process server of its own class, registered in the 64-bit view; the EXE an
# out-of-process server (LocalServer32) of another class, registered only in the 32-bit view,
# as 32-bit card software registers itself on 64-bit Windows. "ICVERIFY.APPLICATION" (a ProgID,
# in the 64-bit view: Windows shares it between the views, Wine would redirect a 32-bit write)
# names the DLL's class; the tests point it at the EXE's class where they want that one.
set -eu
if [ $# -ne 2 ] || [ -z "${WINEPREFIX:-}" ]; then
    echo "usage: WINEPREFIX=... $0 /path/to/fake_icverify.dll /path/to/fake_icverify_server.exe" >&2
    exit 2
fi
in_process='{27400187-BED2-4AAE-A5B0-830BD114440A}'      # kClsid in FakeCardProcessor.cpp
out_of_process='{27400187-BED2-4AAE-A5B0-830BD114440B}'  # kServerClsid in FakeCardProcessor.h
windows_path() { printf 'Z:%s' "$(realpath "$1")" | tr / '\134'; }  # \134: a backslash
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"

# The first start in a new prefix sets the prefix up, and now and then fails: once more then.
"$wine" reg add 'HKCR\ICVERIFY.APPLICATION\CLSID' /ve /t REG_SZ /d "$in_process" /f ||
    "$wine" reg add 'HKCR\ICVERIFY.APPLICATION\CLSID' /ve /t REG_SZ /d "$in_process" /f
"$wine" reg add "HKCR\\CLSID\\$in_process\\InprocServer32" /ve /t REG_SZ /d "$(windows_path "$1")" /f
"$wine" reg add "HKCR\\CLSID\\$in_process\\InprocServer32" /v ThreadingModel /t REG_SZ /d Apartment /f
"$wine" reg add "HKCR\\CLSID\\$out_of_process\\LocalServer32" /ve /t REG_SZ /d "$(windows_path "$2")" /f /reg:32
