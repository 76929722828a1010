#include "engine/ClientStart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace engine {

namespace {

bool IsReadable(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

bool Lists(const std::vector<std::string>& providers, const std::string& name) {
    for (const std::string& provider : providers) {
        if (provider == name)
            return true;
    }
    return false;
}

std::string EnginesOf(const std::vector<std::string>& providers) {
    std::string engines;
    for (const std::string& provider : providers) {
        if (provider.compare(0, 6, "Engine") == 0)
            engines += (engines.empty() ? "" : ", ") + provider;
    }
    return engines.empty() ? "none" : engines;
}

// The firebird.conf the client reads, by its real path where it is a link (Debian links the
// client's folder to /etc/firebird/<version>/).
std::string ConfigFileOf(const db::ClientFacts& facts) {
    const std::string file = facts.rootFolder + "/firebird.conf";
    char resolved[PATH_MAX];
    return ::realpath(file.c_str(), resolved) != nullptr ? resolved : file;
}

}  // namespace

std::string Firebird3EngineToAdd(const db::ClientFacts& facts,
                                 bool (*moduleExists)(const std::string& path)) {
    if (!facts.problem.empty() || facts.major < 4 || Lists(facts.providers, db::kFirebird3Engine))
        return {};
    const std::string module = db::Firebird3EngineBeside(facts.pluginsFolder);
    return !module.empty() && moduleExists(module) ? module : std::string();
}

std::string DescribeClient(const std::string& file, const db::ClientFacts& facts,
                           const std::string& ownRoot, const std::string& privateFolder,
                           const std::string& privateProblem) {
    if (!facts.problem.empty())
        return "firebird client: " + file + " could not be asked: " + facts.problem;
    std::string text = "firebird client: " + facts.version + " (" + file +
                       "); engines: " + EnginesOf(facts.providers) + "; configuration: ";
    if (!privateFolder.empty()) {
        text += privateFolder + " (private, adds " + std::string(db::kFirebird3Engine) + " to " +
                ownRoot + ")";
    } else {
        text += ownRoot;
        if (!privateProblem.empty())
            text +=
                " (" + std::string(db::kFirebird3Engine) + " not added: " + privateProblem + ")";
    }
    return text;
}

desktop::EngineLockFolder PrepareClient(const std::string& file) {
    db::ClientFacts facts = db::AskClient(file);
    const std::string ownRoot = facts.rootFolder;
    std::string privateFolder;
    std::string privateProblem;
    const std::string module = Firebird3EngineToAdd(facts, &IsReadable);
    if (!module.empty()) {
        // Beside the private lock folder, in the user's runtime folder when there is one.
        std::string folder = desktop::MakeUserPrivateFolder("firebird-conf", privateProblem);
        if (!folder.empty())
            privateProblem =
                db::PreparePrivateConfiguration(facts, db::kFirebird3Engine, module, folder);
        if (privateProblem.empty()) {
            const char* previous = std::getenv("FIREBIRD");
            const std::string before = previous != nullptr ? previous : "";
            const bool hadFirebird = previous != nullptr;
            if (::setenv("FIREBIRD", folder.c_str(), 1) != 0) {
                privateProblem = std::string("FIREBIRD cannot be set: ") + std::strerror(errno);
            } else {
                // The client's own reading of the new folder decides; should it not list the
                // engine, the client's own configuration is used as it was.
                db::ClientFacts changed = db::AskClient(file);
                if (changed.problem.empty() && Lists(changed.providers, db::kFirebird3Engine)) {
                    facts = std::move(changed);
                    privateFolder = folder;
                } else {
                    privateProblem = changed.problem.empty()
                                         ? "the client read other providers from " + folder
                                         : changed.problem;
                    if (hadFirebird)
                        ::setenv("FIREBIRD", before.c_str(), 1);
                    else
                        ::unsetenv("FIREBIRD");
                }
            }
        }
    }

    desktop::ServerModeSetting mode;
    if (!facts.problem.empty())
        mode = {"unknown", false, "the client library could not be asked"};
    else
        mode = desktop::ServerModeNamed(facts.serverMode);
    desktop::EngineLockFolder decision =
        desktop::DecideEngineLockFolder(mode, facts.problem.empty() ? ConfigFileOf(facts) : file);
    decision.client = DescribeClient(file, facts, ownRoot, privateFolder, privateProblem);
    if (!privateFolder.empty()) {
        decision.clientFolder = privateFolder;
        decision.firebird3Providers =
            db::ProvidersWithEngineFirst(facts.providers, db::kFirebird3Engine);
    }
    return decision;
}

std::string RouteFirebird3Files(const desktop::EngineLockFolder& decision,
                                const std::vector<std::string>& files) {
    if (decision.clientFolder.empty())
        return {};
    std::vector<std::string> firebird3Files;
    for (const std::string& file : files) {
        if (db::OnDiskStructureMajor(file) == 12)
            firebird3Files.push_back(file);
    }
    const std::string& folder = decision.clientFolder;
    const std::string problem =
        db::WriteDatabasesConfiguration(folder, decision.firebird3Providers, firebird3Files);
    return std::string("files of Firebird 3 (ODS 12), tried with ") + db::kFirebird3Engine +
           " first: " + std::to_string(firebird3Files.size()) + " of " +
           std::to_string(files.size()) +
           (problem.empty() ? " (" + folder + "/databases.conf)" : ", not written: " + problem);
}

}  // namespace engine
