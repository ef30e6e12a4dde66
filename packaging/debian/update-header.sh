#!/bin/sh
# ZivraDesktop update @VERSION@: a self-extracting installer. It carries the Debian package
# zivradesktop_@VERSION@_amd64.deb and hands this file to the installed program's root-side
# installer, /usr/lib/zivradesktop/ZivraDesktopUpdateInstall: directly when run as root, else
# through pkexec. That installer copies the file into a folder of root's, checks the signature
# there and installs the package from its own copy, so nothing of the user's can be swapped in
# between. A refused or cancelled authorisation changes nothing.
set -eu
offset=@OFFSET@
size=@SIZE@
sum=@SHA256@
installer=/usr/lib/zivradesktop/ZivraDesktopUpdateInstall
# A quick look first, so that a damaged download is said at once (the installer checks again,
# on its own copy).
if [ "$(tail -c +$((offset + 1)) "$0" | head -c "$size" | sha256sum | cut -d' ' -f1)" != "$sum" ]; then
    echo "ZivraDesktop update: the package inside this file is damaged; nothing was changed." >&2
    exit 3
fi
if [ ! -x "$installer" ]; then
    echo "ZivraDesktop update: no installed ZivraDesktop to update here; install zivradesktop_@VERSION@_amd64.deb with the package manager instead. Nothing was changed." >&2
    exit 1
fi
self=$(readlink -f "$0")
status=0
if [ "$(id -u)" = 0 ]; then
    "$installer" "$self" || status=$?
else
    pkexec "$installer" "$self" || status=$?
fi
if [ "$status" -ne 0 ]; then
    echo "ZivraDesktop update: the installation of @VERSION@ did not take place (status $status); the installed version is unchanged." >&2
    exit 1
fi
echo "ZivraDesktop update: @VERSION@ is installed."
exit 0
