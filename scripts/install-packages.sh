#!/usr/bin/env bash
# usage: scripts/install-packages.sh LIST-OR-PACKAGE...
# Installs on Debian 12 the packages of the given lists (files with a "/" in their path, one
# package a line, "#" starting a comment, "server:" before a package whose system services
# are network servers) and the packages named, those that are missing only. It asks for root (through sudo when not root) only when something is missing (or an
# earlier run was cut off and left the machine to put back), and no service of what it
# installs starts, nor stays enabled (service-guard.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# dpkg, cmake and the tools refuse to run or find nothing without a PATH, which an empty
# environment (env -i) lacks.
export PATH="${PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}"

arguments=()
packages=()
servers=() # the packages of a "server:" line: their system services are network servers
for argument in "$@"; do
  if [[ $argument == */* ]]; then
    list="$(cd "$(dirname "$argument")" && pwd)/$(basename "$argument")"
    arguments+=("$list")
    while IFS= read -r line || [ -n "$line" ]; do
      read -ra words <<<"${line%%#*}"
      if [ "${words[0]:-}" = server: ]; then
        words=("${words[@]:1}")
        servers+=("${words[@]}")
      fi
      packages+=("${words[@]}")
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
# shellcheck source=service-guard.sh
. "$here/service-guard.sh"
# An earlier installation that was cut off (kill -9, a power cut) left the machine for the
# next run to put back, even when nothing is missing now.
if ! ((${#missing[@]})) && ! service_guard_pending; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  if ((${#missing[@]})); then
    echo "Installing as root (sudo): ${missing[*]}"
  else
    echo "Finishing an earlier installation that was cut off, as root (sudo)"
  fi
  exec sudo -- "$here/install-packages.sh" "${arguments[@]}"
fi
if ! ((${#missing[@]})); then
  service_guard_recover
  exit
fi

install() {
  export DEBIAN_FRONTEND=noninteractive
  # Another run may have installed some meanwhile (the guard holds the lock from here).
  mapfile -t missing < <(missing_packages)
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update || return
  # An installation that was cut off left packages unpacked but not configured: apt would
  # refuse to go on. They are configured here, where no service starts either.
  dpkg --configure -a || return
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}
# What the guard disables again are the system services of the servers this run installs,
# not those of other packages, nor of the packages they pull in.
new_servers=()
for package in "${servers[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && new_servers+=("$package")
done
status=0
service_guard_run "${new_servers[@]}" -- install || status=$?
exit "$status"
