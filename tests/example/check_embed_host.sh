#!/usr/bin/env bash
# Runs an embedding snippet of README.md (examples/embed: EmbedHost.cpp, or
# EmbedHost.java through its script) against the loopback enterprise, as a
# deployment would: a resources directory (the library's own and
# examples/embed/resources), the enterprise's roots trusted, its resolver and
# hosts files bound over the system's inside a mount namespace of this
# script's own, and the user's domain, user name and password given.
#   check_embed_host.sh HOST LIBRARY LAUNCHER SOURCE_DIR CASE
# CASE: sign-in (prints "signed in", exits 0) or wrong-password (prints the
# error the user sees, exits 1).
set -u
host=$1
library=$2
launcher=$3
source_dir=$4
case_name=$5

fail() { echo "FAILED: $*"; [ -f "$dir/out.txt" ] && cat "$dir/out.txt"; exit 1; }

if [ "${ZARVIK_EMBED_INSIDE:-}" != 1 ]; then
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    export APPDIR=$dir/app
    resources=$APPDIR/resources
    mkdir -p "$resources"
    cp -r "$source_dir/resources/services" "$resources/"
    cp -r "$source_dir/examples/embed/resources/." "$resources/"
    # The installation (and resources) directory is this value cut at its last "/".
    export QUELTO_INSTALL_DIR=$resources/install ZARVIK_LOG_FILE=$APPDIR/zarvik.log
    # The launcher binds files only for a parent in a mount namespace of its
    # own: this script again, inside one (as root, else in a user namespace).
    own=(--mount --propagation private)
    [ "$(id -u)" = 0 ] || own=(--user --map-root-user "${own[@]}")
    unshare "${own[@]}" true 2> /dev/null || { echo "no mount namespace of our own here"; exit 77; }
    ZARVIK_EMBED_INSIDE=1 DIR=$dir unshare "${own[@]}" "$0" "$@"
    exit $?
fi

dir=$DIR
coproc LAUNCHER { exec "$launcher" --dir "$APPDIR/enterprise" --bind-system-files; }
launcher_pid=$LAUNCHER_PID
read -r -t 120 line <&"${LAUNCHER[0]}" || fail "the loopback enterprise did not start"
[ "${line#READY }" != "$line" ] || fail "the loopback enterprise: $line"
settings=${line#READY }
setting() { sed -n "s/^$1=//p" "$settings"; }
# The example's service library reads its account from here.
export ZARVIK_EXAMPLE_SETTINGS=$settings
# OpenSSL's default trust source, which the library's verifier uses.
SSL_CERT_FILE=$(setting ca_bundle)
export SSL_CERT_FILE
email=$(setting email)
password=$(setting password)
want_status=0
want_line="signed in"
if [ "$case_name" = wrong-password ]; then
    password=$password-wrong
    want_status=1
    want_line="Your user name or password is not correct."
elif [ "$case_name" != sign-in ]; then
    fail "unknown case $case_name"
fi
printf '%s\n' "$password" | timeout 240 "$host" "$library" "${email#*@}" "$(setting username)" > "$dir/out.txt" 2>&1
status=$?
# End of input: the launcher stops everything.
exec {LAUNCHER[1]}>&-
wait "$launcher_pid"
if pgrep -f -- "$APPDIR/enterprise" > /dev/null; then fail "processes of the enterprise still run"; fi
[ "$status" = "$want_status" ] || fail "exit status $status, expected $want_status"
grep -qxF -- "$want_line" "$dir/out.txt" || fail "no line: $want_line"
! grep -qF -- "$password" "$dir/out.txt" || fail "the password shows in the output"
# The Java host runs with -Xcheck:jni, which reports every misuse of JNI.
! grep -qE "WARNING|FATAL" "$dir/out.txt" || fail "a warning in the output"
echo "$case_name: ok"
