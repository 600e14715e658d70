/*
 * Creates a system account with its own group and a random name from zqsvc100000 to zqsvc999998 at
 * construction, and deletes it at destruction only if useradd exited with 0. ids() asks id for the
 * numbers. runAs() builds setpriv arguments that switch to the account's ids and drop
 * supplementary groups.
 */
#include "support/SystemUser.h"

#include <QProcess>
#include <QRandomGenerator>

namespace zq::test {

SystemUser::SystemUser() : m_name(QStringLiteral("zqsvc%1").arg(QRandomGenerator::global()->bounded(100000, 999999)))
{
    m_made = QProcess::execute(QStringLiteral("useradd"), {"--system", "--no-create-home", "--user-group", "--shell",
                                                          "/usr/sbin/nologin", m_name})
        == 0;
}

SystemUser::~SystemUser()
{
    if (m_made)
        QProcess::execute(QStringLiteral("userdel"), {m_name});
}

std::pair<uid_t, gid_t> SystemUser::ids() const
{
    QProcess id;
    id.start(QStringLiteral("id"), {"-u", m_name});
    id.waitForFinished();
    const uid_t uid = id.readAll().trimmed().toUInt();
    id.start(QStringLiteral("id"), {"-g", m_name});
    id.waitForFinished();
    return {uid, gid_t(id.readAll().trimmed().toUInt())};
}

QStringList SystemUser::runAs(const QString& program) const
{
    return {"--reuid", m_name, "--regid", m_name, "--clear-groups", program};
}

} // namespace zq::test
