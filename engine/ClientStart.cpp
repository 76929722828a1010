#include "engine/ClientStart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "db/ClientAnswerMemory.h"
#include "db/OnDiskStructure.h"
#include "db/PrivateConfiguration.h"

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

ClientStart PrepareClient(const std::string& file) {
    ClientStart start;
    Firebird3Engine& firebird3 = start.firebird3;
    // The user's private folder keeps the client's answers from start to start and, for a client
    // of Firebird 4, the configuration that adds Firebird 3's engine: beside the private lock
    // folder, in the user's runtime folder when there is one. Without it every start asks.
    std::string folderProblem;
    desktop::FolderRefusal folderRefusal = desktop::FolderRefusal::None;
    const std::string folder =
        desktop::MakeUserPrivateFolder("firebird-conf", folderProblem, &folderRefusal);
    db::ClientFacts facts = db::AskClientRemembering(file, folder);
    const std::string ownRoot = facts.rootFolder;
    std::string privateFolder;
    std::string privateProblem;
    const std::string module = Firebird3EngineToAdd(facts, &IsReadable);
    if (module.empty() && facts.problem.empty() && facts.major >= 4) {
        // Nothing to add: the client's own providers list the engine, or it is not installed.
        if (Lists(facts.providers, db::kFirebird3Engine)) {
            firebird3.state = Firebird3Engine::State::Ready;
        } else {
            firebird3.state = Firebird3Engine::State::ModuleMissing;
            firebird3.module = db::Firebird3EngineBeside(facts.pluginsFolder);
        }
    }
    if (!module.empty()) {
        firebird3.module = module;
        if (folder.empty()) {
            privateProblem = folderProblem;
            firebird3.refusal = folderRefusal;
        } else {
            db::WriteOutcome outcome;
            privateProblem = db::PreparePrivateConfiguration(facts, db::kFirebird3Engine, module,
                                                             folder, &outcome);
            firebird3.refusal = desktop::RefusalOf(outcome.error);
            firebird3.folder = folder;
        }
        if (privateProblem.empty()) {
            const char* previous = std::getenv("FIREBIRD");
            const std::string before = previous != nullptr ? previous : "";
            const bool hadFirebird = previous != nullptr;
            if (::setenv("FIREBIRD", folder.c_str(), 1) != 0) {
                privateProblem = std::string("FIREBIRD cannot be set: ") + std::strerror(errno);
            } else {
                // The client's own reading of the new folder decides; should it not list the
                // engine, the client's own configuration is used as it was. Its answer is
                // remembered under a key of the folder's firebird.conf as well.
                db::ClientFacts changed = db::AskClientRemembering(file, folder);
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
        if (privateProblem.empty()) {
            firebird3.state = Firebird3Engine::State::Ready;
        } else {
            firebird3.state = Firebird3Engine::State::NoConfiguration;
            firebird3.problem = privateProblem;
            if (firebird3.refusal == desktop::FolderRefusal::None)
                firebird3.refusal = desktop::FolderRefusal::Other;
        }
    }

    desktop::ServerModeSetting mode;
    if (!facts.problem.empty())
        mode = {"unknown", false, "the client library could not be asked"};
    else
        mode = desktop::ServerModeNamed(facts.serverMode);
    start.lockFolder =
        desktop::DecideEngineLockFolder(mode, facts.problem.empty() ? ConfigFileOf(facts) : file);
    start.client = DescribeClient(file, facts, ownRoot, privateFolder, privateProblem);
    start.clientFolder = privateFolder;
    return start;
}

std::string AttachConfiguration(const ClientStart& start, const std::string& path) {
    if (start.firebird3.state != Firebird3Engine::State::Ready ||
        db::OnDiskStructureMajor(path) != 12) {
        return {};
    }
    return std::string("Providers=") + db::kFirebird3Engine;
}

}  // namespace engine
