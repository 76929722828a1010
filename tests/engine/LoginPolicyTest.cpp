// The login policy, press by press of Start, without a window: when the password is asked, which
// user name is offered, and which login each run uses.
#include "engine/LoginPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using engine::ConnectionSettings;
using engine::LoginPolicy;
using Source = ConnectionSettings::PasswordSource;
using State = LoginPolicy::State;

// What the environment gives: ISC_USER (empty: unset) and ISC_PASSWORD (nullopt: unset).
ConnectionSettings Environment(const std::string& user, std::optional<std::string> password) {
    // Fields left unset here keep the defaults of ConnectionSettings, so an unset variable differs
    // from one that was given.
    ConnectionSettings settings;
    if (!user.empty())
        settings.userName = user;
    // The optional is tested, not the text, so an ISC_PASSWORD that is set but empty still counts
    // as given. The three fields are set together, so a password from here carries its source.
    if (password) {
        settings.password = *password;
        settings.passwordGiven = true;
        settings.passwordSource = Source::Environment;
    }
    return settings;
}

// None belongs to presses where no question is expected. Give and Cancel are acted on only after
// the policy has asked.
enum class Answer { None, Give, Cancel };
// How the run after the press ends. Failed is a failure other than a refused login; NotRun goes
// with Cancel.
enum class End { Completed, Failed, LoginRefused, NotRun };

// One press of Start.
struct Press {
    // False stands for a list with only local databases. A password that is already there is still
    // used then.
    bool passwordNeeded;
    // Set for each press, because the environment is handed to the policy anew each time.
    std::optional<std::string> environmentPassword;
    // Expected: asked, and the user name offered.
    bool asked;
    // Compared only when a question is expected.
    std::string offered;
    Answer answer;
    // Expected: the run's login (nothing run after a cancel).
    std::string user;
    std::string password;
    // Tells apart logins with equal text, and shows whether the password came from the
    // environment, from the prompt or was not needed.
    Source source;
    End end;
};

struct Case {
    const char* name;
    // The order matters: the presses share one policy, so each starts from the state the one
    // before left.
    std::vector<Press> presses;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class LoginPolicyTable : public testing::TestWithParam<Case> {};

TEST_P(LoginPolicyTable, AsksOnlyWhenItMust) {
    // One policy for the whole case, made anew for the next case, so nothing leaks between cases.
    LoginPolicy policy;
    int number = 0;
    for (const Press& press : GetParam().presses) {
        SCOPED_TRACE("press " + std::to_string(++number));
        // Taken before Before(), which moves the policy to Asking when it asks; a cancel has to
        // bring back this state.
        const State prior = policy.state();
        const LoginPolicy::Request request =
            policy.Before(press.passwordNeeded, Environment("operator", press.environmentPassword));
        // Fatal, because with a wrong answer here the rest of the press would take the wrong path.
        ASSERT_EQ(request.ask, press.asked);
        if (request.ask) {
            EXPECT_EQ(request.userName, press.offered);
            ASSERT_EQ(policy.state(), State::Asking);
            if (press.answer == Answer::Cancel) {
                policy.Cancelled();
                // After a refusal this is Refused, so the press that follows a cancel asks again
                // although ISC_PASSWORD is still set.
                EXPECT_EQ(policy.state(), prior);
                // Nothing runs after a cancel, so the row's user, password, source and end are not
                // looked at.
                continue;
            }
            ASSERT_EQ(press.answer, Answer::Give);
            policy.Answered(press.user, press.password);
        }
        // Read after any answer and before the outcome is reported, as a run would use it.
        const ConnectionSettings& settings = policy.Settings();
        EXPECT_EQ(settings.userName, press.user);
        EXPECT_EQ(settings.password, press.password);
        EXPECT_EQ(settings.passwordSource, press.source);
        switch (press.end) {
            // The policy is told nothing of a success. So a refusal outlives a local run that
            // completes: refused with "pw", then a local list, then a server asks and offers
            // "operator".
            case End::Completed:
                break;
            case End::Failed:
                // A failure without a refusal clears an earlier one: in the last case the third
                // press takes "pw" again without asking.
                policy.RunFailed(false);
                EXPECT_EQ(policy.state(), State::Ready);
                break;
            case End::LoginRefused:
                // The next press that needs a password must ask, offering the name just tried:
                // after "lee" is refused it offers "lee", though the environment still says
                // "operator".
                policy.RunFailed(true);
                EXPECT_EQ(policy.state(), State::Refused);
                break;
            // Not reached by the cancel rows, which leave the loop body earlier; it keeps the
            // switch complete.
            case End::NotRun:
                break;
        }
    }
}

// Marks a field that the test does not compare in that row.
const std::string kNone;

// The last argument turns each case's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Presses, LoginPolicyTable,
    testing::Values(Case{"every_database_local_asks_nothing",
                         {{false, std::nullopt, false, kNone, Answer::None, "operator", "",
                           Source::NotNeeded, End::Completed},
                          {false, std::nullopt, false, kNone, Answer::None, "operator", "",
                           Source::NotNeeded, End::Failed}}},
                    Case{"local_with_ISC_PASSWORD_takes_it",
                         {{false, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::Completed}}},
                    Case{"server_asks_once_then_reuses",
                         {{true, std::nullopt, true, "operator", Answer::Give, "kim", "typed",
                           Source::Prompt, End::Failed},
                          {true, std::nullopt, false, kNone, Answer::None, "kim", "typed",
                           Source::Prompt, End::Completed}}},
                    Case{"server_with_ISC_PASSWORD_asks_nothing",
                         {{true, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::Completed}}},
                    Case{"refused_login_asked_again_offering_the_name_tried",
                         {{true, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::LoginRefused},
                          {true, "pw", true, "operator", Answer::Give, "lee", "second",
                           Source::Prompt, End::LoginRefused},
                          {true, "pw", true, "lee", Answer::Give, "lee", "third", Source::Prompt,
                           End::Completed},
                          {true, "pw", false, kNone, Answer::None, "lee", "third", Source::Prompt,
                           End::Completed}}},
                    Case{"cancel_runs_nothing_and_asks_again",
                         {{true, std::nullopt, true, "operator", Answer::Cancel, kNone, kNone,
                           Source::None, End::NotRun},
                          {true, std::nullopt, true, "operator", Answer::Give, "operator", "typed",
                           Source::Prompt, End::Completed}}},
                    Case{"cancel_after_a_refusal_keeps_the_refusal",
                         {{true, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::LoginRefused},
                          {true, "pw", true, "operator", Answer::Cancel, kNone, kNone, Source::None,
                           End::NotRun},
                          {true, "pw", true, "operator", Answer::Give, "operator", "again",
                           Source::Prompt, End::Completed}}},
                    Case{"password_typed_for_a_server_is_kept_for_a_local_list",
                         {{true, std::nullopt, true, "operator", Answer::Give, "kim", "typed",
                           Source::Prompt, End::Completed},
                          {false, std::nullopt, false, kNone, Answer::None, "kim", "typed",
                           Source::Prompt, End::Completed}}},
                    Case{"refusal_survives_a_local_list_in_between",
                         {{true, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::LoginRefused},
                          {false, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::Completed},
                          {true, "pw", true, "operator", Answer::Give, "operator", "new",
                           Source::Prompt, End::Completed}}},
                    Case{"a_failure_that_is_no_refusal_clears_it",
                         {{true, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::LoginRefused},
                          {false, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::Failed},
                          {true, "pw", false, kNone, Answer::None, "operator", "pw",
                           Source::Environment, End::Completed}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
