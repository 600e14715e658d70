// The registry on Linux: HKEY_LOCAL_MACHINE kept in the hive file <root>/system.reg.
// The file is the only state: every call reads it afresh (so edits made by hand while the
// bridge runs are seen, as regedit's are on Windows) and every change rewrites it atomically.
// Changes from several processes (a bridge, --set run twice at once) are serialised by a lock
// of their own on the machine root's folder, held from reading the hive to renaming its new copy.
// A hive that exists but cannot be read or parsed is never written over: every read and
// every change fails, and readable() says why.
#include "platform/Registry.h"

#include "platform/MachineRoot.h"
#include "platform/posix/BoundedLock.h"
#include "platform/posix/HiveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

const QLatin1String kMachineRoot("HKEY_LOCAL_MACHINE");

// Writes all of bytes to fd; 0, or the errno of the write that failed.
int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// The exclusive lock that serialises changes of the hive: an flock on the folder that holds
// it, so that every user who may read the machine root can take it and no file is added.
// Released when it goes, or when the process dies.
class HiveLock {
public:
    explicit HiveLock(const QString& hivePath)
    {
        const QByteArray dir = QFile::encodeName(QFileInfo(hivePath).absolutePath());
        m_fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        // A change holds the lock for a few milliseconds; a holder that is stopped must not
        // stop this process for good.
        m_error = LockExclusiveWithin(m_fd, kBoundMs);
        if (m_error != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HiveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    bool held() const { return m_fd >= 0; }
    QString whyNot() const
    {
        if (m_error == ETIMEDOUT)
            return QStringLiteral("another change held it for %1 s").arg(kBoundMs / 1000);
        if (m_error == ECANCELED)
            return QStringLiteral("the wait for it was ended by a request to exit");
        return QString::fromLocal8Bit(std::strerror(m_error));
    }

private:
    static constexpr int kBoundMs = 10000;

    int m_fd = -1;
    int m_error = 0;
};

class HiveRegistry final : public Registry {
public:
    explicit HiveRegistry(QString path) : m_path(std::move(path)) {}

    RegistryStatus createKey(const QString& key) override
    {
        const QString path = fullPath(key);
        if (const auto hive = load(); hive && hive->keyExists(path))
            return RegistryStatus::Ok;
        return change([&](HiveFile& hive) {
            hive.addKey(path);
            return RegistryStatus::Ok;
        });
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
        if (unstorable(text))
            return RegistryStatus::Failed;
        return change([&](HiveFile& hive) {
            HiveKey* k = hive.findKey(fullPath(key));
            if (!k)
                return RegistryStatus::KeyMissing;
            HiveFile::setValue(*k, name, kRegSz, text.toLatin1() + '\0');
            return RegistryStatus::Ok;
        });
    }

    Outcome readable() override
    {
        QString why;
        if (!load(&why))
            return Outcome::failure(why);
        return Outcome::success();
    }

    // The hive holds one byte per character (ANSI text, read as Latin-1).
    std::optional<QChar> unstorable(const QString& text) const override
    {
        for (const QChar c : text)
            if (c.unicode() > 0xff)
                return c;
        return std::nullopt;
    }

    RegistryStatus deleteKey(const QString& key) override
    {
        return change([&](HiveFile& hive) {
            hive.removeKey(fullPath(key));
            return RegistryStatus::Ok;
        });
    }

    Outcome apply(const std::vector<RegistryChange>& changes) override
    {
        for (const RegistryChange& c : changes)
            if (c.kind == RegistryChange::Kind::SetString && unstorable(c.text))
                return Outcome::failure(QStringLiteral("%1 holds text the hive cannot keep").arg(c.name));
        QString why;
        const RegistryStatus status = change(
            [&](HiveFile& hive) {
                for (const RegistryChange& c : changes) {
                    const QString path = fullPath(c.key);
                    if (c.kind == RegistryChange::Kind::DeleteKey)
                        hive.removeKey(path);
                    else
                        HiveFile::setValue(hive.addKey(path), c.name, kRegSz, c.text.toLatin1() + '\0');
                }
                return RegistryStatus::Ok;
            },
            &why);
        if (status == RegistryStatus::Ok)
            return Outcome::success();
        return Outcome::failure(why.isEmpty() ? QStringLiteral("%1 cannot be written").arg(m_path) : why);
    }

private:
    static constexpr quint32 kRegSz = 1;
    static constexpr quint32 kRegDword = 4;
    // Far above any hive the program writes (some kilobytes); a bound for whatever is there.
    static constexpr qsizetype kMaxHiveSize = 4 * 1024 * 1024;

    static QString fullPath(const QString& subKey)
    {
        const QString sub = HiveFile::normalizePath(subKey);
        return sub.isEmpty() ? QString(kMachineRoot) : kMachineRoot + QLatin1Char('\\') + sub;
    }

    // The bytes of a value of the given type, read from the hive as it is now.
    RegistryStatus find(const QString& key, const QString& name, quint32 type, QByteArray* data)
    {
        const QString path = fullPath(key);
        const std::optional<HiveFile> hive = load();
        if (!hive)
            return RegistryStatus::Failed;
        if (!hive->keyExists(path))
            return RegistryStatus::KeyMissing;
        const HiveKey* k = hive->findKey(path); // none for HKEY_LOCAL_MACHINE itself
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
        const QFileInfo info(m_path);
        if (!info.exists())
            return true;
        const auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        return info.isWritable() && (info.permissions() & anyWrite);
    }

    // The hive as the file holds it now; an empty one when there is none. Nothing when the
    // file exists but cannot be read or parsed; *why then says so.
    std::optional<HiveFile> load(QString* why = nullptr) const
    {
        QString error;
        QString remedy;
        const std::optional<QByteArray> text = readHiveText(&error, &remedy);
        if (!text) {
            if (why)
                *why = QStringLiteral("registry hive %1 cannot be read (%2)%3").arg(m_path, error, remedy);
            return std::nullopt;
        }
        if (text->isNull())
            return HiveFile{};
        auto hive = HiveFile::parse(*text, &error);
        if (!hive && why)
            *why = QStringLiteral("registry hive %1 cannot be parsed (%2)").arg(m_path, error);
        return hive;
    }

    // ": it is root's (mode 0600); give it back: sudo chown zevoqln:zevoqln <hive>"
    QString ownerRemedy(const struct stat& st) const
    {
        const auto userName = [](uid_t uid) {
            const passwd* account = ::getpwuid(uid);
            return account ? QString::fromLocal8Bit(account->pw_name) : QString::number(uid);
        };
        const group* own = ::getgrgid(::getegid());
        return QStringLiteral(": it is %1's (mode %2); give it back: sudo chown %3:%4 %5")
            .arg(userName(st.st_uid))
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
            .arg(userName(::geteuid()), own ? QString::fromLocal8Bit(own->gr_name) : QString::number(::getegid()), m_path);
    }

    // The hive file's bytes; a null array when there is no file. Only a path that is not there
    // at all is no hive: a link to nowhere (a mount not up yet), a folder this user may not
    // enter, a FIFO or a device is one that cannot be read, as is one larger than kMaxHiveSize.
    // *remedy: for a hive that another user's file keeps from this one (a tool of an older
    // build run as root left it root's), whose it is and the command that gives it back; for a
    // link, never a command that would follow it.
    std::optional<QByteArray> readHiveText(QString* error, QString* remedy) const
    {
        const QByteArray path = QFile::encodeName(m_path);
        const auto failed = [error](int code) {
            *error = QString::fromLocal8Bit(std::strerror(code));
            return std::nullopt;
        };
        struct stat self {};
        const bool isLink = ::lstat(path.constData(), &self) == 0 && S_ISLNK(self.st_mode);
        // Never a command that would follow a link: root running it would hand over its target.
        const auto linkRemedy = [remedy] {
            *remedy = QStringLiteral(": it is a link to a file this user may not read; remove the link");
        };
        struct stat st {};
        // Checked before the open: opening a serial device would raise its control lines.
        if (::stat(path.constData(), &st) != 0) {
            const int code = errno;
            struct stat link {};
            if (code == ENOENT && ::lstat(path.constData(), &link) != 0 && errno == ENOENT)
                return QByteArray();
            if (code == EACCES && isLink)
                linkRemedy();
            return failed(code);
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            if (code == EACCES && isLink)
                linkRemedy();
            else if (code == EACCES && st.st_uid != ::geteuid())
                *remedy = ownerRemedy(st);
            return failed(code);
        }
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        if (::fstat(fd, &st) != 0)
            return failed(errno);
        if (!S_ISREG(st.st_mode)) {
            *error = QStringLiteral("not a regular file");
            return std::nullopt;
        }
        const auto tooLarge = [error] {
            *error = QStringLiteral("larger than %1 MB").arg(kMaxHiveSize / (1024 * 1024));
            return std::nullopt;
        };
        if (st.st_size > kMaxHiveSize)
            return tooLarge();
        // The file may grow while it is read: no more than the bound is taken.
        QByteArray text(kMaxHiveSize + 1, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, size_t(text.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failed(errno);
            if (n == 0)
                break;
            got += n;
        }
        if (got > kMaxHiveSize)
            return tooLarge();
        text.truncate(got);
        if (text.isNull())
            text = QByteArray("");
        return text;
    }

    // Reads the hive, lets edit change it and stores the result, all under the hive's lock.
    RegistryStatus change(const std::function<RegistryStatus(HiveFile&)>& edit, QString* why = nullptr)
    {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return RegistryStatus::Refused;
        const HiveLock lock(m_path);
        if (!lock.held()) {
            if (why)
                *why = QStringLiteral("%1 cannot be locked for a change (%2)").arg(m_path, lock.whyNot());
            return RegistryStatus::Refused;
        }
        if (!writable()) {
            if (why)
                *why = QStringLiteral("%1 may not be written").arg(m_path);
            return RegistryStatus::Refused;
        }
        std::optional<HiveFile> hive = load(why);
        if (!hive)
            return RegistryStatus::Failed;
        if (const RegistryStatus edited = edit(*hive); edited != RegistryStatus::Ok)
            return edited;
        return store(*hive, why);
    }

    // Replaces the hive by its new text. The new file keeps the owner, group and mode of the
    // one it replaces, so that a change made as root does not lock out the service's user;
    // a first hive made as root takes the owner and group of the machine root, mode 0600
    // (it holds service passwords).
    RegistryStatus store(const HiveFile& hive, QString* why) const
    {
        struct stat old {};
        const bool replaces = ::stat(QFile::encodeName(m_path).constData(), &old) == 0;
        struct stat dir {};
        const bool rootKnown = ::stat(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), &dir) == 0;
        // Unbuffered, so that nothing is held back in a buffer for commit() to write unchecked; a
        // buffered QSaveFile would commit the truncated file.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            if (why)
                *why = QStringLiteral("%1 cannot be written (%2)").arg(m_path, file.errorString());
            return file.error() == QFileDevice::PermissionsError ? RegistryStatus::Refused : RegistryStatus::Failed;
        }
        const int fd = file.handle();
        const mode_t mode = replaces ? (old.st_mode & 07777) : 0600;
        bool owned = true;
        if (replaces)
            owned = ::fchown(fd, old.st_uid, old.st_gid) == 0;
        else if (::geteuid() == 0 && rootKnown)
            owned = ::fchown(fd, dir.st_uid, dir.st_gid) == 0;
        if (!owned || ::fchmod(fd, mode) != 0) {
            file.cancelWriting();
            if (why)
                *why = QStringLiteral("%1 cannot be rewritten with its owner and mode (%2)")
                           .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            return RegistryStatus::Refused;
        }
        const QByteArray bytes = hive.serialize();
        // Written by the system's own call: after a short write Qt's error text is lost
        // ("Unknown error"), and the reason (a full disk, a file-size limit) is what to say.
        if (const int code = writeAll(fd, bytes); code != 0) {
            file.cancelWriting();
            if (why)
                *why = QStringLiteral("%1 cannot be written (%2)").arg(m_path, QString::fromLocal8Bit(std::strerror(code)));
            return RegistryStatus::Failed;
        }
        if (!file.commit()) {
            if (why)
                *why = QStringLiteral("%1 cannot be written (%2)").arg(m_path, file.errorString());
            return RegistryStatus::Failed;
        }
        return RegistryStatus::Ok;
    }

    QString m_path;
};

} // namespace

std::unique_ptr<Registry> Registry::open(const MachineRoot& root)
{
    return std::make_unique<HiveRegistry>(root.hivePath());
}

} // namespace zq
