// platform.ini: the optional per-machine configuration under the machine root
// ([ports], [hosts], [icverify], [transfer], [tls], [ssh], [log], [metrics]). A missing file or
// key gives the default; so does a file that is not a regular file of at most MaxBytes.
#pragma once

#include <QHash>
#include <QString>

namespace zq {

class PlatformIni {
public:
    static constexpr qint64 MaxBytes = 1024 * 1024;

    PlatformIni() = default;
    static PlatformIni load(const QString& path);
    static PlatformIni parse(const QString& text);

    // Section and key compare without regard to case.
    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    void set(const QString& section, const QString& key, const QString& value);

private:
    QHash<QString, QString> m_values; // "section/key" in lower case -> value
};

} // namespace zq
