// Scripted TCP service for the lookup tests.
#include "ScriptedPeer.h"

namespace zq::test {

// Each accepted socket gets a heap Connection record, indexed in accept order; incoming bytes are
// appended to received before the data script runs.
ScriptedPeer::ScriptedPeer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // The loop takes every pending socket, since one newConnection signal can stand for
        // several.
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            auto* c = new Connection;
            c->socket = s;
            c->index = int(m_connections.size());
            m_connections.append(c);
            connect(s, &QTcpSocket::readyRead, this, [this, c] {
                c->received += c->socket->readAll();
                if (m_onData)
                    m_onData(*c);
            });
            // Disconnection only sets the flag; the socket and its record stay until the peer is
            // destroyed.
            connect(s, &QTcpSocket::disconnected, this, [c] { c->closed = true; });
            if (m_onConnect)
                m_onConnect(*c);
        }
    });
}

ScriptedPeer::~ScriptedPeer()
{
    // The sockets belong to the server; silence them before their records go.
    m_server.close();
    // Slots are cut off before each socket and then all records are deleted, so no readyRead or
    // disconnected slot can run against a freed record.
    for (Connection* c : m_connections) {
        c->socket->disconnect(this);
        delete c->socket;
    }
    qDeleteAll(m_connections);
}

QString ScriptedPeer::start()
{
    // Port 0 lets the system pick a free port, which serverPort then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

quint16 UnusedPort()
{
    QTcpServer probe;
    // The probe is closed before returning, so nothing listens on the port, though another
    // listener could take it later.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void ReplyAndClose(ScriptedPeer::Connection& c, const QByteArray& text)
{
    c.socket->write(text);
    c.socket->disconnectFromHost();
}

} // namespace zq::test
