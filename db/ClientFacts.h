// What the Firebird client library says of itself and of the configuration it reads.
//
// The client reads its configuration, and the environment that moves it (FIREBIRD, and
// FIREBIRD_LOCK for the engines), once, the first time it is asked anything about it. So this
// process asks through a child process: it can look before it decides what to set.
#pragma once

#include <string>
#include <vector>

namespace db {

/// The client's own answers, as read through its configuration interface.
struct ClientFacts {
    /// isc_get_client_version's text, e.g. "LI-V6.3.5.3140 Firebird 4.0".
    std::string version;
    /// The file the client library was loaded from, as the loader found it (e.g.
    /// "/lib/x86_64-linux-gnu/libfbclient.so.2"); empty when the loader did not say.
    std::string libraryFile;
    /// The Firebird version, from the end of that text (4 and 0 for "Firebird 4.0"); 0 when it
    /// names none. isc_get_client_major_version gives InterBase's numbers, 6.3, for every one.
    int major = 0;
    int minor = 0;
    /// The folder the client reads firebird.conf and plugins.conf from ($FIREBIRD when set),
    /// without a trailing "/".
    std::string rootFolder;
    /// The folder it loads plugin modules from, without a trailing "/".
    std::string pluginsFolder;
    /// The providers it tries, in order, as its configuration lists them ("Providers").
    std::vector<std::string> providers;
    /// The ServerMode its configuration gives; Firebird 3 answers "" when no line sets it.
    std::string serverMode;
    /// Why the client could not be asked; everything else is empty then.
    std::string problem;
};

/// Loads `file` in a child process and asks it; this process loads and reads nothing. Call it
/// while no other thread of this process uses the client library. Never throws beyond
/// std::bad_alloc.
ClientFacts AskClient(const std::string& file);

/// The answers of `facts` (version, library file, folders, providers, ServerMode) as one text,
/// which FactsFromAnswer reads back; equal texts for equal answers. Pure.
std::string AnswerText(const ClientFacts& facts);

/// The facts an AnswerText gives, as AskClient would have made them of that answer. Pure.
ClientFacts FactsFromAnswer(const std::string& text);

/// The names of a list setting such as Providers, as the client's configuration reader splits
/// it: at blanks, tabs, commas and semicolons, any number of them together. Pure.
std::vector<std::string> SplitProviders(const std::string& text);

/// `names` joined with ",", as a Providers value. Pure.
std::string JoinProviders(const std::vector<std::string>& names);

/// `folder` without the trailing "/"s, "/" itself kept. Pure.
std::string WithoutTrailingSlashes(std::string folder);

}  // namespace db
