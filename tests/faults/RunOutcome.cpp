// How one upgrade run ended.
#include "RunOutcome.h"

#include <exception>

#include "db/DbError.h"

namespace faulttest {

// Turns the end of a run into a plain value, so that tests compare fields and print them instead
// of catching exceptions themselves. Handlers are tried from top to bottom, so the general ones
// must stay below the specific ones. Only the first handler fills failures, which is why
// FailureLines gives an empty list for every other ending.
RunOutcome RunOutcome::Of(engine::UpgradeRun& run) {
    RunOutcome outcome;
    try {
        run.Run();
        outcome.ending = Ending::Completed;
    } catch (const engine::UpgradeIncomplete& incomplete) {
        outcome.ending = Ending::Incomplete;
        outcome.message = incomplete.what();
        outcome.failures = incomplete.failures();
    } catch (const db::DbError& error) {
        outcome.ending = Ending::DbError;
        outcome.message = error.what();
    } catch (const std::exception& other) {
        outcome.ending = Ending::OtherError;
        outcome.message = other.what();
    } catch (...) {
        outcome.ending = Ending::OtherError;
        outcome.message = "an exception that is not a std::exception";
    }
    return outcome;
}

std::vector<std::string> RunOutcome::FailureLines() const {
    std::vector<std::string> lines;
    for (const engine::StageFailure& failure : failures) {
        // Every stage other than Schema is printed as EstimateStateReset, so a further stage would
        // need its own name here.
        const char* stage =
            failure.stage == engine::StageFailure::Stage::Schema ? "Schema" : "EstimateStateReset";
        lines.push_back(failure.database + " | " + stage + " | " + failure.message);
    }
    return lines;
}

const char* EndingName(RunOutcome::Ending ending) {
    switch (ending) {
        case RunOutcome::Ending::Completed:
            return "Completed";
        case RunOutcome::Ending::Incomplete:
            return "Incomplete";
        case RunOutcome::Ending::DbError:
            return "DbError";
        case RunOutcome::Ending::OtherError:
            return "OtherError";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

void PrintTo(RunOutcome::Ending ending, std::ostream* os) {
    *os << EndingName(ending);
}

void PrintTo(const RunOutcome& outcome, std::ostream* os) {
    *os << EndingName(outcome.ending);
    // A completed run has no message and prints as just "Completed".
    if (!outcome.message.empty())
        *os << ": " << outcome.message;
}

}  // namespace faulttest
