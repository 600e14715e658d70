// A pseudo-terminal pair for tests: the test holds the master side, as the host's end of
// the serial line, and gives the slave path to the bridge as its port.
#pragma once

#include <QByteArray>
#include <QString>

namespace zq::test {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    void write(const QByteArray& bytes);
    // Runs the event loop until `until` has arrived from the bridge (or timeoutMs passed)
    // and returns everything up to and including it that was not returned before.
    QByteArray readUntil(const QByteArray& until, int timeoutMs = 20000);

private:
    void drain();
    int m_master = -1;
    int m_slaveKeep = -1;
    QString m_slavePath;
    QByteArray m_pending;
};

} // namespace zq::test
