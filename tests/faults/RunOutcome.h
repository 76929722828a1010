// How one upgrade run ended, caught as the window's error box would catch it, so that a test can
// look at it after the run, on whichever thread the run ran.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/UpgradeRun.h"

namespace faulttest {

/// The end of a run: the completion message, a run that recorded failed stages, or an error
/// that left it.
struct RunOutcome {
    enum class Ending {
        Completed,   ///< Run() returned: the run claimed that every database is upgraded
        Incomplete,  ///< engine::UpgradeIncomplete: every slot visited, some stages failed
        DbError,     ///< db::DbError (not UpgradeIncomplete): the run ended at a slot
        OtherError,  ///< anything else, which no run should throw
    };

    Ending ending = Ending::OtherError;
    /// what() of the error; empty when the run completed.
    std::string message;
    /// The recorded stage failures, for Ending::Incomplete only.
    std::vector<engine::StageFailure> failures;

    /// Calls run.Run() and records how it ended. Catches every exception; never throws beyond
    /// std::bad_alloc.
    static RunOutcome Of(engine::UpgradeRun& run);

    /// Each recorded failure as "<database> | <Schema or EstimateStateReset> | <message>".
    std::vector<std::string> FailureLines() const;
};

/// "Completed", "Incomplete", "DbError" or "OtherError".
const char* EndingName(RunOutcome::Ending ending);

/// Prints EndingName(ending), for gtest's failure output.
void PrintTo(RunOutcome::Ending ending, std::ostream* os);

/// Prints the ending and the message, for gtest's failure output.
void PrintTo(const RunOutcome& outcome, std::ostream* os);

}  // namespace faulttest
