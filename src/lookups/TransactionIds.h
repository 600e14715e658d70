// Symtio transaction ids: the local date and time as yyyyMMddHHmmss, never one a till has
// sent before. Two activations in one second, the hour the autumn clock change repeats, or a
// clock stepped back would repeat the time; the id then takes the next second after the last
// one sent. The last id is kept in a small file, so a restart does not forget it.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace zq {

class TransactionIds {
public:
    // file: where the last id is kept (read at the first id, written before each id is
    // used); empty: only while the program runs. now: the local clock.
    TransactionIds(QString file, std::function<QDateTime()> now);

    // The id for the next activation, recorded as used. A file that cannot be written leaves
    // the id unrecorded there; writeFailed() says so.
    QString next();
    bool writeFailed() const { return m_writeFailed; }

private:
    QString m_file;
    std::function<QDateTime()> m_now;
    QString m_last; // the last id used; empty before the first
    bool m_loaded = false;
    bool m_writeFailed = false;
};

} // namespace zq
