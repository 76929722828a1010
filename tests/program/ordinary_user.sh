# Shared by the tests of the real program that run as the shop's ordinary desktop user (sourced,
# not run): a user who is not root and not in the group firebird, an unused uid with no
# supplementary groups.
#
#   ordinary_user_or_skip NAME UID
#       exits 77 (skipped) unless run as root with UID free on this machine; NAME starts the line
#   close_shared_lock_folder
#       makes Debian's shared lock folder /tmp/firebird as the package makes it (0770
#       firebird:firebird), so that such a user cannot use it

ordinary_user_or_skip() {
    local name=$1 uid=$2
    if [ "$(id -u)" -ne 0 ]; then
        echo "$name: needs root to make a user's files; skipped"
        exit 77
    fi
    if getent passwd "$uid" >/dev/null; then
        echo "$name: uid $uid is taken on this machine; skipped"
        exit 77
    fi
}

close_shared_lock_folder() {
    install -d -m 0770 -o firebird -g firebird /tmp/firebird
    chown firebird:firebird /tmp/firebird
    chmod 0770 /tmp/firebird
}
