#include "UpgradedDatabase.h"

namespace uitest {

namespace {

const char kHasBalju[] = "select count(*) from rdb$relations where rdb$relation_name = 'BALJU'";

}  // namespace

DatabaseState ReadState(const std::string& path) {
    fbtest::Probe probe(path);
    DatabaseState state;
    state.hasBalju = probe.Scalar(kHasBalju) == "1";
    for (const char* sql : {"select es_state from estimate order by es_no",
                            "select ed_state from es_detail order by ed_no"}) {
        for (const fbtest::Row& row : probe.Query(sql)) {
            state.states << (row.at(0) ? QString::fromStdString(*row.at(0))
                                       : QStringLiteral("NULL"));
        }
    }
    return state;
}

bool AllUpgraded(const DatabaseState& state) {
    return state.hasBalju && !state.states.isEmpty() &&
           state.states.count(QStringLiteral("N")) == state.states.size();
}

bool Upgraded(const std::string& path, const fbtest::Login& login) {
    fbtest::Probe probe(path, login);
    return probe.Scalar(kHasBalju) == "1" &&
           probe.Scalar("select count(*) from estimate where es_state is distinct from 'N'") ==
               "0" &&
           probe.Scalar("select count(*) from es_detail where ed_state is distinct from 'N'") ==
               "0";
}

bool HasOrderTable(const std::string& path, const fbtest::Login& login) {
    fbtest::Probe probe(path, login);
    return probe.Scalar(kHasBalju) == "1";
}

}  // namespace uitest
