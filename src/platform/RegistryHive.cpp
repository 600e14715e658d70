// The registry on Linux: HKEY_LOCAL_MACHINE kept in the hive file <root>/system.reg.
// The file is the only state: every call reads it afresh (so edits made by hand while the
// bridge runs are seen, as regedit's are on Windows) and every change rewrites it atomically.
#include "platform/HiveFile.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <cstdio>
#include <cstring>

namespace zq {

namespace {

const QLatin1String kMachineRoot("HKEY_LOCAL_MACHINE");
constexpr quint32 kWriteRights = KEY_SET_VALUE | 0x0004; // set value, create sub key

void tellOperator(const QString& text)
{
    std::fprintf(stderr, "zevoqln: %s\n", qPrintable(text));
    std::fflush(stderr);
}

class HiveRegistry final : public Registry {
public:
    explicit HiveRegistry(QString path) : m_path(std::move(path)) {}

    long openKey(const QString& subKey, quint32 access, RegKey* key) override
    {
        const QString path = fullPath(subKey);
        if (!load().keyExists(path))
            return RegResult::FileNotFound;
        if ((access & kWriteRights) && !writable())
            return RegResult::AccessDenied;
        *key = addHandle(path, access);
        return RegResult::Success;
    }

    long createKey(const QString& subKey, quint32 access, RegKey* key) override
    {
        if (!writable())
            return RegResult::AccessDenied;
        const QString path = fullPath(subKey);
        HiveFile hive = load();
        if (!hive.findKey(path) && path != kMachineRoot) {
            hive.addKey(path);
            if (const long rc = store(hive))
                return rc;
        }
        *key = addHandle(path, access);
        return RegResult::Success;
    }

    long queryValue(RegKey key, const QString& name, quint32* type, quint8* data, quint32* size) override
    {
        const auto h = m_handles.constFind(key);
        if (h == m_handles.cend())
            return RegResult::InvalidHandle;
        if (!(h->access & KEY_QUERY_VALUE))
            return RegResult::AccessDenied;
        HiveFile hive = load();
        if (!hive.keyExists(h->path))
            return RegResult::KeyDeleted;
        const HiveKey* k = hive.findKey(h->path); // none for HKEY_LOCAL_MACHINE itself
        const HiveValue* v = k ? HiveFile::findValue(*k, name) : nullptr;
        if (!v)
            return RegResult::FileNotFound;
        if (type)
            *type = v->type;
        if (!size)
            return data ? kInvalidParameter : RegResult::Success;
        const quint32 needed = quint32(v->data.size());
        const quint32 room = *size;
        *size = needed;
        if (!data)
            return RegResult::Success;
        if (room < needed)
            return RegResult::MoreData;
        std::memcpy(data, v->data.constData(), needed);
        return RegResult::Success;
    }

    long setValue(RegKey key, const QString& name, quint32 type, const quint8* data, quint32 size) override
    {
        const auto h = m_handles.constFind(key);
        if (h == m_handles.cend())
            return RegResult::InvalidHandle;
        if (!(h->access & KEY_SET_VALUE) || !writable())
            return RegResult::AccessDenied;
        HiveFile hive = load();
        if (!hive.keyExists(h->path))
            return RegResult::KeyDeleted;
        HiveFile::setValue(hive.addKey(h->path), name, type, QByteArray(reinterpret_cast<const char*>(data), size));
        return store(hive);
    }

    long closeKey(RegKey key) override
    {
        return m_handles.remove(key) ? RegResult::Success : RegResult::InvalidHandle;
    }

private:
    static constexpr long kInvalidParameter = 87;

    struct Handle {
        QString path;
        quint32 access = 0;
    };

    static QString fullPath(const QString& subKey)
    {
        const QString sub = HiveFile::normalizePath(subKey);
        return sub.isEmpty() ? QString(kMachineRoot) : kMachineRoot + QLatin1Char('\\') + sub;
    }

    RegKey addHandle(const QString& path, quint32 access)
    {
        const RegKey key = m_nextHandle++;
        m_handles.insert(key, Handle{path, access});
        return key;
    }

    // A hive marked read-only (no write permission bits) counts as one the process may not
    // write, even for root, the way the read-only attribute works on Windows.
    bool writable() const
    {
        if (m_frozen)
            return false;
        const QFileInfo info(m_path);
        if (!info.exists())
            return true;
        const auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        return info.isWritable() && (info.permissions() & anyWrite);
    }

    // The hive as the file holds it now; empty when there is none. A file that cannot be
    // parsed is moved aside so that it is never overwritten; one that cannot be read, or
    // not moved, freezes the registry: this process then never writes the hive.
    HiveFile load()
    {
        if (m_frozen)
            return {};
        QFile file(m_path);
        if (!file.exists())
            return {};
        if (!file.open(QIODevice::ReadOnly)) {
            freeze(QStringLiteral("registry hive %1 cannot be read (%2); running on an empty registry")
                       .arg(m_path, file.errorString()));
            return {};
        }
        QString error;
        if (auto hive = HiveFile::parse(file.readAll(), &error))
            return std::move(*hive);
        file.close();
        const QString aside = m_path + QStringLiteral(".bad-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
        if (!QFile::rename(m_path, aside)) {
            freeze(QStringLiteral("registry hive %1 cannot be parsed (%2) nor moved aside; "
                                  "running on an empty registry that is not saved").arg(m_path, error));
            return {};
        }
        tellOperator(QStringLiteral("registry hive %1 cannot be parsed (%2); moved aside as %3, "
                                    "running on an empty registry").arg(m_path, error, aside));
        return {};
    }

    void freeze(const QString& why)
    {
        m_frozen = true;
        tellOperator(why);
    }

    long store(const HiveFile& hive)
    {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return RegResult::AccessDenied;
        // Unbuffered, so that a short write (a full disk) shows in write()'s result; a
        // buffered QSaveFile would commit the truncated file.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return file.error() == QFileDevice::PermissionsError ? RegResult::AccessDenied : RegResult::IoFailed;
        // The hive holds service passwords: owner only, or stricter where the operator set it.
        constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadUser | QFileDevice::WriteUser;
        const QFileDevice::Permissions existing = QFile::permissions(m_path);
        if (!file.setPermissions(QFile::exists(m_path) ? existing & ownerOnly : ownerOnly))
            return RegResult::IoFailed;
        const QByteArray bytes = hive.serialize();
        if (file.write(bytes) != bytes.size() || !file.commit())
            return RegResult::IoFailed;
        return RegResult::Success;
    }

    QString m_path;
    QHash<RegKey, Handle> m_handles;
    RegKey m_nextHandle = 1;
    bool m_frozen = false;
};

} // namespace

std::unique_ptr<Registry> Registry::open(const MachineRoot& root)
{
    return std::make_unique<HiveRegistry>(root.hivePath());
}

} // namespace zq
