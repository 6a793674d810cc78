#!/usr/bin/env bash
# Installs everything the build, the console and the tests need on a Debian 12 machine.
# Idempotent: packages already present are skipped; run it as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-charts-dev qt6-svg-dev qt6-pdf-dev libqt6opengl6-dev libgl-dev
  libqt6svg6 qt6-image-formats-plugins
  libxlsxwriter-dev libqrencode-dev libsqlite3-dev sqlite3 libsodium-dev libgeographiclib-dev
  postgresql postgresql-contrib libpq-dev qt6-websockets-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth poppler-utils zbar-tools unzip python3 libx11-6
  fonts-roboto fonts-roboto-unhinted fonts-dejavu-core fonts-material-design-icons-iconfont
  libcups2-dev qt6-translations-l10n
  g++-mingw-w64-x86-64 wine64
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

here="$(cd "$(dirname "$0")/.." && pwd)"
font_dir="$here/app/assets/fonts"
mkdir -p "$font_dir"

# Copies a file into the tree only when it differs, so a rerun does not trigger a new asset copy.
copy_changed() { cmp -s "$1" "$2" || cp "$1" "$2"; }

# The text fonts travel with the application, so forms print in Roboto on machines without it.
roboto_dir=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
for face in Regular Bold; do
  copy_changed "$roboto_dir/Roboto-$face.ttf" "$font_dir/Roboto-$face.ttf"
done
copy_changed /usr/share/doc/fonts-roboto-unhinted/copyright "$font_dir/Roboto-LICENSE"

# Qt's own dialogs in Brazilian Portuguese, shipped for machines whose system has no catalogue.
mkdir -p "$here/app/assets/translations"
copy_changed /usr/share/qt6/translations/qtbase_pt_BR.qm "$here/app/assets/translations/qtbase_pt_BR.qm"

# The symbol fonts: Material Symbols (Apache-2.0) from the npm registry, checked by digest. The
# screens draw the outlined style, the printed forms the rounded one.
symbol_fonts=(
  "material-symbols-outlined.woff2 c5c96fcb27145d17a04cb2fa68d33921ca4258c6bb2cf6fac8b1bce401595e57"
  "material-symbols-rounded.woff2 0865c62d7fda358cd4cdb77792b758afa66fae2c4159fa3fb04a2c1d05700e9e"
)
wanted=()
for entry in "${symbol_fonts[@]}"; do
  read -r name digest <<<"$entry"
  [ -s "$font_dir/$name" ] || wanted+=("$name $digest")
done
if [ ${#wanted[@]} -gt 0 ] && command -v npm >/dev/null 2>&1; then
  tmp="$(mktemp -d)"
  ( cd "$tmp" && npm pack --silent material-symbols@0.47.5 >/dev/null 2>&1 && tar xzf material-symbols-0.47.5.tgz ) || true
  for entry in "${wanted[@]}"; do
    read -r name digest <<<"$entry"
    if [ -f "$tmp/package/$name" ] && echo "$digest  $tmp/package/$name" | sha256sum -c --quiet - >/dev/null 2>&1; then
      cp "$tmp/package/$name" "$font_dir/$name"
      [ -f "$tmp/package/LICENSE" ] && cp "$tmp/package/LICENSE" "$font_dir/material-symbols-LICENSE"
    else
      echo "setup: could not fetch $name from the Material Symbols package" >&2
    fi
  done
  rm -rf "$tmp"
fi
echo "setup: ok"
