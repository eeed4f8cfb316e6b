#!/usr/bin/env bash
# Builds both Debian packages from a build tree (no new compile) and checks them the way
# Debian tools, desk users and operators meet them. Needs an X display (scripts/test-session).
#   check_packages.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

cmake --build "$build" --target package_debs >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
app_deb="$build/packages/zantrel_${version}_${arch}.deb"
relay_deb="$build/packages/zantrel-relay_${version}_${arch}.deb"
[ -f "$app_deb" ] && [ -f "$relay_deb" ] || fail "expected $app_deb and $relay_deb, found: $(ls "$build/packages")"

step "lintian: no errors"
lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$app_deb" "$relay_deb" \
  || fail "lintian reports errors"

step "versions come from the project"
for deb in "$app_deb" "$relay_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb has version $(dpkg-deb -f "$deb" Version)"
done
dpkg-deb -f "$app_deb" Depends | grep -q 'libqt6core6' || fail "the application's library dependencies were not found"
dpkg-deb -f "$relay_deb" Depends | grep -q 'libssl3' || fail "the relay's library dependencies were not found"

root="$scratch/root"
dpkg-deb -x "$app_deb" "$root"
dpkg-deb -x "$relay_deb" "$root"
dpkg-deb --ctrl-tarfile "$relay_deb" | tar -xO ./conffiles | grep -qx /etc/zantrel-relay/relay.json \
  || fail "the relay's configuration is not a conffile"

step "desktop entry, metainfo and icon"
id=org.zantrel.Zantrel
desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launches another entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo names another release"
field() { sed -n "s/^$1=//p" "$desktop"; }
icon="$root/usr/share/icons/hicolor/scalable/apps/$(field Icon).svg"
[ -f "$icon" ] || fail "the entry's icon $(field Icon) is not installed"
for size in 16 256; do
  rsvg-convert -w "$size" -h "$size" "$icon" -o "$scratch/icon-$size.png" || fail "the icon does not render at $size px"
done

step "the entry's command opens a window the launcher groups under it"
exec_line=$(field Exec)
PATH="$root/usr/bin:$PATH" XDG_CONFIG_HOME="$scratch/config" $exec_line >"$scratch/app.log" 2>&1 &
app_pid=$!
window=
for _ in $(seq 240); do
  window=$(xdotool search --onlyvisible --pid "$app_pid" --class Zantrel 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
[ -n "$window" ] || { cat "$scratch/app.log"; fail "no window from '$exec_line'"; }
xprop -id "$window" WM_CLASS | grep -q "\"$(field StartupWMClass)\"\$" || fail "window class $(xprop -id "$window" WM_CLASS)"
xprop -id "$window" _NET_WM_NAME | grep -q '= "Zantrel"$' || fail "window title $(xprop -id "$window" _NET_WM_NAME)"
# Read whole: the icon's listing is long, and grep -q leaving early would fail xprop with
# SIGPIPE under pipefail.
icon_property=$(xprop -id "$window" _NET_WM_ICON)
[[ $icon_property == *"Icon ("* ]] || fail "the window has no icon"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

step "systemd unit"
unit="$root/lib/systemd/system/zantrel-relay.service"
grep -q '^ExecStart=/usr/bin/zantrel-relay ' "$unit" || fail "the unit starts another binary"
# Verified with its commands and manual page taken from the unpacked tree; systemd-analyze
# only warns of unknown settings, so any output fails too.
mkdir -p "$scratch/units"
sed "s#/usr/bin/zantrel-relay#$root/usr/bin/zantrel-relay#g" "$unit" >"$scratch/units/zantrel-relay.service"
if ! MANPATH="$root/usr/share/man" systemd-analyze verify "$scratch/units/zantrel-relay.service" >"$scratch/verify.log" 2>&1 \
  || [ -s "$scratch/verify.log" ]; then
  cat "$scratch/verify.log"
  fail "systemd-analyze verify"
fi

step "the relay from the unpacked tree"
relay="$root/usr/bin/zantrel-relay"
"$relay" --help | grep -q -- '--check-config' || fail "--help"
# The shipped configuration with its paths taken under the unpacked tree, so whatever this
# machine has in /etc and /var does not count.
config="$scratch/relay.json"
sed "s#\"/#\"$root/#" "$root/etc/zantrel-relay/relay.json" >"$config"
if "$relay" --check-config "$config" 2>"$scratch/check.log"; then
  fail "the shipped configuration passes without a certificate"
fi
cat "$scratch/check.log"
grep -q "cannot read the certificate chain file $root/etc/zantrel-relay/relay-chain.pem" "$scratch/check.log" \
  || fail "the missing certificate is not named"
grep -q "cannot read the private key file $root/etc/zantrel-relay/relay-key.pem" "$scratch/check.log" \
  || fail "the missing key is not named"

# What the operator does next: a certificate and its key in place, the state folder there.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=relay.test \
  -keyout "$root/etc/zantrel-relay/relay-key.pem" -out "$root/etc/zantrel-relay/relay-chain.pem" 2>/dev/null
mkdir -p "$root/var/lib/zantrel-relay"
"$relay" --check-config "$config" || fail "the shipped configuration with a certificate in place"
echo "all package checks passed"
