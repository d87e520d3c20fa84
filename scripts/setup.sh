#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing; does nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  cmake ninja-build g++ pkg-config ccache
  nlohmann-json3-dev libpcre2-dev libicu-dev libhowardhinnant-date-dev libcurl4-openssl-dev
  libcpp-httplib-dev libmicrohttpd-dev libbrotli-dev libsodium-dev libsimdjson-dev libsecret-1-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpango1.0-dev desktop-file-utils
  chromium chromium-l10n fonts-noto-cjk dbus gnome-keyring time
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xdotool x11-utils openbox
)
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

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules ]]; then
  npm ci --no-audit --no-fund
fi
