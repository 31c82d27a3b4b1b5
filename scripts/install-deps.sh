#!/usr/bin/env bash
# Installs every Debian package the build, the program and the test suite need.
# Safe to run again: when everything is present it does nothing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libre2-dev libqpdf-dev libqrencode-dev libarchive-dev libbrotli-dev libpng-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libkeybinder-3.0-dev libsecret-1-dev
  # ICU's UTS #46: the URL parser maps host names outside ASCII as the URL Standard's domain to
  # ASCII does (already beneath WebKitGTK; named here because we link it ourselves)
  libicu-dev
  # the UTF-8 check of long text (its vector kernels, chosen for the processor at run time)
  libsimdjson-dev
  # the tray menu (our own StatusNotifierItem exports it over D-Bus)
  libdbusmenu-glib-dev
  # the MIME database: files are handed to other programs by the type their name gives
  shared-mime-info
  # source of the Encoding Standard's index data (tools/gb18030; the committed table is checked against it)
  librust-encoding-rs-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 gnome-keyring chromium poppler-utils qpdf zbar-tools librsvg2-bin
  minisign neovim wrk nginx-light hyperfine ripgrep findutils
  # hostile archives for the unpacking tests (bsdtar); the unpacking benchmark's peers (bsdtar, unzip)
  libarchive-tools unzip
  # desktop tests: a window manager, keys and pointer, window and screen checks, the clipboard,
  # and secret-tool to cross-check the secret store
  openbox xdotool x11-utils x11-xserver-utils xclip libsecret-tools
  # desktop entries: the program refreshes the MIME cache (update-desktop-database); tests check
  # entries and defaults with the desktop's own tools
  desktop-file-utils xdg-utils libglib2.0-bin
  # the shortcut benchmark types its keys through XTest
  libxtst-dev
  # a CJK font, so that browser screenshots of the Chinese pages show text
  fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# Node.js runs the browser tests; any install of it will do (the machine image may bring its own).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
