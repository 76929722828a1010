// The five database objects as the window builds them, over the recording stand-in for the
// client library, and a run over a site list with the stand-in's login.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "MemoryRecord.h"
#include "RecordedRunSteps.h"
#include "RecordingWindow.h"
#include "db/ClientLibrary.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "engine/ConnectionSettings.h"
#include "engine/RunRecord.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"

namespace enginetest {

/// The objects, the data transaction with the parameters that the program gives it, and a run
/// that writes its record to `record` (its own memory record when none is given).
struct RecordedRunObjects {
    RecordedRunObjects(std::shared_ptr<const db::ClientLibrary> client,
                       const std::string& siteListPath, engine::RunRecord* record = nullptr)
        : IBDatabase1(std::move(client)),
          IBTransaction1(&IBDatabase1),
          IBSQL1(&IBTransaction1),
          IBTransaction2(&IBDatabase1, engine::DataTransactionParams()),
          IBQuery1(&IBTransaction2),
          siteList(siteListPath, ""),
          run({IBDatabase1, IBTransaction1, IBTransaction2, IBSQL1, IBQuery1}, window, siteList,
              login, {}, record != nullptr ? *record : this->record) {}

    static engine::ConnectionSettings Login() {
        engine::ConnectionSettings login;
        login.userName = recordedrun::kUserName;
        login.password = recordedrun::kPassword;
        login.passwordGiven = true;
        return login;
    }

    db::IBDatabase IBDatabase1;
    db::IBTransaction IBTransaction1;
    db::IBSQL IBSQL1;
    db::IBTransaction IBTransaction2;
    db::IBQuery IBQuery1;
    const engine::ConnectionSettings login = Login();
    const engine::SiteList siteList;
    RecordingWindow window;
    MemoryRecord record;
    engine::UpgradeRun run;
};

}  // namespace enginetest
