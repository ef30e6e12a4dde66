#!/bin/sh
# ZivraDesktop update @VERSION@: a self-extracting installer. It carries the Debian package
# zivradesktop_@VERSION@_amd64.deb and installs it with apt-get: directly when run as root,
# else through pkexec. A refused or cancelled authorisation changes nothing.
set -eu
offset=@OFFSET@
size=@SIZE@
sum=@SHA256@
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$work/zivradesktop_@VERSION@_amd64.deb
tail -c +$((offset + 1)) "$0" | head -c "$size" > "$deb"
if [ "$(sha256sum "$deb" | cut -d' ' -f1)" != "$sum" ]; then
    echo "ZivraDesktop update: the package inside this file is damaged; nothing was changed." >&2
    exit 3
fi
chmod 755 "$work"
chmod 644 "$deb"
if [ "$(id -u)" = 0 ]; then
    status=0
    apt-get install -y "$deb" || status=$?
else
    status=0
    pkexec /usr/bin/apt-get install -y "$deb" || status=$?
fi
if [ "$status" -ne 0 ]; then
    echo "ZivraDesktop update: the installation of @VERSION@ did not take place (status $status); the installed version is unchanged." >&2
    exit 1
fi
echo "ZivraDesktop update: @VERSION@ is installed."
exit 0
