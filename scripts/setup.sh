# Shared by scripts/run and scripts/test: installs what is missing from
# Debian's archive and builds the program. Source it; do not run it.

BRIMTONE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BRIMTONE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libsndfile1-dev libpulse-dev libasound2-dev alsa-utils
    pulseaudio pulseaudio-utils
    xvfb xauth xdotool x11-utils wmctrl imagemagick openbox sox
    desktop-file-utils appstream dbus-daemon dbus-bin libxcb1-dev man-db
    lintian devscripts at-spi2-core python3-pyatspi xdg-desktop-portal xdg-desktop-portal-gtk
    playerctl dbus-x11 python3-gi gir1.2-gtk-3.0 mutter xfwm4 kwin-x11 kwin-style-breeze
    qt6-gtk-platformtheme weston
)

brimtone_install_missing() {
    local missing=() package
    for package in "${BRIMTONE_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# brimtone_configure BUILD_DIR [CMAKE_ARGS...]
brimtone_configure() {
    local dir=$1
    shift
    cmake -S "$BRIMTONE_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

# brimtone_build BUILD_DIR [CMAKE_ARGS...]: the program and every test.
brimtone_build() {
    brimtone_configure "$@" && cmake --build "$1"
}
