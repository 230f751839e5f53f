#!/usr/bin/env bash
# Installs everything the build, the tests and the local run need on a Debian 12 machine.
# Quick when everything is already there: it asks apt only for what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache mold
  libboost1.81-dev libgmp-dev nlohmann-json3-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libsecret-1-dev libbrotli-dev brotli
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # run: WebKitGTK records through GStreamer. "good" has the MP4 muxer and videoflip, "bad" the
  # transcoder the recorder is built on and the AAC and H.264 encoders (GStreamer 1.22 gives
  # WebKitGTK 2.50 no WebM recording); the "autovideoflip" it lacks is the program's own plugin.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # run: libav's AAC decoder for playing recordings back; without it the "bad" set's faad
  # decodes them, and now and then refuses a voice message ("Could not decode stream")
  gstreamer1.0-libav
  # run: the emoji of the picker, the reactions and the demo texts need a colour emoji font;
  # without one they show as empty boxes
  fonts-noto-color-emoji
  # run: WebKit's sandbox for the web processes (bubblewrap) and their filtered session bus
  bubblewrap xdg-dbus-proxy
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev clang-format-16
  libgcrypt20-dev libengine-gost-openssl openssl zlib1g-dev
  xvfb xauth openbox dbus dbus-x11 webkit2gtk-driver xdotool x11-utils gnome-keyring chromium python3 python3-gi
  # the clipboard scenario offers pictures and texts on the desktop's clipboard as programs do
  xclip
  # the GUI runs' crash reports: core files read in batch mode
  gdb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tool (Vite 8) needs Node.js 20.19 or later (22.12 or later on the 22 line);
# Debian 12's own nodejs package is 18.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: node and npm are needed for the page; install Node.js 20.19 or later" >&2
  exit 1
fi
if ! node -e '
  const [major, minor] = process.versions.node.split(".").map(Number);
  process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major > 22 ? 0 : 1);'; then
  echo "setup: the page needs Node.js 20.19 or later (22.12 or later on the 22 line); this is $(node --version)" >&2
  exit 1
fi

# The page's packages, reinstalled only when the lock file changed since the last install.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.korvenna-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
