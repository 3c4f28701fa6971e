#!/usr/bin/env bash
# Installs the Debian packages that Ostrelin needs to build, run and test.
# Only absent packages are installed, so a second run costs a second.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev libqt6svg6
  qt6-l10n-tools qt6-translations-l10n
  libsqlite3-dev libuchardet-dev libicu-dev libfontconfig-dev
  fonts-noto-cjk fonts-noto-color-emoji fonts-ipaexfont-gothic
  xvfb xauth poppler-utils
  desktop-file-utils appstream lintian
  syncthing # the two-computer tests carry their folder with real Syncthing
  libdbus-1-dev dbus-daemon
  # Wayland: Qt's plugin, and the compositors the tests run the program on (weston's headless
  # backend; sway, which offers xdg-activation and text-input v3 only), with the protocol files
  # the tests' own activation-token client is built from.
  qt6-wayland weston sway libwayland-dev wayland-protocols
  # Japanese input on sway: fcitx5 with anthy and its Qt module, and wtype for real keys.
  fcitx5 fcitx5-anthy fcitx5-frontend-qt6 wtype
)

# Benchmarks only: Google Benchmark (the peers are installed by each benchmark's script).
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev)
fi
# The tree's checks (make check): the formatter, with git to list the files, and clang-tidy, which
# also reads the compile commands of the benchmarks (Google Benchmark's headers) and of the fuzz
# targets (configured with clang).
if [ "${1:-}" = "--check" ]; then
  packages+=(clang-format git clang-tidy-14 clang libbenchmark-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
run apt-get update -qq
run apt-get install -y -qq --no-install-recommends "${missing[@]}"
