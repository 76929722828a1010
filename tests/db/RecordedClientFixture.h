// The fixture of the recorded-call tests: loads the recording stand-in through the database
// layer's own loader, and reaches the stand-in's control functions in that same loaded copy.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeClientControl.h"
#include "WindowObjects.h"
#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"

class RecordedClientFixture : public ::testing::Test {
  public:
    using Objects = WindowObjects;

  protected:
    /// The stand-in's control functions, resolved in the copy that the loader loaded.
    struct Control {
        decltype(&fake_reset) reset = nullptr;
        decltype(&fake_log) log = nullptr;
        decltype(&fake_clear_log) clearLog = nullptr;
        decltype(&fake_set_dialect) setDialect = nullptr;
        decltype(&fake_set_statement_type) setStatementType = nullptr;
        decltype(&fake_set_bind_nullable) setBindNullable = nullptr;
        decltype(&fake_set_integer_result) setIntegerResult = nullptr;
        decltype(&fake_fail) fail = nullptr;
        decltype(&fake_fail_with_codes) failWithCodes = nullptr;
        decltype(&fake_fail_from) failFrom = nullptr;
        decltype(&fake_count_open) countOpen = nullptr;
        decltype(&fake_count_given) countGiven = nullptr;
        decltype(&fake_count_given_back) countGivenBack = nullptr;
        decltype(&fake_run_shutdown_callbacks) runShutdownCallbacks = nullptr;
        decltype(&fake_set_schema_present) setSchemaPresent = nullptr;
        decltype(&fake_count_committed) countCommitted = nullptr;
        decltype(&fake_count_commits_after_failure) countCommitsAfterFailure = nullptr;
    };

    /// Loads the stand-in with db::ClientLibrary::Load and resets it. Fails the test when the
    /// stand-in is not the copy the loader holds or lacks a control function.
    void SetUp() override {
        client_ = db::ClientLibrary::Load(FAKE_CLIENT_PATH);
        // RTLD_NOLOAD only finds a copy that is loaded already: the one the loader opened.
        handle_ = ::dlopen(FAKE_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr) << "the stand-in is not loaded: " << ::dlerror();
        Resolve("fake_reset", fake.reset);
        Resolve("fake_log", fake.log);
        Resolve("fake_clear_log", fake.clearLog);
        Resolve("fake_set_dialect", fake.setDialect);
        Resolve("fake_set_statement_type", fake.setStatementType);
        Resolve("fake_set_bind_nullable", fake.setBindNullable);
        Resolve("fake_set_integer_result", fake.setIntegerResult);
        Resolve("fake_fail", fake.fail);
        Resolve("fake_fail_with_codes", fake.failWithCodes);
        Resolve("fake_fail_from", fake.failFrom);
        Resolve("fake_count_open", fake.countOpen);
        Resolve("fake_count_given", fake.countGiven);
        Resolve("fake_count_given_back", fake.countGivenBack);
        Resolve("fake_run_shutdown_callbacks", fake.runShutdownCallbacks);
        Resolve("fake_set_schema_present", fake.setSchemaPresent);
        Resolve("fake_count_committed", fake.countCommitted);
        Resolve("fake_count_commits_after_failure", fake.countCommitsAfterFailure);
        if (HasFatalFailure())
            return;
        fake.reset();
    }

    /// Releases this fixture's reference to the stand-in; the loader's reference stays.
    void TearDown() override {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }

    /// The calls recorded since the last reset or ClearLog, one line each.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::string text = fake.log();
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    /// The first word of each recorded line: which entry points were called, in order.
    std::vector<std::string> Calls() const {
        std::vector<std::string> verbs;
        for (const std::string& line : Log())
            verbs.push_back(line.substr(0, line.find(' ')));
        return verbs;
    }

    /// The recorded lines whose first word is verb.
    std::vector<std::string> LinesOf(const std::string& verb) const {
        std::vector<std::string> lines;
        for (const std::string& line : Log()) {
            if (line.rfind(verb + " ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    /// The value of "key=value" in a recorded line (up to the next blank); "" when absent.
    static std::string Field(const std::string& line, const std::string& key) {
        const std::size_t at = line.find(" " + key + "=");
        if (at == std::string::npos)
            return "";
        const std::size_t start = at + key.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }

    /// The statement text of a recorded prepare line, escaped as the stand-in records it.
    static std::string TextOf(const std::string& prepareLine) {
        const std::size_t at = prepareLine.find(" text=");
        return at == std::string::npos ? "(no text)" : prepareLine.substr(at + 6);
    }

    /// Makes a later call fail; see fake_fail.
    void Fail(const char* entry, int nthCall, const char* lines, long sqlcode) {
        ASSERT_EQ(fake.fail(entry, nthCall, lines, sqlcode), 0) << entry;
    }

    /// Sets the name and the user name and password, then attaches.
    static void Attach(db::IBDatabase& database, const std::string& name = "/data/sales.fdb") {
        database.SetDatabaseName(name);
        database.ClearParams();
        database.AddParam("user_name", "SYSDBA");
        database.AddParam("password", "masterkey");
        database.Open();
    }

    /// The message of the error of type Error that action throws; "(nothing thrown)" or
    /// "(other error) ..." otherwise.
    template <typename Error, typename Action>
    static std::string MessageOf(Action&& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("(other error) ") + error.what();
        }
        return "(nothing thrown)";
    }

    std::shared_ptr<const db::ClientLibrary> client_;
    Control fake;

  private:
    template <typename Function>
    void Resolve(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(::dlsym(handle_, name));
        ASSERT_NE(slot, nullptr) << name;
    }

    void* handle_ = nullptr;
};
