// The registry on Linux: HKEY_LOCAL_MACHINE kept in the hive file <root>/system.reg.
// The file is the only state: every call reads it afresh (so edits made by hand while the
// bridge runs are seen, as regedit's are on Windows) and every change rewrites it atomically.
#include "platform/Registry.h"

#include "platform/MachineRoot.h"
#include "platform/posix/HiveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace zq {

namespace {

const QLatin1String kMachineRoot("HKEY_LOCAL_MACHINE");

void tellOperator(const QString& text)
{
    std::fprintf(stderr, "zevoqln: %s\n", qPrintable(text));
    std::fflush(stderr);
}

class HiveRegistry final : public Registry {
public:
    explicit HiveRegistry(QString path) : m_path(std::move(path)) {}

    RegistryStatus createKey(const QString& key) override
    {
        const QString path = fullPath(key);
        HiveFile hive = load();
        if (hive.keyExists(path))
            return RegistryStatus::Ok;
        if (!writable())
            return RegistryStatus::Refused;
        hive.addKey(path);
        return store(hive);
    }

    RegistryRead<QString> readString(const QString& key, const QString& name) override
    {
        RegistryRead<QString> read;
        QByteArray data;
        read.status = find(key, name, kRegSz, &data);
        if (read.ok()) {
            const qsizetype nul = data.indexOf('\0');
            read.value = QString::fromLatin1(nul < 0 ? data : data.left(nul));
        }
        return read;
    }

    RegistryRead<quint32> readDword(const QString& key, const QString& name) override
    {
        RegistryRead<quint32> read;
        QByteArray data;
        read.status = find(key, name, kRegDword, &data);
        if (read.ok() && data.size() > 4)
            read.status = RegistryStatus::Failed;
        if (read.ok()) {
            // Little-endian; a shorter value reads as its bytes, as the Win32 query gives them.
            for (qsizetype i = data.size(); i-- > 0;)
                read.value = read.value << 8 | quint8(data.at(i));
        }
        return read;
    }

    RegistryStatus writeString(const QString& key, const QString& name, const QString& text) override
    {
        if (!writable())
            return RegistryStatus::Refused;
        HiveFile hive = load();
        HiveKey* k = hive.findKey(fullPath(key));
        if (!k)
            return RegistryStatus::KeyMissing;
        HiveFile::setValue(*k, name, kRegSz, text.toLatin1() + '\0');
        return store(hive);
    }

private:
    static constexpr quint32 kRegSz = 1;
    static constexpr quint32 kRegDword = 4;

    static QString fullPath(const QString& subKey)
    {
        const QString sub = HiveFile::normalizePath(subKey);
        return sub.isEmpty() ? QString(kMachineRoot) : kMachineRoot + QLatin1Char('\\') + sub;
    }

    // The bytes of a value of the given type, read from the hive as it is now.
    RegistryStatus find(const QString& key, const QString& name, quint32 type, QByteArray* data)
    {
        const QString path = fullPath(key);
        const HiveFile hive = load();
        if (!hive.keyExists(path))
            return RegistryStatus::KeyMissing;
        const HiveKey* k = hive.findKey(path); // none for HKEY_LOCAL_MACHINE itself
        const HiveValue* v = k ? HiveFile::findValue(*k, name) : nullptr;
        if (!v)
            return RegistryStatus::ValueMissing;
        if (v->type != type)
            return RegistryStatus::WrongType;
        *data = v->data;
        return RegistryStatus::Ok;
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

    RegistryStatus store(const HiveFile& hive)
    {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return RegistryStatus::Refused;
        // Unbuffered, so that a short write (a full disk) shows in write()'s result; a
        // buffered QSaveFile would commit the truncated file.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return file.error() == QFileDevice::PermissionsError ? RegistryStatus::Refused : RegistryStatus::Failed;
        // The hive holds service passwords: owner only, or stricter where the operator set it.
        constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadUser | QFileDevice::WriteUser;
        const QFileDevice::Permissions existing = QFile::permissions(m_path);
        if (!file.setPermissions(QFile::exists(m_path) ? existing & ownerOnly : ownerOnly))
            return RegistryStatus::Failed;
        const QByteArray bytes = hive.serialize();
        if (file.write(bytes) != bytes.size() || !file.commit())
            return RegistryStatus::Failed;
        return RegistryStatus::Ok;
    }

    QString m_path;
    bool m_frozen = false;
};

} // namespace

std::unique_ptr<Registry> Registry::open(const MachineRoot& root)
{
    return std::make_unique<HiveRegistry>(root.hivePath());
}

} // namespace zq
