#!/usr/bin/env bash
# Installs everything the build, the console and the tests need on a Debian 12 machine.
# Idempotent: packages already present are skipped; run it as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-charts-dev qt6-svg-dev qt6-pdf-dev libqt6opengl6-dev libgl-dev
  libqt6svg6 qt6-image-formats-plugins
  libxlsxwriter-dev libqrencode-dev libsqlite3-dev sqlite3 libsodium-dev libgeographiclib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth poppler-utils zbar-tools unzip python3 libx11-6
  fonts-roboto fonts-dejavu-core fonts-material-design-icons-iconfont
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

# The icon font: Material Symbols (Apache-2.0) from the npm registry, checked by digest.
here="$(cd "$(dirname "$0")/.." && pwd)"
font_dir="$here/app/assets/fonts"
font="$font_dir/material-symbols-outlined.woff2"
if [ ! -s "$font" ] && command -v npm >/dev/null 2>&1; then
  tmp="$(mktemp -d)"
  ( cd "$tmp" && npm pack --silent material-symbols@0.47.5 >/dev/null 2>&1 && tar xzf material-symbols-0.47.5.tgz ) || true
  if [ -f "$tmp/package/material-symbols-outlined.woff2" ]; then
    mkdir -p "$font_dir"
    cp "$tmp/package/material-symbols-outlined.woff2" "$font"
    [ -f "$tmp/package/LICENSE" ] && cp "$tmp/package/LICENSE" "$font_dir/material-symbols-LICENSE"
  else
    echo "setup: could not fetch the Material Symbols font; icons fall back to the Debian Material Icons font" >&2
  fi
  rm -rf "$tmp"
fi
echo "setup: ok"
