// A system account made for one test and removed after it, as a package makes one for its
// service (the tests run as root). Tools run as it through setpriv.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <utility>

namespace zq::test {

class SystemUser {
public:
    SystemUser();
    ~SystemUser();
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    bool made() const { return m_made; }
    const QString& name() const { return m_name; }
    // The account's user and group id.
    std::pair<uid_t, gid_t> ids() const;
    // The setpriv arguments that run program as this account, its group alone.
    QStringList runAs(const QString& program) const;

private:
    QString m_name;
    bool m_made = false;
};

} // namespace zq::test
