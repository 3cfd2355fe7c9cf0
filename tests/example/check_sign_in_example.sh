#!/usr/bin/env bash
# Runs the sign-in example (the README's first command without the build)
# against the loopback enterprise and checks its output and exit status.
#   check_sign_in_example.sh HOST LAUNCHER CASE
# CASE: sign-ins (the three sign-ins), debug-log-masks-user-names (the same
# at debug level, the user name only masked in the log), damaged-keys (a
# second start after two keys were cut short), unreadable-caches
# (directories in place of two cache files), one of the four bad-input flags,
# bad-argument, or the launcher's own rules: launcher-refuses-system-files,
# launcher-stops-with-its-input. The java-* cases run the Java host
# (examples/java, HOST is its zarvik_java_host script, -Xcheck:jni):
# java-sign-in, java-untrusted-certificate, java-as-plain-user,
# java-bad-argument.
set -u
host=$1
launcher=$2
case_name=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export APPDIR=$dir/app
mkdir -p "$APPDIR"
unset QUELTO_INSTALL_DIR ZARVIK_LOG_FILE

fail() { echo "FAILED: $*"; [ -f "$dir/out.txt" ] && cat "$dir/out.txt"; exit 1; }
expect() { grep -qF -- "$1" "$dir/out.txt" || fail "no line with: $1"; }
refuse() { ! grep -qF -- "$1" "$dir/out.txt" || fail "a line with: $1"; }
# The C++ host's sign-in example is one mode of zarvik_host; the Java host
# does only that.
host_args=(--sign-in)
case "$case_name" in java-*) host_args=() ;; esac

# The password shows only as a length, except in the accounts file's lines
# (test data of this run, twice: the password and the edge account).
password_only_in_accounts() {
    local password
    password=$(sed -n 's/^password=//p' "$APPDIR/enterprise/enterprise.conf")
    [ -n "$password" ] || fail "no password in the settings"
    [ "$(grep -cF -- "$password" "$dir/out.txt")" = 2 ] || fail "the password shows outside the accounts lines"
    ! grep -qF -- "$password" "$APPDIR/zarvik.log" || fail "the password is in the library log"
}

# The enterprise's start: the ready line tells how long it took, and the
# servers' keys are EC P-256 (made in milliseconds where RSA took seconds).
enterprise_started() {
    grep -qE '^\[ *[0-9]+\.[0-9]{3} s\] loopback enterprise: ready \([0-9]+\.[0-9]{3} s\)$' "$dir/out.txt" ||
        fail "no ready line with the time the enterprise's start took"
    openssl x509 -in "$APPDIR/enterprise/ca/loc.enterprise.lan.pem" -noout -text | grep -qF "ASN1 OID: prime256v1" ||
        fail "the locator's certificate holds no EC P-256 key"
}

# Runs the example; its exit status must be $1.
run() {
    local want=$1; shift
    timeout 280 "$host" ${host_args[@]+"${host_args[@]}"} --launcher "$launcher" "$@" > "$dir/out.txt" 2>&1
    local got=$?
    [ "$got" = "$want" ] || fail "exit status $got, expected $want"
    # Nothing of the enterprise outlives the example.
    sleep 0.5
    if pgrep -f -- "$APPDIR/enterprise" > /dev/null; then fail "processes of the enterprise still run"; fi
    refuse "half-written files below APPDIR"
    expect "disk: nothing half-written below APPDIR"
}

case "$case_name" in
sign-ins)
    # The password sign-in, the single sign-on one at the home node's login
    # page, and, after the move outside, the single sign-on one through the
    # edge gateway: all three signed in.
    run 0
    enterprise_started
    expect "accounts the enterprise accepts"
    grep -qE '^ +single sign-on	jo@enterprise.lan	jo	-$' "$dir/out.txt" || fail "no single sign-on account line"
    expect "password sign-in: signed in after"
    expect "life cycle: DISCOVERING"
    expect "life cycle: SIGNEDIN (login authenticator 1000)"
    expect 'VoicemailPrimaryServer = "vm.enterprise.lan" (from Kelvo90ConfigStore)'
    expect 'presenceServerUrl = "https://localhost:'
    expect "sign-out: sign-in required"
    expect "single sign-on sign-in: e-mail address jo@enterprise.lan given (domain enterprise.lan), user jo without a password"
    expect "single sign-on sign-in: signed in after"
    grep -qE '^single sign-on +jo@enterprise.lan +signed in ' "$dir/out.txt" || fail "no single sign-on row"
    expect "moved outside: the enterprise's DNS now answers only the edge gateway's record"
    # The enterprise demands authentication at every start, so the sign-in
    # outside is a whole discovery, through the gateway, not a fast login
    # from the cache.
    expect 'STARTUP_AUTHENTICATION_REQUIRED = "TRUE" (from TftpConfigStore)'
    expect "life cycle: SIGNINGIN (login authenticator 1001)"
    expect "edge gateway sign-in: signed in after"
    grep -qE 'edge gateway: edge-requests [1-9][0-9]* \(requests the gateway answered\)' "$dir/out.txt" ||
        fail "the edge sign-in did not reach the gateway"
    refuse "gateway not asked"
    grep -qE '^edge gateway +jo@enterprise.lan +signed in ' "$dir/out.txt" || fail "no edge row"
    password_only_in_accounts
    # libcurl came with the first request, once, with its wiping hooks.
    [ "$(grep -c "LibCurl Memory Manager is Initialised OK!" "$APPDIR/zarvik.log")" = 1 ] ||
        fail "libcurl was not set up exactly once"
    # The browser went to the gateway's login page, and the token it brought
    # back (from the gateway's record of the requests) shows nowhere.
    token=$(python3 - "$APPDIR"/enterprise/edge/*-received.txt <<'PY'
import sys
for name in sys.argv[1:]:
    for line in open(name):
        method, target, head = line.split("\t")[:3]
        target = bytes.fromhex(target).decode()
        for header in bytes.fromhex(head).decode().split("\r\n"):
            if target.endswith("/ssosp/user/whoami") and header.startswith("Authorization: Bearer "):
                print(header[len("Authorization: Bearer "):])
                sys.exit(0)
PY
)
    [ -n "$token" ] || fail "the gateway's who-am-I saw no token"
    grep -q '/authorize?response_type=token' <(python3 -c '
import sys
for name in sys.argv[1:]:
    for line in open(name):
        print(bytes.fromhex(line.split("\t")[1]).decode())' "$APPDIR"/enterprise/edge/*-received.txt) ||
        fail "the browser did not go to the gateway's login page"
    ! grep -qF -- "$token" "$dir/out.txt" || fail "the access token shows in the output"
    ! grep -qF -- "$token" "$APPDIR/zarvik.log" || fail "the access token is in the library log"
    ;;
debug-log-masks-user-names)
    # The three sign-ins with the library logging at debug level: the user
    # name shows in the library log only masked, in configuration values,
    # the cache dumps, query URLs and the device file named after the user.
    ZARVIK_LOG_LEVEL=debug run 0
    expect "edge gateway sign-in: signed in after"
    grep -q 'j\*\*\*' "$APPDIR/zarvik.log" || fail "no masked user name in the library log"
    leaks=$(grep -inP '(?<![A-Za-z0-9*])jo(?![A-Za-z0-9*])|csfjo' "$APPDIR/zarvik.log" | head -5)
    [ -z "$leaks" ] || fail "the user name unmasked in the library log: $leaks"
    ;;
damaged-keys)
    # The sign-ins, then the credentials and configuration keys cut short
    # (kept files written under them): the next start keeps the damaged keys
    # and the unreadable files aside, warns once per category, and signs in
    # and saves again, the edge gateway's sign-in included.
    run 0
    security="$APPDIR/Morvane/Unified Communications/Quelto/Draxel/Security"
    for key in credential configuration; do
        head -c 10 "$security/$key.key" > "$dir/short" && cat "$dir/short" > "$security/$key.key"
    done
    : > "$APPDIR/zarvik.log"
    run 0
    grep -qE '^edge gateway +jo@enterprise.lan +signed in ' "$dir/out.txt" || fail "no edge row"
    for key in credential configuration; do
        [ -f "$security/$key.key.damaged" ] || fail "the damaged $key key was not kept aside"
        [ "$(stat -c %s "$security/$key.key")" = 32 ] || fail "no new $key key"
    done
    for category in CREDENTIALS CONFIGURATION; do
        [ "$(grep -c "The key of the category $category was missing or damaged" "$APPDIR/zarvik.log")" = 1 ] ||
            fail "not one warning for $category"
    done
    ! grep -q "Failed to persist" "$APPDIR/zarvik.log" || fail "credentials were not saved"
    ls "$APPDIR/Morvane/Unified Communications/Quelto/Draxel/Credentials/" | grep -q -- '-unreadable.bak$' ||
        fail "the old credentials file was not kept aside"
    ;;
unreadable-caches)
    # The discovery cache and the home Yelt cache are directories where their
    # files belong (unreadable as files, also for root): each is a cache
    # miss, and the sign-ins, the edge gateway's included, still sign in.
    config="$APPDIR/Morvane/Unified Communications/Quelto/Draxel/Config"
    mkdir -p "$config/service-location.dat" "$config/home-yelt-info.dat"
    run 0
    grep -qE '^edge gateway +jo@enterprise.lan +signed in ' "$dir/out.txt" || fail "no edge row"
    grep -q 'The cache file .*service-location.dat cannot be read' "$APPDIR/zarvik.log" || fail "no warning"
    [ -d "$config/service-location-unreadable.bak" ] && [ -d "$config/home-yelt-info-unreadable.bak" ] ||
        fail "the directories were not kept aside"
    ;;
killed-mid-sign-in)
    # kill -9 at each step of the password sign-in and its sign-out (the
    # files the steps write still pending, or being put in place), then the
    # whole example again on the same application directory: every file the
    # killed runs left is whole, so the sign-ins read them and succeed.
    for marker in "life cycle: DISCOVERING" "life cycle: SIGNINGIN (login authenticator 1000)" \
                  "password sign-in: signed in after" "sign-out: sign-in required"; do
        "$host" --sign-in --launcher "$launcher" > "$dir/out.txt" 2>&1 &
        pid=$!
        for _ in $(seq 2400); do
            grep -qF -- "$marker" "$dir/out.txt" && break
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.05
        done
        grep -qF -- "$marker" "$dir/out.txt" || fail "no line with: $marker (before the kill)"
        kill -9 "$pid"
        wait "$pid" 2> /dev/null
        # The enterprise stops with its input.
        for _ in $(seq 1200); do
            pgrep -f -- "$APPDIR/enterprise" > /dev/null || break
            sleep 0.05
        done
        if pgrep -f -- "$APPDIR/enterprise" > /dev/null; then fail "the enterprise outlived the killed host"; fi
        # An interrupted write leaves only its temporary file (named by the
        # killed process), never a damaged target; the library removes such
        # files with its next write into their directory.
        leftovers=$(find "$APPDIR" -name '.*.tmp.*' ! -name "*.tmp.$pid.*" ! -path "$APPDIR/enterprise/*")
        [ -z "$leftovers" ] || fail "temporary files of a process that was not killed: $leftovers"
        find "$APPDIR" -name "*.tmp.$pid.*" ! -path "$APPDIR/enterprise/*" -delete
        echo "killed at: $marker"
    done
    : > "$APPDIR/zarvik.log"
    run 0
    expect "password sign-in: signed in after"
    expect "single sign-on sign-in: signed in after"
    expect "edge gateway sign-in: signed in after"
    ! grep -q "Failed to decrypt" "$APPDIR/zarvik.log" || fail "a stored file did not decrypt"
    ;;
java-sign-in)
    # The password sign-in from Java through the binding: the same steps.
    run 0
    enterprise_started
    expect "sign-in example (Java, through the binding)"
    expect "accounts the enterprise accepts"
    expect "service library ZarvikExampleServices loaded from its manifest"
    expect "password sign-in: e-mail address jo@enterprise.lan given (domain enterprise.lan)"
    expect "life cycle: DISCOVERING"
    expect "life cycle: SIGNINGIN (login authenticator 1000)"
    expect "life cycle: SIGNEDIN (login authenticator 1000)"
    expect "password sign-in: signed in after"
    expect 'VoicemailPrimaryServer = "vm.enterprise.lan" (from Kelvo90ConfigStore)'
    expect 'presenceServerUrl = "https://localhost:'
    expect "sign-out: sign-in required"
    expect "server health, as the enterprise's servers saw it:"
    grep -qE 'locator	loc.enterprise.lan	.*	up, [1-9][0-9]* requests$' "$dir/out.txt" ||
        fail "the locator shows no requests"
    grep -qE '^password +jo@enterprise.lan +signed in ' "$dir/out.txt" || fail "no password row"
    # -Xcheck:jni reports every misuse of JNI on the JVM's output.
    refuse "WARNING"
    refuse "FATAL"
    password_only_in_accounts
    ;;
java-untrusted-certificate)
    # The certificate prompt reaches the Java host through the binding; it
    # shows it, accepts for this session, and the sign-in goes on.
    run 0 --untrusted-certificate
    expect "e-mail address jo@untrusted.enterprise.lan given"
    expect "certificate prompt: the server loc-untrusted.enterprise.lan shows a certificate that is not trusted; answered: accept for this session"
    expect "reasons [UNTRUSTED_ROOT]"
    expect "untrusted-certificate sign-in: signed in after"
    expect "certificate prompt: shown 1 time(s), accepted for this session 1 time(s)"
    refuse "event 1008"
    grep -qE 'locator	loc-untrusted.enterprise.lan	.*	up, untrusted certificate, [1-9][0-9]* requests$' \
        "$dir/out.txt" || fail "the untrusted locator was not asked after the answer"
    refuse "WARNING"
    refuse "FATAL"
    ;;
java-bad-argument)
    "$host" --launcher "$launcher" --no-such-flag > "$dir/out.txt" 2>&1
    [ $? = 2 ] || fail "a bad argument did not exit 2"
    expect 'unknown argument "--no-such-flag"'
    "$host" > "$dir/out.txt" 2>&1
    [ $? = 2 ] || fail "no launcher did not exit 2"
    expect "usage: zarvik_java_host --launcher PATH [--untrusted-certificate]"
    ;;
--wrong-password)
    run 0 --wrong-password
    expect "credentials required (authenticator 1000)"
    expect "event 1002 (service 1000, severity 3): Your user name or password is not correct."
    refuse "signed in after"
    ;;
--unknown-domain)
    run 0 --unknown-domain
    expect "e-mail address jo@nowhere.lan given"
    expect "e-mail address required"
    expect "event 1005 (service 1000, severity 3): No service records were found for your domain."
    ;;
--server-down)
    run 0 --server-down
    expect "e-mail address jo@failover.enterprise.lan given"
    expect "server-down sign-in: signed in after"
    expect "failover: the locator that is down was passed over"
    # The health as the servers saw it: the working locator answered.
    expect "server health, as the enterprise's servers saw it:"
    grep -qE 'locator	loc-down.enterprise.lan	.*	down$' "$dir/out.txt" || fail "the down locator is not shown down"
    grep -qE 'locator	loc.enterprise.lan	.*	up, [1-9][0-9]* requests$' "$dir/out.txt" ||
        fail "the working locator shows no requests"
    ;;
--untrusted-certificate)
    run 0 --untrusted-certificate
    expect "e-mail address jo@untrusted.enterprise.lan given"
    expect "event 1008 (service 1000, severity 3): The server certificate is not trusted."
    refuse "signed in after"
    ;;
as-plain-user | java-as-plain-user)
    # Not root: the host makes a user namespace for its mount namespace.
    # Skipped (77) where this machine allows no such namespace or no user.
    # Both hosts exit 0: the C++ host's three sign-ins, the Java host's
    # password sign-in.
    [ "$(id -u)" = 0 ] || { echo "needs root to switch to a plain user"; exit 77; }
    command -v setpriv > /dev/null || { echo "no setpriv"; exit 77; }
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    as_user unshare --user --map-root-user --mount true 2> /dev/null ||
        { echo "no unprivileged user namespaces here"; exit 77; }
    chmod 755 "$dir"
    chmod 777 "$APPDIR"
    timeout 280 env APPDIR="$APPDIR" setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$host" ${host_args[@]+"${host_args[@]}"} --launcher "$launcher" > "$dir/out.txt" 2>&1
    got=$?
    [ "$got" = 0 ] || fail "exit status $got, expected 0"
    expect "the host runs in a user and mount namespace of its own"
    expect "password sign-in: signed in after"
    ;;
bad-argument)
    "$host" --sign-in --launcher "$launcher" --no-such-flag > "$dir/out.txt" 2>&1
    [ $? = 2 ] || fail "a bad argument did not exit 2"
    expect 'unknown argument "--no-such-flag"'
    "$host" --sign-in --wrong-password --server-down --launcher "$launcher" > "$dir/out.txt" 2>&1
    [ $? = 2 ] || fail "two bad-input flags did not exit 2"
    expect "one bad-input flag at a time"
    "$host" --sign-in > "$dir/out.txt" 2>&1
    [ $? = 2 ] || fail "no enterprise did not exit 2"
    ;;
launcher-refuses-system-files)
    # This shell shares its parent's mount namespace: the system's files
    # stay untouched.
    timeout 60 "$launcher" --dir "$dir/enterprise" --bind-system-files < /dev/null > "$dir/out.txt" 2>&1
    [ $? = 1 ] || fail "the launcher did not refuse"
    expect "FAILED the parent does not run in a mount namespace of its own"
    [ ! -e "$dir/enterprise" ] || fail "the launcher started something"
    ;;
launcher-stops-with-its-input)
    # Input that ends at once: it starts, says so, and stops everything.
    timeout 120 "$launcher" --dir "$dir/enterprise" < /dev/null > "$dir/out.txt" 2>&1
    [ $? = 0 ] || fail "the launcher did not stop cleanly"
    expect "READY $dir/enterprise/enterprise.conf"
    sleep 0.5
    if pgrep -f -- "$dir/enterprise" > /dev/null; then fail "servers still run"; fi
    grep -q '^password	jo@enterprise.lan	jo	' "$dir/enterprise/accounts.txt" || fail "no password account"
    grep -q '^nameserver 127.0.0.1@' "$dir/enterprise/resolv.conf" || fail "no resolver file"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "$case_name: ok"
