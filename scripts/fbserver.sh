#!/usr/bin/env bash
# Starts and stops a private Firebird 3 server on 127.0.0.1 for the tests.
#
#   fbserver.sh start   DIR   fresh server: new security database, new random SYSDBA
#                             password, a free port; stops an older server from DIR first
#   fbserver.sh restart DIR   same port, security database and password as the last start
#                             (for tests that kill the server and bring it back)
#   fbserver.sh stop    DIR   SIGTERM, then SIGKILL after 5 s; exit 0 if none runs
#   fbserver.sh kill    DIR   SIGKILL at once, as a crash would
#
# Everything the server uses lives in DIR: its firebird.conf (listening on 127.0.0.1 only),
# its own security database, its lock folder. The machine's Firebird set-up is never read
# for passwords nor written to. After a start, DIR/port and DIR/password (mode 600) tell the
# tests where to connect; DIR/pid names the server process.
#
# Firebird writes its log to the fixed file /var/log/firebird/firebird3.0.log whatever its
# configuration says; the part written during a failed start is printed with the error.
#
# Debian 13 runs Firebird 3's server and isql over the Firebird 4 client library, and its
# /usr/sbin/firebird and isql-fb are wrappers that set FIREBIRD themselves: there the programs
# are started directly, and DIR's plugins.conf names every plugin module by absolute path,
# because that client takes modules from the configuration's own folder and refuses one reached
# through a link.
set -euo pipefail

readonly DEBIAN13_SERVER_BIN=/usr/lib/firebird/3.0/bin/firebird
if [ -x "$DEBIAN13_SERVER_BIN" ]; then
    readonly SERVER_BIN=$DEBIAN13_SERVER_BIN
else
    readonly SERVER_BIN=/usr/sbin/firebird
fi
readonly SECURITY_SQL=/usr/share/firebird/3.0/security.sql
readonly SYSTEM_LOG=/var/log/firebird/firebird3.0.log
readonly PORT_LOW=20000  # below Linux's ephemeral range (32768 and up)
readonly PORT_SPAN=12000
readonly START_TIMEOUT_SECONDS=15
readonly STOP_TIMEOUT_SECONDS=5

die() {
    echo "fbserver.sh: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start|restart|stop|kill DIR" >&2
    exit 2
}

# The folder holding Firebird 3's plugins.conf, plugins/ and intl/ (multiarch path).
firebird_lib_dir() {
    local conf
    for conf in /usr/lib/*/firebird/3.0/plugins.conf; do
        if [ -f "$conf" ]; then
            dirname "$conf"
            return 0
        fi
    done
    die "no Firebird 3 library folder (/usr/lib/*/firebird/3.0) found; install firebird3.0-server-core"
}

# The client's message file: Firebird 3's beside its folder, else (Debian 13) Firebird 4's.
firebird_msg() {
    local msg
    for msg in "$1/firebird.msg" "$(dirname "$1")/4.0/firebird.msg"; do
        if [ -f "$msg" ]; then
            echo "$msg"
            return 0
        fi
    done
    die "no firebird.msg beside $1"
}

# True while process PID exists and is not a zombie.
is_alive() {
    local pid=$1 stat
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 1
    stat=${stat##*) } # the state letter follows the command name in parentheses
    [[ "$stat" != [ZX]* ]]
}

# True while PID is a live (not zombie) Firebird server started for DIR. The environment
# check keeps a recycled PID from being mistaken for our server.
is_our_server() {
    local pid=$1 dir=$2 comm
    is_alive "$pid" || return 1
    { read -r comm <"/proc/$pid/comm"; } 2>/dev/null || return 1
    [ "$comm" = firebird ] || return 1
    grep -qxzF "FIREBIRD=$dir" "/proc/$pid/environ" 2>/dev/null
}

# Microseconds since the epoch (the locale may print a comma as the decimal point).
now_us() {
    echo "${EPOCHREALTIME//[.,]/}"
}

recorded_pid() {
    local dir=$1
    if [ -f "$dir/pid" ]; then
        tr -d '[:space:]' <"$dir/pid"
    fi
}

# Waits up to $2 seconds for PID to exit; returns 1 if it is still running.
wait_gone() {
    local pid=$1 seconds=$2 dir=$3 deadline
    deadline=$(($(now_us) + seconds * 1000000))
    while is_our_server "$pid" "$dir"; do
        (($(now_us) < deadline)) || return 1
        sleep 0.1
    done
}

# Stops the server recorded in DIR/pid, if it still runs. $2 = TERM for an orderly stop
# (SIGKILL follows after 5 s, since SIGTERM is sometimes swallowed), KILL for a crash.
stop_server() {
    local dir=$1 how=$2 pid
    pid=$(recorded_pid "$dir")
    if [ -z "$pid" ] || ! is_our_server "$pid" "$dir"; then
        return 0
    fi
    if [ "$how" = TERM ]; then
        kill -TERM "$pid" 2>/dev/null || true
        if wait_gone "$pid" "$STOP_TIMEOUT_SECONDS" "$dir"; then
            return 0
        fi
        echo "fbserver.sh: server $pid ignored SIGTERM; sending SIGKILL" >&2
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" "$STOP_TIMEOUT_SECONDS" "$dir" || die "server $pid survived SIGKILL"
}

# Prints the inode numbers of sockets listening on TCP port $1 (any address, IPv4 or IPv6).
listening_inodes() {
    local hex
    hex=$(printf '%04X' "$1")
    { cat /proc/net/tcp /proc/net/tcp6 2>/dev/null || true; } |
        awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }'
}

port_is_free() {
    [ -z "$(listening_inodes "$1")" ]
}

# True when process $1 itself holds the listening socket on port $2.
pid_listens_on() {
    local pid=$1 port=$2 inode fds
    # Read the list first: grep -q stopping early would break the pipe under pipefail.
    fds=$(ls -l "/proc/$pid/fd" 2>/dev/null || true)
    for inode in $(listening_inodes "$port"); do
        if grep -qF "socket:[$inode]" <<<"$fds"; then
            return 0
        fi
    done
    return 1
}

pick_free_port() {
    local i port
    for ((i = 0; i < 50; i++)); do
        port=$((PORT_LOW + (RANDOM * 32768 + RANDOM) % PORT_SPAN))
        if port_is_free "$port"; then
            echo "$port"
            return 0
        fi
    done
    die "no free TCP port found in $PORT_LOW-$((PORT_LOW + PORT_SPAN - 1))"
}

write_config() {
    local dir=$1 port=$2 lib
    lib=$(firebird_lib_dir)
    # Without these the server cannot find its plugins, messages and character sets.
    if [ "$SERVER_BIN" = "$DEBIAN13_SERVER_BIN" ]; then
        local module name
        rm -f "$dir/plugins.conf"
        for module in "$lib"/plugins/lib*.so; do
            name=$(basename "$module" .so)
            name=${name#lib}
            printf 'Plugin = %s {\n\tModule = %s/plugins/%s\n}\n' "$name" "$lib" "$name"
        done >"$dir/plugins.conf"
        sed "s|\$(dir_plugins)|$lib/plugins|g" "$lib/plugins.conf" >>"$dir/plugins.conf"
    else
        ln -sfn "$lib/plugins.conf" "$dir/plugins.conf"
    fi
    ln -sfn "$(firebird_msg "$lib")" "$dir/firebird.msg"
    ln -sfn "$lib/intl" "$dir/intl"
    mkdir -p "$dir/lock"
    # Firebird 4's client would list its own engine by default; the server is Firebird 3's.
    local providers=""
    if [ "$SERVER_BIN" = "$DEBIAN13_SERVER_BIN" ]; then
        providers="Providers = Remote,Engine12,Loopback"
    fi
    cat >"$dir/firebird.conf" <<EOF
# Private test server; written by fbserver.sh, rewritten at every start.
$providers
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
SecurityDatabase = $dir/security3.fdb
UdfAccess = None
EOF
    cat >"$dir/databases.conf" <<EOF
# The private security database is for the server only, never for remote clients.
security.db = $dir/security3.fdb
{
    RemoteAccess = false
}
EOF
}

# Builds a fresh security database from the packaged script (the way the package builds the
# machine's own) and gives SYSDBA the password in $2. isql runs with FIREBIRD=DIR: with the
# machine's configuration, CREATE USER would write to the machine's security database
# whatever file isql is attached to.
make_security_db() {
    local dir=$1 password=$2 sec=$1/security3.fdb found
    [ -f "$SECURITY_SQL" ] || die "$SECURITY_SQL missing; install firebird3.0-server"
    rm -f "$sec"
    echo "create database '$sec';" | isql_private "$dir" -q
    isql_private "$dir" -q -user SYSDBA -i "$SECURITY_SQL" "$sec" >/dev/null
    printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$password" |
        isql_private "$dir" -q -user SYSDBA "$sec"
    # The Srp table appears in a new security database only when a user is written to it,
    # so this proves the password went to the private file.
    found=$(printf "set heading off;\nselect count(*) from plg\$srp where plg\$user_name = 'SYSDBA';\n" |
        isql_private "$dir" -q -user SYSDBA "$sec" | tr -d '[:space:]')
    [ "$found" = 1 ] || die "SYSDBA was not written to $sec (got '$found')"
}

# Embedded isql on the private configuration and lock folder; stops at the first error.
isql_private() {
    local dir=$1
    shift
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock "$(dirname "${BASH_SOURCE[0]}")/fb-tool.sh" isql-fb -b "$@"
}

log_size() {
    if [ -r "$SYSTEM_LOG" ]; then
        stat -c %s "$SYSTEM_LOG"
    else
        echo 0
    fi
}

fail_start() {
    local pid=$1 log_from=$2 message=$3 dir=$4
    if is_alive "$pid"; then  # our own child, so the PID cannot have been reused
        kill -KILL "$pid" 2>/dev/null || true
    fi
    {
        echo "fbserver.sh: $message"
        echo "--- $dir/server.out:"
        cat "$dir/server.out" 2>/dev/null || true
        if [ -r "$SYSTEM_LOG" ]; then
            echo "--- new lines of $SYSTEM_LOG:"
            tail -c "+$((log_from + 1))" "$SYSTEM_LOG" | tail -n 40
        fi
    } >&2
    exit 1
}

# Starts the server on port $2 and waits until it listens. Writes DIR/pid.
launch() {
    local dir=$1 port=$2 log_from pid deadline
    log_from=$(log_size)
    rm -f "$dir/pid"
    # All descriptors are redirected so that ctest does not wait for the server's output.
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock "$SERVER_BIN" </dev/null >"$dir/server.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    deadline=$(($(now_us) + START_TIMEOUT_SECONDS * 1000000))
    # Until the child has exec'd, it is still a copy of this shell: only ask whether it lives.
    until pid_listens_on "$pid" "$port"; do
        if ! is_alive "$pid"; then
            fail_start "$pid" "$log_from" "server exited during start-up" "$dir"
        fi
        if (($(now_us) >= deadline)); then
            fail_start "$pid" "$log_from" \
                "server $pid did not listen on 127.0.0.1:$port within $START_TIMEOUT_SECONDS s" "$dir"
        fi
        sleep 0.1
    done
}

check_tools() {
    [ -x "$SERVER_BIN" ] || die "$SERVER_BIN missing; install firebird3.0-server"
    command -v isql-fb >/dev/null || die "isql-fb missing; install firebird3.0-utils"
}

cmd_start() {
    local dir=$1 port password
    check_tools
    mkdir -p "$dir"
    stop_server "$dir" TERM
    rm -f "$dir/port" "$dir/password" "$dir/pid"
    port=$(pick_free_port)
    password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    password=${password:0:20}
    [ ${#password} -ge 16 ] || die "could not make a random password"
    write_config "$dir" "$port"
    make_security_db "$dir" "$password"
    launch "$dir" "$port"
    echo "$port" >"$dir/port"
    (
        umask 077
        printf '%s' "$password" >"$dir/password.new"
    )
    chmod 600 "$dir/password.new"
    mv -f "$dir/password.new" "$dir/password"
    echo "fbserver.sh: server $(recorded_pid "$dir") listens on 127.0.0.1:$port (folder $dir)"
}

cmd_restart() {
    local dir=$1 port i
    check_tools
    if [ ! -f "$dir/port" ] || [ ! -f "$dir/password" ] || [ ! -f "$dir/security3.fdb" ]; then
        die "$dir holds no server to restart (run '$0 start $dir' first)"
    fi
    port=$(tr -d '[:space:]' <"$dir/port")
    [[ "$port" =~ ^[0-9]+$ ]] || die "$dir/port does not hold a port number"
    stop_server "$dir" TERM
    # A killed server's socket is gone at once, but allow a moment for the kernel.
    for ((i = 0; i < 50; i++)); do
        port_is_free "$port" && break
        sleep 0.1
    done
    port_is_free "$port" || die "port $port is taken by another program; cannot restart on it"
    write_config "$dir" "$port"
    launch "$dir" "$port"
    echo "fbserver.sh: server $(recorded_pid "$dir") listens again on 127.0.0.1:$port"
}

main() {
    [ $# -eq 2 ] || usage
    local command=$1 dir=$2
    [ -n "$dir" ] || usage
    # Firebird needs absolute paths in its configuration, and every call for one folder must
    # spell it the same way: the server is recognised by FIREBIRD=DIR in its environment.
    dir=$(realpath -m -- "$dir")
    case "$command" in
        start) cmd_start "$dir" ;;
        restart) cmd_restart "$dir" ;;
        stop) stop_server "$dir" TERM ;;
        kill) stop_server "$dir" KILL ;;
        *) usage ;;
    esac
}

main "$@"
