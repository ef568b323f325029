/*
 * Lets the system choose a free localhost port, then releases it and returns it.
 */
#include "support/ClosedPort.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 ClosedPort()
{
    QTcpServer Server;
    Server.listen(QHostAddress::LocalHost, 0);
    const quint16 Port = Server.serverPort();
    Server.close();
    return Port;
}
