// A TCP service on 127.0.0.1 for the lookup tests: records the bytes each connection sends
// and answers through a script called on connect and on every arrival of data.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace zq::test {

class ScriptedPeer : public QObject {
    Q_OBJECT
public:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        bool closed = false;
        int index = 0;
    };
    // Called with the connection after each arrival; received holds everything so far.
    using DataScript = std::function<void(Connection&)>;
    using ConnectScript = std::function<void(Connection&)>;

    explicit ScriptedPeer(QObject* parent = nullptr);
    ~ScriptedPeer() override;

    // Listens on 127.0.0.1 at a free port; returns "127.0.0.1:port".
    QString start();
    quint16 port() const { return m_server.serverPort(); }

    void onConnect(ConnectScript script) { m_onConnect = std::move(script); }
    void onData(DataScript script) { m_onData = std::move(script); }

    int connectionCount() const { return int(m_connections.size()); }
    Connection& connection(int i) { return *m_connections.at(i); }

private:
    QTcpServer m_server;
    QList<Connection*> m_connections;
    ConnectScript m_onConnect;
    DataScript m_onData;
};

// A 127.0.0.1 port on which nothing listens (connecting to it is refused).
quint16 UnusedPort();

// Writes text and closes the connection once it has been sent.
void ReplyAndClose(ScriptedPeer::Connection& c, const QByteArray& text);

} // namespace zq::test
