/*
 * When the process runs as root and the machine root folder belongs to another user, the code
 * turns the whole process into that user, with its groups and its HOME, USER and LOGNAME.
 * Otherwise it changes nothing and returns an empty OwnerSwitch. On success the OwnerSwitch holds
 * a success Outcome and the account name. If the switch cannot be made, it holds a failure that
 * names the owner.
 */
#include "platform/MachineOwner.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

OwnerSwitch ActAsMachineOwner(const QString& rootDir)
{
    struct stat st {};
    // If the process is not root, the folder cannot be stat'ed, or root owns it, nothing is
    // changed and an empty result is returned.
    if (::geteuid() != 0 || ::stat(QFile::encodeName(rootDir).constData(), &st) != 0 || st.st_uid == 0)
        return {};
    const auto refuse = [&rootDir](const QString& why) {
        return OwnerSwitch{Outcome::failure(QStringLiteral("the machine root %1 belongs to another user, %2: run this as "
                                                           "that user")
                                                .arg(rootDir, why)),
                           {}};
    };
    const passwd* account = ::getpwuid(st.st_uid);
    if (!account)
        return refuse(QStringLiteral("uid %1, which has no account").arg(st.st_uid));
    const QString name = QString::fromLocal8Bit(account->pw_name);
    // Copied here because getpwuid returns static storage that later lookups may reuse.
    const QByteArray home(account->pw_dir);
    const gid_t group = account->pw_gid;
    // The groups first, while the process may still set them; the user last.
    if (::initgroups(account->pw_name, group) != 0 || ::setgid(group) != 0 || ::setuid(st.st_uid) != 0)
        return refuse(QStringLiteral("%1, whom it cannot act as (%2)").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    if (::setuid(0) == 0 || ::getuid() != st.st_uid || ::geteuid() != st.st_uid)
        std::abort(); // root could be taken back: nothing may run on
    ::setenv("HOME", home.constData(), 1);
    ::setenv("USER", account->pw_name, 1);
    ::setenv("LOGNAME", account->pw_name, 1);
    return {Outcome::success(), name};
}

} // namespace zq
