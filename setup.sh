#!/usr/bin/env bash
# Installs the Debian packages Keyvora needs to build, run and test, only when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build mold pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libsqlcipher-dev sqlcipher sqlite3 libssl-dev
  libjpeg-dev libcsv-dev libfontconfig-dev
  fonts-arphic-ukai fonts-wqy-zenhei
  xvfb xauth xdotool xclip imagemagick x11-utils dbus-daemon desktop-file-utils libgtk-3-bin
  qt6-translations-l10n fcitx5-frontend-qt6
  libsodium-dev libuchardet-dev libicu-dev libzxcvbn-dev libbsd-dev libzip-dev
  bindfs liboath-dev oathtool syncthing unicode-data bzip2
)
# One question to dpkg for all of them: the packages installed, then the ones not among them.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }')
missing=()
for p in "${packages[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
