// REGEDIT4 parsing and writing for the hive file that stands in for the registry.
#include "platform/posix/HiveFile.h"

#include <QStringList>

namespace zq {

namespace {

// After the text is split into lines and each is trimmed, the first line must equal this exactly.
const QLatin1String kHeader("REGEDIT4");

bool samePath(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A normalized path with no backslash is a root such as "HKEY_CURRENT_USER"; roots count as
// existing even when no block of theirs is stored.
bool isRootPath(const QString& path)
{
    return !path.isEmpty() && !path.contains(QLatin1Char('\\'));
}

// Reads a double-quoted text starting at text[pos] == '"'; "\\" and "\"" are escapes, any
// other backslash stays as it is. Sets pos after the closing quote.
std::optional<QString> readQuoted(const QString& text, qsizetype& pos)
{
    // Example: the text "C:\dir\\x\"y" gives C:\dir\x"y, because the backslash before d is kept as
    // it is. With no closing quote the result is nothing and pos is unchanged.
    QString out;
    for (qsizetype i = pos + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            pos = i + 1;
            return out;
        }
        if (c == QLatin1Char('\\') && i + 1 < text.size()
            && (text.at(i + 1) == QLatin1Char('\\') || text.at(i + 1) == QLatin1Char('"'))) {
            out.append(text.at(++i));
            continue;
        }
        out.append(c);
    }
    return std::nullopt;
}

QString quoted(const QString& text)
{
    QString out = text;
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslash just added before each quote.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

std::optional<QByteArray> readHexBytes(const QString& text)
{
    QByteArray out;
    const QString body = text.trimmed();
    // An empty body is a valid value with no bytes, as in "hex:".
    if (body.isEmpty())
        return out;
    QStringList parts = body.split(QLatin1Char(','));
    if (parts.last().trimmed().isEmpty())
        parts.removeLast(); // a trailing comma, as some tools leave
    for (const QString& part : parts) {
        const QString digits = part.trimmed();
        bool ok = false;
        const uint byte = digits.toUInt(&ok, 16);
        // An empty part such as the middle of "01,,02" fails toUInt, so the whole value is
        // rejected; so is any part with more than two digits.
        if (!ok || digits.size() > 2)
            return std::nullopt;
        out.append(char(byte));
    }
    return out;
}

QString hexBytes(const QByteArray& data)
{
    QStringList parts;
    for (char c : data)
        parts.append(QStringLiteral("%1").arg(uint(quint8(c)), 2, 16, QLatin1Char('0')));
    return parts.join(QLatin1Char(','));
}

// A REG_SZ that the quoted form can carry: one terminating NUL, no other NUL, no control
// characters (a line end inside the quotes would break the file).
bool fitsQuotedForm(const HiveValue& v)
{
    if (v.type != 1 || v.data.isEmpty() || v.data.back() != '\0')
        return false;
    // The i + 1 bound leaves out the terminating NUL, which is below 0x20. Bytes of 0x80 and above
    // pass because they are compared unsigned.
    for (qsizetype i = 0; i + 1 < v.data.size(); ++i)
        if (quint8(v.data.at(i)) < 0x20)
            return false;
    return true;
}

std::optional<HiveValue> parseValueLine(const QString& line, QString* why)
{
    HiveValue v;
    qsizetype pos = 0;
    // A line that starts with @ names the key's default value, so v.name stays empty.
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else {
        const auto name = readQuoted(line, pos);
        if (!name) {
            *why = QStringLiteral("unterminated value name");
            return std::nullopt;
        }
        v.name = *name;
    }
    const QString rest = line.mid(pos).trimmed();
    if (!rest.startsWith(QLatin1Char('='))) {
        *why = QStringLiteral("'=' expected after the value name");
        return std::nullopt;
    }
    const QString data = rest.mid(1).trimmed();
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype end = 0;
        const auto text = readQuoted(data, end);
        if (!text || !data.mid(end).trimmed().isEmpty()) {
            *why = QStringLiteral("bad string value");
            return std::nullopt;
        }
        v.type = 1;
        // A quoted string is stored as Latin-1 with a NUL appended, so "ab" becomes 61 62 00. This
        // is the form fitsQuotedForm accepts when the value is written back.
        v.data = text->toLatin1() + '\0';
        return v;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const quint32 n = digits.toUInt(&ok, 16);
        // Up to eight hex digits are accepted: "dword:1a" gives 0x1a, and nine digits are
        // rejected.
        if (!ok || digits.size() > 8 || digits.startsWith(QLatin1Char('+'))) {
            *why = QStringLiteral("bad dword value");
            return std::nullopt;
        }
        v.type = 4;
        // The bytes are stored least significant first, so 0x1a is stored as 1a 00 00 00.
        for (int i = 0; i < 4; ++i)
            v.data.append(char((n >> (8 * i)) & 0xff));
        return v;
    }
    qsizetype colon = -1;
    if (data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        // colon is the index of ':' in "hex:".
        v.type = 3;
        colon = 3;
    } else if (data.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        const qsizetype close = data.indexOf(QLatin1String("):"));
        bool ok = false;
        // For "hex(7):00,00", close is 5, the type is parsed from "7", and colon becomes 6. For
        // "hex():" close is 4, so the type stays unparsed and the line fails.
        v.type = close > 4 ? data.mid(4, close - 4).toUInt(&ok, 16) : 0;
        if (!ok) {
            *why = QStringLiteral("bad value type");
            return std::nullopt;
        }
        colon = close + 1;
    } else {
        *why = QStringLiteral("unknown value format");
        return std::nullopt;
    }
    const auto bytes = readHexBytes(data.mid(colon + 1));
    if (!bytes) {
        *why = QStringLiteral("bad hex byte");
        return std::nullopt;
    }
    v.data = *bytes;
    return v;
}

} // namespace

QString HiveFile::normalizePath(const QString& path)
{
    // Example: "HKEY_X\\Soft\\\\A\\" becomes "HKEY_X\Soft\A", because empty pieces are dropped.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

std::optional<HiveFile> HiveFile::parse(const QByteArray& text, QString* error)
{
    HiveFile hive;
    // Splitting on LF and then removing a trailing CR accepts both CRLF and LF files.
    QStringList lines = QString::fromLatin1(text).split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (lines.isEmpty() || lines.first().trimmed() != kHeader) {
        *error = QStringLiteral("line 1: REGEDIT4 header missing");
        return std::nullopt;
    }
    HiveKey* current = nullptr;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // lineNo is taken before any continuation lines are joined, so an error is reported at the
        // line where the entry starts.
        const qsizetype lineNo = i + 1;
        QString line = lines.at(i).trimmed();
        // A comment ends at its line end, whatever its last character.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // A trailing backslash continues a long hex value on the next line.
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line.chop(1);
            // When the last line ends in a backslash, that backslash stays in place and there is
            // nothing left to join.
            line += lines.at(++i).trimmed();
        }
        if (line.startsWith(QLatin1Char('['))) {
            // The text between the brackets is taken before the closing ']' is checked. A leading
            // '-', which in regedit's syntax marks a key for removal, is rejected.
            const QString path = normalizePath(line.mid(1, line.size() - 2));
            if (!line.endsWith(QLatin1Char(']')) || path.isEmpty() || path.startsWith(QLatin1Char('-'))) {
                *error = QStringLiteral("line %1: bad key line").arg(lineNo);
                return std::nullopt;
            }
            // addKey also stores any missing parent keys. current points to the returned key until
            // the next key line.
            current = &hive.addKey(path);
            continue;
        }
        if (!current) {
            *error = QStringLiteral("line %1: value outside a key").arg(lineNo);
            return std::nullopt;
        }
        QString why;
        const auto value = parseValueLine(line, &why);
        if (!value) {
            *error = QStringLiteral("line %1: %2").arg(lineNo).arg(why);
            return std::nullopt;
        }
        // If the same name appears again under a key, the later value replaces the earlier one and
        // keeps the earlier one's position.
        setValue(*current, value->name, value->type, value->data);
    }
    return hive;
}

QByteArray HiveFile::serialize() const
{
    QString out = kHeader + QLatin1String("\r\n\r\n");
    for (const HiveKey& key : m_keys) {
        out += QLatin1Char('[') + key.path + QLatin1String("]\r\n");
        for (const HiveValue& v : key.values) {
            out += v.name.isEmpty() ? QStringLiteral("@") : quoted(v.name);
            out += QLatin1Char('=');
            // Plain strings are written quoted, four-byte type 4 values as dword, and type 3
            // values as hex:. Everything else is written as hex(type):, which includes a type 1
            // value that holds an embedded NUL.
            if (fitsQuotedForm(v)) {
                out += quoted(QString::fromLatin1(v.data.left(v.data.size() - 1)));
            } else if (v.type == 4 && v.data.size() == 4) {
                quint32 n = 0;
                for (int i = 3; i >= 0; --i)
                    n = (n << 8) | quint8(v.data.at(i));
                out += QStringLiteral("dword:%1").arg(n, 8, 16, QLatin1Char('0'));
            } else if (v.type == 3) {
                out += QLatin1String("hex:") + hexBytes(v.data);
            } else {
                out += QStringLiteral("hex(%1):").arg(v.type, 0, 16) + hexBytes(v.data);
            }
            out += QLatin1String("\r\n");
        }
        out += QLatin1String("\r\n");
    }
    // toLatin1 turns any character outside Latin-1 into '?'.
    return out.toLatin1();
}

bool HiveFile::keyExists(const QString& path) const
{
    // A root path exists whether or not it has a stored block.
    return isRootPath(normalizePath(path)) || findKey(path);
}

const HiveKey* HiveFile::findKey(const QString& path) const
{
    const QString p = normalizePath(path);
    // The search is linear and ignores case; the first key that matches is returned.
    for (const HiveKey& key : m_keys)
        if (samePath(key.path, p))
            return &key;
    return nullptr;
}

HiveKey* HiveFile::findKey(const QString& path)
{
    return const_cast<HiveKey*>(std::as_const(*this).findKey(path));
}

HiveKey& HiveFile::addKey(const QString& path)
{
    // Example: "HKLM\A\B" adds "HKLM\A" and then "HKLM\A\B". The loop starts at 1, so the root
    // gets no block of its own.
    const QStringList parts = normalizePath(path).split(QLatin1Char('\\'));
    QString sofar = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        sofar += QLatin1Char('\\') + parts.at(i);
        if (!findKey(sofar))
            m_keys.push_back(HiveKey{sofar, {}});
    }
    // This finds the last component unless the path named only a root, which leaves the loop
    // without running.
    if (HiveKey* key = findKey(sofar))
        return *key;
    m_keys.push_back(HiveKey{sofar, {}}); // a block for the root itself, as some files have
    return m_keys.back();
}

void HiveFile::removeKey(const QString& path)
{
    const QString p = normalizePath(path);
    // The trailing backslash makes sure removing "HKLM\A" does not also remove "HKLM\AB".
    const QString below = p + QLatin1Char('\\');
    std::erase_if(m_keys, [&](const HiveKey& key) {
        return samePath(key.path, p) || key.path.startsWith(below, Qt::CaseInsensitive);
    });
}

const HiveValue* HiveFile::findValue(const HiveKey& key, const QString& name)
{
    for (const HiveValue& v : key.values)
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

void HiveFile::setValue(HiveKey& key, const QString& name, quint32 type, const QByteArray& data)
{
    for (HiveValue& v : key.values) {
        // Names match without regard to case, so the name as first stored is kept.
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            v.type = type;
            v.data = data;
            return;
        }
    }
    key.values.push_back(HiveValue{name, type, data});
}

} // namespace zq
