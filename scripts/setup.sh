#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, and does nothing when all is there: everything the
# tests need, or with --program only what building and running the program needs.
#   scripts/setup.sh [--program]
set -euo pipefail
cd "$(dirname "$0")/.."

program_only=false
[[ ${1:-} == --program ]] && program_only=true

# The compiler and the libraries the program links, its windows' toolkit among them.
apt_packages=(
  cmake ninja-build g++ pkg-config ccache
  nlohmann-json3-dev libpcre2-dev libicu-dev libhowardhinnant-date-dev libcurl4-openssl-dev
  libmicrohttpd-dev libbrotli-dev zlib1g-dev libsodium-dev libsimdjson-dev libsecret-1-dev libglib2.0-dev
  libpango1.0-dev libgdk-pixbuf-2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libxext-dev
)
# What the tests and benchmarks add: their libraries, a browser, a private desktop under Xvfb with
# two window managers, a session bus, its accessibility bus, an indicator tray host and a key ring,
# and the entry checker.
if ! $program_only; then
  apt_packages+=(
    libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
    desktop-file-utils chromium chromium-l10n fonts-noto-cjk dbus gnome-keyring time
    xvfb xdotool x11-utils openbox xfwm4 ayatana-indicator-application at-spi2-core libatspi2.0-dev
  )
fi
missing=()
# Node.js may come from elsewhere than Debian (its npm inside it); only a machine without it gets Debian's.
command -v npm >/dev/null || apt_packages+=(nodejs npm)
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The program needs only the page bundler; the tests add their modules. A module list newer than
# what is installed installs again.
if $program_only; then
  needed=node_modules/esbuild
  npm_ci=(npm ci --omit=dev --no-audit --no-fund)
else
  needed=node_modules/playwright-core
  npm_ci=(npm ci --no-audit --no-fund)
fi
if [[ ! -d $needed ]] || [[ package-lock.json -nt node_modules ]]; then
  "${npm_ci[@]}"
fi
