// A Wine prefix in a temporary folder whose site list names the test's databases.
#pragma once

#include <map>
#include <string>

#include "support/TestDatabases.h"

namespace uitest {

/// Makes a temporary folder with drive_c/zelmora/User.ini and points WINEPREFIX at it for the
/// object's lifetime (the old value comes back afterwards). Databases made with DatabasePath
/// live in the same folder, which is removed with everything in it at the end. Throws
/// std::system_error / std::filesystem::filesystem_error when the folder cannot be made.
class TempWinePrefix {
  public:
    explicit TempWinePrefix(const std::string& tag);
    ~TempWinePrefix();
    TempWinePrefix(const TempWinePrefix&) = delete;
    TempWinePrefix& operator=(const TempWinePrefix&) = delete;

    /// Writes the site list: section [User] with Data_Path_<slot>=<name> for each entry.
    void WriteSiteList(const std::map<int, std::string>& slots) const;
    /// An absolute path for a database file named fileName inside the folder.
    std::string DatabasePath(const std::string& fileName) const;
    /// Creates the application's pre-4.0 database fileName (by default 3 estimates and 5
    /// estimate lines) and returns its path. Throws what the builder throws.
    std::string CreateApplicationDatabase(const std::string& fileName,
                                          const fbtest::AppDbOptions& options = {}) const;

    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    bool hadPrefix_;
    std::string oldPrefix_;
};

}  // namespace uitest
