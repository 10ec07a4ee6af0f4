#!/usr/bin/env bash
# Installs what Brivel's build and tests need on Debian 12, only what is missing,
# then configures and builds. Re-running on a complete machine takes seconds.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$here/build}"

packages=(
  cmake ninja-build g++ pkg-config lld bc
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6multimedia6 pulseaudio qt6-svg-dev qt6-image-formats-plugins qt6-translations-l10n libgl-dev libxkbcommon-dev
  xvfb xauth fonts-dejavu-core imagemagick adwaita-icon-theme gtk-update-icon-cache shared-mime-info
  libcurl4-openssl-dev libssh2-1-dev libplist-dev libplist-utils libsecret-1-dev libglib2.0-dev libssl-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  openssh-server openssh-client sshpass proftpd-basic openssl apache2 apache2-utils rclone lftp
  python3 python3-botocore awscli nodejs
  samba smbclient gvfs gvfs-fuse gvfs-backends gvfs-daemons libglib2.0-bin fuse3
  zip unzip libarchive-tools bzip2 xz-utils zstd git attr util-linux rsync
  fd-find ripgrep fzf
  clang-format
  rename dosfstools exfatprogs exfat-fuse ntfs-3g e2fsprogs mount sshfs acl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  # nodejs may come from another repository that already bundles npm: never ask apt for npm.
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The S3 test server checks Signature V4 in this fork only; it lives inside the project.
peers="$here/tests/peers"
if [ ! -f "$peers/node_modules/@20minutes/s3rver/package.json" ] && command -v npm >/dev/null; then
  mkdir -p "$peers"
  # npm's cache and logs stay inside the project too, out of the user's home.
  (cd "$peers" && npm_config_cache="$peers/.npm" npm install --no-audit --no-fund --silent @20minutes/s3rver@5) \
    || echo "warning: s3rver not installed" >&2
fi

# Warnings fail the build, as the build is free of them: CI keeps it so.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BRIVEL_BUILD_TYPE:-RelWithDebInfo}" \
  -DBRIVEL_WERROR="${BRIVEL_WERROR:-ON}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
