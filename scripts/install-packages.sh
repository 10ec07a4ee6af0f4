#!/usr/bin/env bash
# usage: scripts/install-packages.sh LIST-OR-PACKAGE...
# Installs on Debian 12 the packages of the given lists (files with a "/" in their path, one
# package a line, "#" starting a comment) and the packages named, those that are missing
# only. It asks for root (through sudo when not root) only when something is missing, and
# no service of what it installs starts or stays enabled (service-guard.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

arguments=()
packages=()
for argument in "$@"; do
  if [[ $argument == */* ]]; then
    list="$(cd "$(dirname "$argument")" && pwd)/$(basename "$argument")"
    arguments+=("$list")
    while IFS= read -r line || [ -n "$line" ]; do
      line=${line%%#*}
      for package in $line; do
        packages+=("$package")
      done
    done <"$list"
  else
    arguments+=("$argument")
    packages+=("$argument")
  fi
done

missing_packages() {
  local package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || echo "$package"
  done
}

mapfile -t missing < <(missing_packages)
((${#missing[@]})) || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Installing as root (sudo): ${missing[*]}"
  exec sudo -- "$here/install-packages.sh" "${arguments[@]}"
fi

# shellcheck source=service-guard.sh
. "$here/service-guard.sh"

install() {
  export DEBIAN_FRONTEND=noninteractive
  # Another run may have installed some meanwhile (the guard holds the lock from here).
  mapfile -t missing < <(missing_packages)
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}
service_guard_run install
