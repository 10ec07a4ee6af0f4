# shellcheck shell=bash
# Sourced by install-packages.sh (and by the suite's test of it). Debian starts and enables
# the system services of a package as it installs it: an SSH, web, SMB or FTP server listening
# on every interface. The test peers among our packages must do neither; the suite starts
# its own instances on 127.0.0.1.
#
# service_guard_run PACKAGE... -- COMMAND...
#   Runs COMMAND (an installation; PACKAGEs are the servers our lists mark) under a
#   policy-rc.d of ours that refuses every start (dpkg's maintainer scripts ask it through
#   invoke-rc.d and deb-systemd-invoke), then puts back the policy-rc.d that was there
#   before, and disables the system units and init scripts of those PACKAGEs (as their
#   files list them) that got enabled meanwhile; on a machine running systemd, it also
#   stops them. Nothing else is touched: what was enabled before, a unit someone else
#   enables meanwhile, the units of other packages (udev, udisks2, pulseaudio's autospawn
#   script), and every user's desktop units (sockets of the keyring or the sound server)
#   stay as they are. Returns COMMAND's status (130, 143 or 129 when interrupted by SIGINT, SIGTERM or
#   SIGHUP, which wait until COMMAND has ended and the machine is put back).
#
#   Before anything changes, a journal of what is about to change (where the
#   administrator's policy-rc.d waits, how ours is known, the packages, what was enabled)
#   is written durably: whatever ends the run (kill -9, a power cut), the next run finishes
#   the work from it first.
#
# service_guard_recover
#   Does that alone: when a journal is left, puts the administrator's policy-rc.d back and
#   disables what that run's packages enabled. Also removes a policy-rc.d of ours that an
#   earlier version of this file left without a journal.
#
# service_guard_pending
#   True when service_guard_recover has something to do.
#
# BRIVEL_SYSTEM_ROOT (empty: the machine) names a folder that stands for "/", for tests;
# BRIVEL_GUARD_SEAM names a program run with the name of each step where another process
# could act, so that tests can act there.

guard_root=${BRIVEL_SYSTEM_ROOT:-}
guard_policy="$guard_root/usr/sbin/policy-rc.d"
guard_dir=${guard_policy%/*}
guard_state="$guard_root/var/lib/brivel-setup"
guard_journal="$guard_state/install-journal"
guard_lock_path="$guard_root/run/lock/brivel-install-packages.lock"
guard_marker="# Written by Brivel's scripts/install-packages.sh while it installs packages."

# What the journal holds, for the run in progress or the one being finished.
guard_token=""         # a line only our policy-rc.d of this run holds
guard_ours=""          # where ours was written before it was put in place
guard_saved=""         # where the administrator's waits meanwhile
guard_saved_inode=""   # and its inode there, which a reboot keeps
guard_packages=()      # the packages the run installs
guard_before=""        # what was enabled before, as guard_enabled prints it
guard_interrupted=0
guard_active=0

guard_warn() {
  echo "install-packages: $*" >&2 || true
}

guard_seam() {
  [ -z "${BRIVEL_GUARD_SEAM:-}" ] || "$BRIVEL_GUARD_SEAM" "$1" || true
}

guard_inode() {
  stat -c '%i' -- "$1" 2>/dev/null || true
}

# Ours, by its content: a regular file (not a link) with our marker and, when a token is
# given, that run's token.
guard_is_ours() {
  local file=$1 token=${2:-}
  [ -f "$file" ] && [ ! -L "$file" ] && grep -qxF -- "$guard_marker" "$file" 2>/dev/null \
    && { [ -z "$token" ] || grep -qxF -- "# Run $token" "$file" 2>/dev/null; }
}

# Writes a file whole under a temporary name beside it, on disk, then renames it in place.
guard_write_durably() {
  local target=$1 temporary
  temporary=$(mktemp -- "${target%/*}/.${target##*/}.XXXXXX") || return 1
  if ! cat >"$temporary" || ! sync -- "$temporary" || ! mv -f -T -- "$temporary" "$target"; then
    rm -f -- "$temporary"
    return 1
  fi
  sync -- "${target%/*}" 2>/dev/null || true
}

guard_journal_write() {
  local package
  mkdir -p -- "$guard_state" && chmod 755 -- "$guard_state" || return 1
  {
    echo "token $guard_token"
    echo "ours $guard_ours"
    echo "saved $guard_saved"
    echo "saved-inode $guard_saved_inode"
    for package in "${guard_packages[@]}"; do
      echo "package $package"
    done
    [ -z "$guard_before" ] || printf '%s\n' "$guard_before" | sed 's/^/before /'
  } | guard_write_durably "$guard_journal"
}

guard_journal_read() {
  local key value
  guard_token="" guard_ours="" guard_saved="" guard_saved_inode="" guard_packages=() guard_before=""
  while read -r key value; do
    case $key in
      token) guard_token=$value ;;
      ours) guard_ours=$value ;;
      saved) guard_saved=$value ;;
      saved-inode) guard_saved_inode=$value ;;
      package) guard_packages+=("$value") ;;
      before) guard_before+="${guard_before:+$'\n'}$value" ;;
    esac
  done <"$guard_journal"
  # Names of our own making only, in the policy's folder.
  [[ $guard_ours == .policy-rc.d.brivel-* && $guard_ours != */* ]] || guard_ours=""
  [[ $guard_saved == .policy-rc.d.brivel-saved-* && $guard_saved != */* ]] || guard_saved=""
}

guard_journal_remove() {
  rm -f -- "$guard_journal" && sync -- "$guard_state" 2>/dev/null || true
}

# What enables a system service now, one "system UNIT" or "sysv SCRIPT" a line. Every
# user's units are left out: they are the desktop's, never ours to change.
guard_enabled() {
  local link name
  (
    shopt -s nullglob
    for link in "$guard_root"/etc/systemd/system/*.wants/* "$guard_root"/etc/systemd/system/*.requires/*; do
      [ -L "$link" ] && echo "system ${link##*/}"
    done
    for link in "$guard_root"/etc/rc[S2345].d/S[0-9][0-9]*; do
      name=${link##*/}
      [ -L "$link" ] && echo "sysv ${name:3}"
    done
  ) | LC_ALL=C sort -u
}

# The system units and init scripts that the given packages' files hold, one "system UNIT"
# or "sysv SCRIPT" a line (a template "name@.service" stands for its instances).
guard_package_units() {
  local package path
  for package in "$@"; do
    dpkg-query --admindir="$guard_root/var/lib/dpkg" -L "$package" 2>/dev/null || true
  done | while IFS= read -r path; do
    case $path in
      /lib/systemd/system/*.* | /usr/lib/systemd/system/*.* | /etc/systemd/system/*.*)
        [[ ${path%/*} == */system ]] && echo "system ${path##*/}"
        ;;
      /etc/init.d/?*)
        [[ ${path%/*} == /etc/init.d ]] && echo "sysv ${path##*/}"
        ;;
    esac
  done | LC_ALL=C sort -u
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
  esac
}

# What the packages of the journal enabled since it was written, one "KIND NAME" a line.
guard_enabled_by_us() {
  local units kind name unit
  units=$(guard_package_units "${guard_packages[@]}")
  [ -n "$units" ] || return 0
  LC_ALL=C comm -13 <(printf '%s\n' "$guard_before") <(guard_enabled) | while read -r kind name; do
    [ -n "$kind" ] || continue
    while read -r unit; do
      # "system a@.service" owns the instances "a@x.service".
      if [ "$kind ${name}" = "$unit" ] || [[ $unit == "$kind "*@.* && "$kind $name" == "${unit%%@*}@"*".${unit##*.}" ]]; then
        echo "$kind $name"
        break
      fi
    done <<<"$units"
  done
}

guard_disable_ours() {
  local kind name disabled=() left=()
  while read -r kind name; do
    [ -n "$kind" ] || continue
    guard_disable "$kind" "$name"
    disabled+=("$name")
  done < <(guard_enabled_by_us)
  ((${#disabled[@]})) || return 0
  echo "Installed without starting or enabling their services: ${disabled[*]}" || true
  while read -r kind name; do
    [ -n "$kind" ] && left+=("$name")
  done < <(guard_enabled_by_us)
  if ((${#left[@]})); then
    guard_warn "still enabled, could not be disabled: ${left[*]}"
    return 1
  fi
}

# Puts ours in place; what was there waits under a hidden name beside it. The journal
# names both before either moves. Ours is written whole under a temporary name first, then
# linked in place only if the name is still free.
guard_policy_on() {
  local ours
  mkdir -p -- "$guard_dir" || return 1
  guard_token=$(cat /proc/sys/kernel/random/uuid 2>/dev/null || date +%s%N)
  guard_saved="" guard_saved_inode=""
  if [ -e "$guard_policy" ] || [ -L "$guard_policy" ]; then
    guard_saved_inode=$(guard_inode "$guard_policy")
    guard_saved=$(mktemp -- "$guard_dir/.policy-rc.d.brivel-saved-XXXXXX") || return 1
    guard_saved=${guard_saved##*/}
  fi
  if ! ours=$(mktemp -- "$guard_dir/.policy-rc.d.brivel-XXXXXX"); then
    [ -z "$guard_saved" ] || rm -f -- "$guard_dir/$guard_saved"
    return 1
  fi
  guard_ours=${ours##*/}
  if ! printf '#!/bin/sh\n%s\n# Run %s\n# No service starts until it ends; it puts back what was here.\nexit 101\n' \
    "$guard_marker" "$guard_token" >"$ours" || ! chmod 755 -- "$ours" || ! sync -- "$ours" || ! guard_journal_write; then
    rm -f -- "$ours" ${guard_saved:+"$guard_dir/$guard_saved"}
    guard_warn "could not note what it changes in $guard_state: no package is installed"
    return 1
  fi
  guard_active=1
  if [ -n "$guard_saved" ] && ! mv -f -T -- "$guard_policy" "$guard_dir/$guard_saved"; then
    guard_policy_off
    return 1
  fi
  guard_seam saved
  if ! ln -T -- "$ours" "$guard_policy" 2>/dev/null; then
    guard_warn "$guard_policy could not be put in place: no package is installed"
    guard_policy_off
    return 1
  fi
  rm -f -- "$ours"
  sync -- "$guard_dir" 2>/dev/null || true
  guard_seam installed
}

# Takes ours away and puts back what was there, as the journal names them. Ours is known
# by its content, moved under a private name and checked again there: what is removed is
# what was checked. Anything else found is left where it can be seen, and named.
guard_policy_off() {
  local aside
  if [ -n "$guard_token" ]; then
    guard_seam restoring
    if guard_is_ours "$guard_policy" "$guard_token"; then
      aside=$(mktemp -- "$guard_dir/.policy-rc.d.brivel-XXXXXX")
      if mv -f -T -- "$guard_policy" "$aside" 2>/dev/null && ! guard_is_ours "$aside" "$guard_token"; then
        if ln -T -- "$aside" "$guard_policy" 2>/dev/null; then
          rm -f -- "$aside"
          guard_warn "$guard_policy was replaced while packages installed: the new one is left as it is"
        else
          guard_warn "$guard_policy was replaced while packages installed, and again since: the first replacement waits at $aside"
        fi
      else
        rm -f -- "$aside"
      fi
    elif { [ -e "$guard_policy" ] || [ -L "$guard_policy" ]; } \
      && { [ -z "$guard_saved" ] || [ "$(guard_inode "$guard_policy")" != "$guard_saved_inode" ]; }; then
      guard_warn "$guard_policy was replaced while packages installed: the new one is left as it is"
    fi
    if [ -n "$guard_ours" ] && guard_is_ours "$guard_dir/$guard_ours" "$guard_token"; then
      rm -f -- "$guard_dir/$guard_ours" # written, never put in place
    fi
  fi
  if [ -n "$guard_saved" ]; then
    guard_seam putting-back
    local saved="$guard_dir/$guard_saved"
    if [ -e "$saved" ] || [ -L "$saved" ]; then
      if [ "$(guard_inode "$saved")" = "$guard_saved_inode" ]; then
        if [ "$(guard_inode "$guard_policy")" = "$guard_saved_inode" ]; then
          rm -f -- "$saved" # a second name of the administrator's own, which is in place
        elif ln -T -- "$saved" "$guard_policy" 2>/dev/null; then
          rm -f -- "$saved"
        else
          guard_warn "the earlier $guard_policy waits at $saved: its name is taken"
        fi
      elif [ -f "$saved" ] && [ ! -L "$saved" ] && [ ! -s "$saved" ]; then
        rm -f -- "$saved" # the empty name made for it: the run ended before it moved
      else
        guard_warn "$saved is not what this run put there: it is left as it is"
      fi
    fi
  fi
  sync -- "$guard_dir" 2>/dev/null || true
  guard_token="" guard_ours="" guard_saved="" guard_saved_inode=""
}

# Puts the machine back as the journal says, disabling what its packages enabled, and
# forgets the journal. Returns non-zero when a unit could not be disabled.
guard_finish() {
  local status=0
  ((guard_active)) || return 0
  guard_active=0
  guard_policy_off
  guard_seam disabling
  guard_disable_ours || status=1
  guard_journal_remove
  return "$status"
}

# A policy-rc.d of ours that an earlier version of this file left when it was cut off,
# without a journal: it goes, and the administrator's comes back when it is the only one
# waiting.
guard_recover_unjournaled() {
  local file aside waiting=()
  guard_is_ours "$guard_policy" || return 0
  guard_warn "$guard_policy was left by an interrupted run: it is removed"
  aside=$(mktemp -- "$guard_dir/.policy-rc.d.brivel-XXXXXX") || return 1
  if mv -f -T -- "$guard_policy" "$aside" && guard_is_ours "$aside"; then
    rm -f -- "$aside"
  else
    ln -T -- "$aside" "$guard_policy" 2>/dev/null && rm -f -- "$aside"
    return 0
  fi
  for file in "$guard_dir"/.policy-rc.d.brivel-saved-*; do
    [ -e "$file" ] || continue
    if guard_is_ours "$file"; then
      rm -f -- "$file"
    else
      waiting+=("$file")
    fi
  done
  if ((${#waiting[@]} == 1)); then
    ln -T -- "${waiting[0]}" "$guard_policy" 2>/dev/null && rm -f -- "${waiting[0]}"
  elif ((${#waiting[@]} > 1)); then
    guard_warn "earlier policies wait at ${waiting[*]}: put back the right one by hand"
  fi
}

guard_lock() {
  mkdir -p -- "${guard_lock_path%/*}"
  # Held from before ours is visible until what was there is back: two runs never meet.
  exec {guard_lock_fd}>>"$guard_lock_path"
  if ! flock -w 3600 "$guard_lock_fd"; then
    guard_warn "another installation holds $guard_lock_path"
    exec {guard_lock_fd}>&-
    return 1
  fi
}

guard_unlock() {
  exec {guard_lock_fd}>&-
}

# Holding the lock: finishes the work of a run that was cut off.
guard_recover_locked() {
  if [ -f "$guard_journal" ]; then
    guard_warn "an earlier installation was cut off: putting the machine back as it was"
    guard_journal_read
    guard_active=1
    guard_finish || return 1
  fi
  guard_recover_unjournaled
}

service_guard_pending() {
  [ -f "$guard_journal" ] || guard_is_ours "$guard_policy"
}

service_guard_recover() {
  local status=0
  guard_lock || return 1
  guard_recover_locked || status=1
  guard_unlock
  return "$status"
}

service_guard_run() {
  # Names of the guard's own: the command runs inside this function and sees its locals.
  local guard_status=0 guard_servers=()
  while (($#)) && [ "$1" != -- ]; do
    guard_servers+=("$1")
    shift
  done
  [ "${1:-}" = -- ] && shift
  guard_lock || return 1
  guard_recover_locked || guard_status=1
  guard_packages=("${guard_servers[@]}")
  guard_before=$(guard_enabled)
  guard_interrupted=0
  # A signal waits until the command has ended and the machine is put back; the command
  # gets its own (a terminal's Ctrl+C or hang-up reaches the whole process group).
  trap 'guard_interrupted=130' INT
  trap 'guard_interrupted=143' TERM
  trap 'guard_interrupted=129' HUP
  trap '' PIPE
  trap 'guard_finish' EXIT
  if guard_policy_on; then
    "$@" || guard_status=$?
    guard_finish || { [ "$guard_status" -ne 0 ] || guard_status=1; }
  else
    guard_status=1
  fi
  trap - INT TERM HUP PIPE EXIT
  guard_unlock
  ((guard_interrupted == 0)) || guard_status=$guard_interrupted
  return "$guard_status"
}
