# Shared by the tests of the real program (sourced, not run): a Wine prefix laid out as Wine lays
# it out, whose site list the application wrote (C:\ paths in CP949), naming two databases with
# the application's pre-4.0 objects and rows, the second in a Hangul folder. The second is
# written by Firebird 3's engine (Debian's isql-fb); the first by the client's own, which on
# Debian 13 is Firebird 4's, so that one run there meets a file of each.
#
#   make_site_prefix PREFIX SOURCE_DIR
#       makes the prefix and sets site_data (its DATA folder) and site_databases (both files)
#   site_upgraded DATABASE
#       succeeds when DATABASE holds the version 4.0 schema and every estimate's state is N;
#       otherwise prints what it found and fails
#   site_isql DATABASE ISQL-ARGUMENTS...
#       isql-fb on DATABASE through the engine that wrote it (read from its header)

site_fb_tool="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/fb-tool.sh"

site_isql() {
    local db=$1 ods
    shift
    ods=$(od -An -tu1 -j18 -N1 "$db" | tr -d ' ')
    if [ "$ods" = 13 ]; then
        # Firebird 4's engine: the client's own configuration, read by the program itself.
        env -u FIREBIRD "$site_fb_tool" isql-fb "$@" "$db"
    else
        isql-fb "$@" "$db"
    fi
}

make_site_prefix() {
    local prefix=$1 source_dir=$2 db
    site_data="$prefix/drive_c/zelmora/DATA"
    site_databases=("$site_data/head.fdb" "$site_data/부산지점/busan.fdb")
    mkdir -p "$site_data/부산지점" "$prefix/dosdevices"
    ln -s ../drive_c "$prefix/dosdevices/c:"
    echo "CREATE DATABASE '${site_databases[0]}' USER 'SYSDBA';" |
        env -u FIREBIRD "$site_fb_tool" isql-fb -q -b
    echo "CREATE DATABASE '${site_databases[1]}' USER 'SYSDBA';" | isql-fb -q -b
    for db in "${site_databases[@]}"; do
        site_isql "$db" -q -b -user SYSDBA -input "$source_dir/scripts/demo_database.sql"
    done
    printf '[User]\r\nData_Path_1=C:\\ZELMORA\\DATA\\HEAD.FDB\r\nData_Path_3=c:/zelmora/data/부산지점/Busan.FDB\r\n' |
        iconv -f UTF-8 -t CP949 >"$prefix/drive_c/zelmora/User.ini"
}

site_upgraded() {
    local left
    left=$(echo "select count(*) from estimate where es_state is distinct from 'N';
select count(*) from rdb\$relations where rdb\$relation_name = 'BALJU';" |
        site_isql "$1" -q -user SYSDBA | tr -s ' \n' ' ')
    [ "$left" = " COUNT ===================== 0 COUNT ===================== 1 " ] || {
        echo "$left"
        return 1
    }
}
