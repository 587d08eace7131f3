#include "platform/ui/front_request.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <string>

#include "platform/core/log.h"

namespace platform::ui {
namespace {
constexpr char kRequest[] = "front\n";
constexpr char kAnswer[] = "ok\n";

// hoist ends with exit(), which destroys no server, so the socket file would stay behind in
// the temporary folder; the name the process listens on is removed when it exits instead.
std::string listeningName;

void removeSocketAtExit(const QString &name) {
    static const bool registered =
        std::atexit([] {
            if (!listeningName.empty())
                QLocalServer::removeServer(QString::fromStdString(listeningName));
        }) == 0;
    if (registered)
        listeningName = name.toStdString();
}
}  // namespace

QString frontRequestServerName(const std::string &bundlePath) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(bundlePath), QCryptographicHash::Sha1);
    return QStringLiteral("hoist-front-") + QString::fromLatin1(hash.toHex());
}

FrontRequestServer::FrontRequestServer(QObject *parent) : QObject(parent) {}
FrontRequestServer::~FrontRequestServer() = default;

bool FrontRequestServer::listen(const std::string &bundlePath, std::function<void()> onRequest) {
    onRequest_ = std::move(onRequest);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = frontRequestServerName(bundlePath);
    // A copy from the same path is not told apart; a stale socket of a crashed copy goes.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        logFormat("front request: cannot listen: %s", server_->errorString().toUtf8().constData());
        return false;
    }
    removeSocketAtExit(name);
    connect(server_.get(), &QLocalServer::newConnection, this, &FrontRequestServer::acceptPending);
    return true;
}

void FrontRequestServer::acceptPending() {
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            if (line != kRequest) {
                socket->disconnectFromServer();
                return;
            }
            socket->write(kAnswer);
            socket->flush();
            if (onRequest_)
                onRequest_();
        });
    }
}

bool sendFrontRequest(const std::string &bundlePath, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(frontRequestServerName(bundlePath));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == kAnswer;
}

}  // namespace platform::ui
