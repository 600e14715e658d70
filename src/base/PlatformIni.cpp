#include "base/PlatformIni.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace zq {

namespace {
QString makeKey(const QString& section, const QString& key)
{
    return section.trimmed().toLower() + QLatin1Char('/') + key.trimmed().toLower();
}

// "value   ; comment" -> "value". A ';' or '#' starts a comment only at the line's start
// or after white space, so "host:21" and "a;b" stay whole.
QString stripComment(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c == QLatin1Char(';') || c == QLatin1Char('#')) && (i == 0 || text.at(i - 1).isSpace()))
            return text.left(i);
    }
    return text;
}
} // namespace

PlatformIni PlatformIni::load(const QString& path)
{
    // A small text file: anything else (a FIFO that would hold the read for ever, a link to
    // /dev/zero that would never end) is passed over, and said.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (!info.isFile() || info.size() > MaxBytes) {
        qWarning("%s is not a regular file of at most %lld bytes: passed over", qPrintable(path), MaxBytes);
        return {};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return parse(QString::fromUtf8(f.read(MaxBytes)));
}

PlatformIni PlatformIni::parse(const QString& text)
{
    PlatformIni ini;
    QString section;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = stripComment(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        ini.set(section, line.left(eq), line.mid(eq + 1).trimmed());
    }
    return ini;
}

QString PlatformIni::value(const QString& section, const QString& key, const QString& fallback) const
{
    return m_values.value(makeKey(section, key), fallback);
}

void PlatformIni::set(const QString& section, const QString& key, const QString& value)
{
    m_values.insert(makeKey(section, key), value);
}

} // namespace zq
