// Access to the private loopback Firebird server that the CTest fixture FbServer starts with
// scripts/fbserver.sh, and control over it for tests that crash it on purpose.
#pragma once

#include <string>

#include "FbProbe.h"

namespace fbtest {

// Where the fixture's server listens and how to log in to it.
struct ServerInfo {
    std::string dir;  // the server's folder, $NERIVO_TEST_SERVER_DIR
    int port = 0;
    std::string password;  // SYSDBA's password on this server only

    // The attach string for the absolute path `file` on this server: "localhost/PORT:file".
    std::string Path(const std::string& file) const;
    // SYSDBA with this server's password.
    Login Sysdba() const { return Login{"SYSDBA", password}; }
};

// Reads the server's folder from $NERIVO_TEST_SERVER_DIR and its port and password from the
// files the fixture wrote there. Throws std::runtime_error, saying how to set the test up,
// if the variable or the files are missing, so that such a test fails instead of skipping.
ServerInfo RequireServer();

// Kills the fixture's server with SIGKILL, as a crash would, and waits until it is gone.
// Its connections break. Throws std::runtime_error if that fails. Other tests share this
// server: a test that kills it must run alone (CTest property RUN_SERIAL).
void KillServer();

// Stops the fixture's server if it still runs and starts it again on the same port with the
// same security database and password, so a ServerInfo read before stays valid. Returns once
// the server accepts connections. Throws std::runtime_error if it cannot.
void RestartServer();

}  // namespace fbtest
