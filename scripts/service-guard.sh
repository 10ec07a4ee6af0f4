# Sourced by install-packages.sh (and by the suite's test of it). Debian starts and enables
# the system services of a package as it installs it: an SSH, web, SMB or FTP server listening
# on every interface. The test peers among our packages must do neither; the suite starts
# its own instances on 127.0.0.1.
#
# service_guard_run COMMAND...
#   Runs COMMAND (apt-get install) under a policy-rc.d of ours that refuses every start
#   (dpkg's maintainer scripts ask it through invoke-rc.d and deb-systemd-invoke), then puts
#   back the policy-rc.d that was there before, and disables every unit and init script that
#   got enabled meanwhile (on a machine running systemd, it also stops them). What was enabled
#   before stays as it was. Returns COMMAND's status.
#
# BRIVEL_SYSTEM_ROOT (empty: the machine) names a folder that stands for "/", for tests;
# BRIVEL_GUARD_SEAM names a program run with the name of each step where another process
# could act, so that tests can act there.

guard_root=${BRIVEL_SYSTEM_ROOT:-}
guard_policy="$guard_root/usr/sbin/policy-rc.d"
guard_marker="# Written by Brivel's scripts/install-packages.sh while it installs packages."
guard_ours_id=""
guard_saved=""
guard_saved_id=""

guard_warn() {
  echo "install-packages: $*" >&2
}

guard_seam() {
  [ -z "${BRIVEL_GUARD_SEAM:-}" ] || "$BRIVEL_GUARD_SEAM" "$1"
}

# Device and inode: which file a name holds.
guard_identity() {
  stat -c '%d:%i' -- "$1" 2>/dev/null || true
}

# What enables a service now, one "system UNIT", "user UNIT" or "sysv SCRIPT" a line.
guard_enabled() {
  local link name
  (
    shopt -s nullglob
    for link in "$guard_root"/etc/systemd/system/*.wants/* "$guard_root"/etc/systemd/system/*.requires/*; do
      [ -L "$link" ] && echo "system ${link##*/}"
    done
    for link in "$guard_root"/etc/systemd/user/*.wants/* "$guard_root"/etc/systemd/user/*.requires/*; do
      [ -L "$link" ] && echo "user ${link##*/}"
    done
    for link in "$guard_root"/etc/rc[S2345].d/S[0-9][0-9]*; do
      name=${link##*/}
      [ -L "$link" ] && echo "sysv ${name:3}"
    done
  ) | LC_ALL=C sort -u
}

guard_systemd_running() {
  [ -z "$guard_root" ] && [ -d /run/systemd/system ]
}

guard_disable() {
  local kind=$1 name=$2
  case $kind in
    sysv)
      DPKG_ROOT=$guard_root update-rc.d "$name" disable >/dev/null 2>&1 || true
      ;;
    system)
      if guard_systemd_running; then
        systemctl --quiet disable --now "$name" || true
      elif command -v systemctl >/dev/null; then
        systemctl --quiet --root="${guard_root:-/}" disable "$name" || true
      else
        DPKG_ROOT=$guard_root deb-systemd-helper disable "$name" >/dev/null || true
      fi
      ;;
    user)
      if command -v systemctl >/dev/null; then
        systemctl --quiet --root="${guard_root:-/}" --global disable "$name" || true
      else
        DPKG_ROOT=$guard_root deb-systemd-helper --user disable "$name" >/dev/null || true
      fi
      ;;
  esac
}

# Puts ours in place; what was there waits under a hidden name beside it. Written whole
# under a temporary name first, then linked in place only if the name is still free.
guard_policy_on() {
  local dir=${guard_policy%/*} temporary
  mkdir -p -- "$dir" || return 1
  if [ -e "$guard_policy" ] || [ -L "$guard_policy" ]; then
    if grep -qxF -- "$guard_marker" "$guard_policy" 2>/dev/null; then
      guard_warn "$guard_policy was left by an interrupted run: it is kept as it is (remove it by hand)"
    fi
    guard_saved=$(mktemp -- "$dir/.policy-rc.d.brivel-saved-XXXXXX") || return 1
    if ! mv -f -T -- "$guard_policy" "$guard_saved"; then
      rm -f -- "$guard_saved"
      guard_saved=""
      return 1
    fi
    guard_saved_id=$(guard_identity "$guard_saved")
  fi
  if ! temporary=$(mktemp -- "$dir/.policy-rc.d.brivel-XXXXXX"); then
    guard_policy_off
    return 1
  fi
  if ! printf '#!/bin/sh\n%s\n# No service starts until it ends; it puts back what was here.\nexit 101\n' "$guard_marker" >"$temporary" \
    || ! chmod 755 -- "$temporary" || ! ln -T -- "$temporary" "$guard_policy" 2>/dev/null; then
    rm -f -- "$temporary"
    guard_warn "$guard_policy could not be put in place: no package is installed"
    guard_policy_off
    return 1
  fi
  guard_ours_id=$(guard_identity "$temporary")
  rm -f -- "$temporary"
  guard_seam installed
}

# Takes ours away and puts back what was there. Ours is first moved under a private name and
# only then recognised by its identity: what is removed is what was checked. Anything else
# found is left where it can be seen, and named.
guard_policy_off() {
  local dir=${guard_policy%/*} aside
  if [ -n "$guard_ours_id" ]; then
    guard_seam restoring
    aside=$(mktemp -- "$dir/.policy-rc.d.brivel-XXXXXX")
    local aside_id
    aside_id=$(guard_identity "$aside")
    if mv -f -T -- "$guard_policy" "$aside" 2>/dev/null; then
      if [ "$(guard_identity "$aside")" = "$guard_ours_id" ]; then
        rm -f -- "$aside"
      elif ln -T -- "$aside" "$guard_policy" 2>/dev/null; then
        rm -f -- "$aside"
        guard_warn "$guard_policy was replaced while packages installed: the new one is left as it is"
      else
        guard_warn "$guard_policy was replaced while packages installed, and again since: the first replacement waits at $aside"
      fi
    elif [ "$(guard_identity "$aside")" = "$aside_id" ]; then
      rm -f -- "$aside" # nothing to take away: the empty name made above goes
    fi
    guard_ours_id=""
  fi
  if [ -n "$guard_saved" ]; then
    guard_seam putting-back
    if [ "$(guard_identity "$guard_saved")" = "$guard_saved_id" ] && ln -T -- "$guard_saved" "$guard_policy" 2>/dev/null; then
      rm -f -- "$guard_saved"
    else
      guard_warn "the earlier $guard_policy waits at $guard_saved: its name is taken"
    fi
    guard_saved=""
  fi
}

service_guard_run() {
  local lock status=0 before after
  mkdir -p -- "$guard_root/run/lock"
  # Held from before ours is visible until what was there is back: two runs never meet.
  exec {lock}>>"$guard_root/run/lock/brivel-install-packages.lock"
  if ! flock -w 3600 "$lock"; then
    guard_warn "another installation holds $guard_root/run/lock/brivel-install-packages.lock"
    return 1
  fi
  before=$(guard_enabled)
  trap 'guard_policy_off' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if guard_policy_on; then
    "$@" || status=$?
    guard_policy_off
  else
    status=1
  fi
  trap - EXIT INT TERM
  after=$(guard_enabled)
  local kind name disabled=() left=()
  while read -r kind name; do
    [ -n "$kind" ] || continue
    guard_disable "$kind" "$name"
    disabled+=("$name")
  done < <(LC_ALL=C comm -13 <(echo "$before") <(echo "$after"))
  if ((${#disabled[@]})); then
    echo "Installed without starting or enabling their services: ${disabled[*]}"
    after=$(guard_enabled)
    while read -r kind name; do
      [ -n "$kind" ] && left+=("$name")
    done < <(LC_ALL=C comm -13 <(echo "$before") <(echo "$after"))
    if ((${#left[@]})); then
      guard_warn "still enabled, could not be disabled: ${left[*]}"
      [ "$status" -ne 0 ] || status=1
    fi
  fi
  exec {lock}>&-
  return "$status"
}
