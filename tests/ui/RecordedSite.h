// Where the recorded window runs take place: a temporary Wine prefix whose site list names the
// recorded run's one database, and the login in the environment, so that no dialog asks for it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "RecordedRunSteps.h"
#include "UiTestSupport.h"

namespace uitest {

/// Makes the prefix with drive_c/zelmora/User.ini naming recordedrun::kDatabase in slot 1, and
/// sets WINEPREFIX to it and ISC_USER and ISC_PASSWORD to the recorded login; the prefix is
/// removed and the variables are put back when the object ends.
class RecordedSite {
  public:
    RecordedSite()
        : error_(WriteSiteList()),
          winePrefix_("WINEPREFIX", QFile::encodeName(prefix_.path())),
          user_("ISC_USER", recordedrun::kUserName),
          password_("ISC_PASSWORD", recordedrun::kPassword) {}

    /// What could not be made, or "" when the prefix and its site list are in place.
    const QString& Error() const { return error_; }

  private:
    QString WriteSiteList() const {
        if (!prefix_.isValid())
            return QStringLiteral("no temporary folder: ") + prefix_.errorString();
        if (!QDir(prefix_.path()).mkpath(QStringLiteral("drive_c/zelmora")))
            return QStringLiteral("cannot make drive_c/zelmora in ") + prefix_.path();
        QFile siteList(prefix_.filePath(QStringLiteral("drive_c/zelmora/User.ini")));
        if (!siteList.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + siteList.fileName();
        siteList.write(QByteArray("[User]\r\nData_Path_1=") + recordedrun::kDatabase + "\r\n");
        siteList.close();
        return {};
    }

    QTemporaryDir prefix_;
    QString error_;
    EnvironmentGuard winePrefix_;
    EnvironmentGuard user_;
    EnvironmentGuard password_;
};

}  // namespace uitest
