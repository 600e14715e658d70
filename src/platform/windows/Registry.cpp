// The registry on Windows: the real HKEY_LOCAL_MACHINE through the Reg* calls. Each call opens
// the key, does its one query or store, and closes the key again.
//
// Every key is opened and created in the 32-bit view (WOW6432Node on 64-bit Windows): the
// program this one replaces and the card software are 32-bit programs, and their keys are
// there. So this program shares its settings with the one it replaces and finds the card
// software's key.
#include "platform/Registry.h"

#include "platform/Console.h"

#include <QByteArray>
#include <QSet>

#include <windows.h>

namespace zq {

namespace {

RegistryStatus statusOf(LSTATUS rc, RegistryStatus notFound)
{
    switch (rc) {
    case ERROR_SUCCESS: return RegistryStatus::Ok;
    case ERROR_FILE_NOT_FOUND: return notFound;
    case ERROR_ACCESS_DENIED: return RegistryStatus::Refused;
    default: return RegistryStatus::Failed;
    }
}

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// An open key of HKEY_LOCAL_MACHINE, closed when it goes.
class OpenKey {
public:
    OpenKey(const QString& path, REGSAM access)
        : m_status(statusOf(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, access | KEY_WOW64_32KEY, &m_key),
                            RegistryStatus::KeyMissing))
    {
    }
    ~OpenKey()
    {
        if (m_status == RegistryStatus::Ok)
            RegCloseKey(m_key);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    RegistryStatus status() const { return m_status; }
    HKEY handle() const { return m_key; }

    // The bytes of a value of the given type.
    RegistryStatus query(const QString& name, DWORD wanted, QByteArray* data) const
    {
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = RegQueryValueExW(m_key, wide(name), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            return statusOf(rc, RegistryStatus::ValueMissing);
        if (type != wanted)
            return RegistryStatus::WrongType;
        data->resize(qsizetype(size));
        rc = RegQueryValueExW(m_key, wide(name), nullptr, &type, reinterpret_cast<BYTE*>(data->data()), &size);
        // A value rewritten between the two queries (now larger, or of another type) is not read.
        if (rc != ERROR_SUCCESS || type != wanted)
            return RegistryStatus::Failed;
        data->truncate(qsizetype(size));
        return RegistryStatus::Ok;
    }

private:
    HKEY m_key = nullptr;
    RegistryStatus m_status;
};

// Where Windows kept a 32-bit program's writes to a machine key when it ran without
// administrator rights (registry virtualisation): a copy under the user's VirtualStore, which
// a 64-bit program never sees. The copy of the key, or "" when there is none.
QString virtualStoreCopy(const QString& key)
{
    QString below = key;
    if (below.startsWith(QLatin1String("SOFTWARE\\"), Qt::CaseInsensitive))
        below.insert(int(qstrlen("SOFTWARE\\")), QLatin1String("WOW6432Node\\"));
    const QString copy = QStringLiteral("Software\\Classes\\VirtualStore\\MACHINE\\") + below;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(copy), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return {};
    RegCloseKey(h);
    return QStringLiteral("HKEY_CURRENT_USER\\") + copy;
}

class Win32Registry final : public Registry {
public:
    RegistryStatus createKey(const QString& key) override
    {
        if (OpenKey(key, KEY_QUERY_VALUE).status() == RegistryStatus::Ok)
            return RegistryStatus::Ok;
        tellOfVirtualStoreCopy(key);
        HKEY h = nullptr;
        const LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_WRITE | KEY_WOW64_32KEY, nullptr, &h, nullptr);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(h);
        return statusOf(rc, RegistryStatus::KeyMissing);
    }

    RegistryRead<QString> readString(const QString& key, const QString& name) override
    {
        const RegistryRead<QByteArray> data = readBytes(key, name, REG_SZ);
        RegistryRead<QString> read{data.status, {}};
        if (read.ok()) {
            const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.value.constData()),
                                                    data.value.size() / 2);
            const qsizetype nul = text.indexOf(QChar(0));
            read.value = nul < 0 ? text : text.left(nul);
        }
        return read;
    }

    RegistryRead<quint32> readDword(const QString& key, const QString& name) override
    {
        const RegistryRead<QByteArray> data = readBytes(key, name, REG_DWORD);
        RegistryRead<quint32> read{data.status, 0};
        if (read.ok() && data.value.size() > qsizetype(sizeof(DWORD)))
            read.status = RegistryStatus::Failed;
        if (read.ok()) {
            for (qsizetype i = data.value.size(); i-- > 0;)
                read.value = read.value << 8 | quint8(data.value.at(i));
        }
        return read;
    }

    RegistryStatus writeString(const QString& key, const QString& name, const QString& text) override
    {
        const OpenKey open(key, KEY_SET_VALUE);
        if (open.status() != RegistryStatus::Ok)
            return open.status();
        // The stored size counts the terminating NUL.
        const DWORD size = DWORD((text.size() + 1) * sizeof(wchar_t));
        return statusOf(RegSetValueExW(open.handle(), wide(name), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.utf16()), size),
                        RegistryStatus::KeyMissing);
    }

private:
    // The bytes of a value of the given type.
    RegistryRead<QByteArray> readBytes(const QString& key, const QString& name, DWORD type)
    {
        RegistryRead<QByteArray> read;
        const OpenKey open(key, KEY_QUERY_VALUE);
        read.status = open.status();
        if (read.status == RegistryStatus::KeyMissing)
            tellOfVirtualStoreCopy(key);
        if (read.ok())
            read.status = open.query(name, type, &read.value);
        return read;
    }

    // A missing machine key whose virtualised copy exists is named once: the values there
    // are the old program's, which it believed it had stored for the machine.
    void tellOfVirtualStoreCopy(const QString& key)
    {
        if (m_toldOf.contains(key.toLower()))
            return;
        m_toldOf.insert(key.toLower());
        const QString copy = virtualStoreCopy(key);
        if (!copy.isEmpty())
            PrintStatus(QStringLiteral("HKEY_LOCAL_MACHINE\\%1 is missing, but %2 holds a copy of it that Windows "
                                       "kept for this user when a program without administrator rights wrote it; "
                                       "it is not used: copy its values into the machine key")
                            .arg(key, copy));
    }

    QSet<QString> m_toldOf; // keys looked for in the VirtualStore
};

} // namespace

std::unique_ptr<Registry> Registry::open(const MachineRoot&)
{
    return std::make_unique<Win32Registry>();
}

} // namespace zq
