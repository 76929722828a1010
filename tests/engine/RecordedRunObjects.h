// The five database objects as the window builds them, over the recording stand-in for the
// client library, a run over a site list with the stand-in's login, and the fixture that writes
// that site list.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemoryRecord.h"
#include "RecordedClientFixture.h"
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
/// that writes its record to `record` (its own memory record when none is given), looks for
/// other holders of local files in the process folder `procFolder`, and has what the program
/// decided at its start (`start`; none when null).
struct RecordedRunObjects {
    RecordedRunObjects(std::shared_ptr<const db::ClientLibrary> client,
                       const std::string& siteListPath, engine::RunRecord* record = nullptr,
                       std::string procFolder = "/proc", const engine::ClientStart* start = nullptr)
        : IBDatabase1(std::move(client)),
          IBTransaction1(&IBDatabase1),
          IBSQL1(&IBTransaction1),
          IBTransaction2(&IBDatabase1, engine::DataTransactionParams()),
          IBQuery1(&IBTransaction2),
          siteList(siteListPath, ""),
          run({IBDatabase1, IBTransaction1, IBTransaction2, IBSQL1, IBQuery1, start}, window,
              siteList, login, {}, record != nullptr ? *record : this->record,
              std::move(procFolder)) {}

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

/// The recorded-call fixture with a temporary folder and, in it, a site list (siteListPath_)
/// whose slots 1, 2, ... name `databases`.
class RecordedSiteListFixture : public RecordedClientFixture {
  protected:
    explicit RecordedSiteListFixture(std::vector<std::string> databases)
        : databases_(std::move(databases)) {}

    void SetUp() override {
        RecordedClientFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::string folder =
            (std::filesystem::temp_directory_path() / "recorded-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        siteListPath_ = folder_ + "/User.ini";
        std::ofstream out(siteListPath_, std::ios::binary);
        out << "[User]\r\n";
        for (std::size_t slot = 1; slot <= databases_.size(); ++slot)
            out << "Data_Path_" << slot << "=" << databases_[slot - 1] << "\r\n";
        ASSERT_TRUE(out.flush());
    }

    void TearDown() override {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
        RecordedClientFixture::TearDown();
    }

    std::string folder_;
    std::string siteListPath_;

  private:
    std::vector<std::string> databases_;
};

}  // namespace enginetest
