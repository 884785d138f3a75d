#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libsodium-dev libxxhash-dev libargon2-dev libicu-dev libssl-dev libcurl4-openssl-dev
  libbrotli-dev libzip-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libcairo2-dev
  argon2 diceware minisign python3 python3-nacl python3-argon2 openssl
  xvfb xauth dbus dbus-x11 webkit2gtk-driver chromium xdotool xclip libfaketime
  keepassxc
)

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js comes with the machine image; a bare Debian gets its own.
if ! command -v npm >/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm packages: the front end's fonts (copied into ui/fonts by the install) and the browser tests' driver.
(cd "$(dirname "$0")/.." && npm ci --no-audit --no-fund --loglevel=error)
