#!/usr/bin/env bash
# Installs every Debian package hoist needs to build, test, benchmark and run its demo.
# Idempotent: packages already present are left alone, and the package lists are refreshed
# only when something is missing.
set -euo pipefail

# One package a line, grouped by what needs it, so additions merge without conflicts.
packages=(
  # build
  cmake
  make
  g++
  pkg-config
  git
  qt6-base-dev
  libqt6opengl6-dev     # Qt6UiTools' CMake files need Qt6OpenGL's; qt6-base-dev only recommends it
  qt6-tools-dev
  qt6-tools-dev-tools
  libqt6uitools6
  libcurl4-openssl-dev
  libjsoncpp-dev
  libplist-dev
  uuid-dev
  libssl-dev
  zlib1g-dev
  libarchive-dev        # ZIP archives: the installer, the carousel and hoist-publish
  # tests
  libgtest-dev
  libgmock-dev
  libcpp-httplib-dev
  openssl               # the URL loader's tests make their TLS certificates with it
  clang-format          # the format check
  # fuzzing and sanitizer runtimes
  clang
  libclang-rt-14-dev
  # tests: an independent ZIP writer and reader to compare the project's own against
  unzip
  zip
  desktop-file-utils    # desktop-file-validate: the product's desktop entries are checked with it
  # tools the installer runs
  tar                   # hoist-publish: the branded installer as .tar.xz
  makeself              # hoist-publish: the branded installer as one self-extracting .run file
  xz-utils
  attr                  # getfattr/setfattr: the quarantine attribute
  policykit-1           # pkexec: installing where the user cannot write
  util-linux            # setpriv: the tests' unprivileged runs; unshare: the telemetry tests' stalled resolver
  iproute2              # ip: the loopback of the telemetry tests' network namespace
  xdg-utils             # xdg-open: links, and the download folder
  ca-certificates       # the real telemetry endpoint over HTTPS
  # the accessibility test: the window read over the AT-SPI bus on an X server of its own
  at-spi2-core          # at-spi-bus-launcher and the registry
  python3-pyatspi       # the test's screen-reader side
  dbus                  # dbus-daemon: the test's session bus
  # peers of the demo, the end-to-end tests and the benchmarks
  nginx
  lighttpd              # the download engine's tests: a server that names ETag and date
  squid                 # the download engine's tests: http and https through a proxy
  curl
  wget
  aria2
  libbenchmark-dev
  time
  python3
  # the release package and its check in a fresh root
  patchelf              # run paths of the bundle's executables and libraries
  qt6-wayland           # the Wayland platform plugins the package carries
  xz-utils              # the package archive
  debootstrap           # the fresh Debian root
  xvfb                  # the X server the packaged installer and the accessibility test use
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "bootstrap: all ${#packages[@]} packages present"
  exit 0
fi

echo "bootstrap: missing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=""
  if command -v sudo >/dev/null 2>&1; then sudo_cmd="sudo"; fi
  if [ -z "$sudo_cmd" ]; then
    echo "bootstrap: not root and no sudo; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if ! sudo -n true 2>/dev/null; then
    echo "bootstrap: installing needs root; run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  sudo_cmd=""
fi

export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "bootstrap: installed ${#missing[@]} packages"
