#include "platform/ui/front_request.h"

#include <sys/un.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <string>

#include "platform/core/log.h"

namespace platform::ui {
namespace {
constexpr char kRequest[] = "front\n";
constexpr char kAnswer[] = "ok\n";
// Longest request line read; a peer that sends more without a line feed is cut off.
constexpr qint64 kMaxRequestLine = 64;
// Longest socket path QLocalServer listens on: two bytes short of sun_path. A path one byte
// short (what the system itself would take) fails with "Name error".
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 2;

// The user's runtime folder when there is one, else the temporary folder; /tmp when the path
// would be too long for a socket (a deep TMPDIR), which would make listening fail.
QString socketFolder(const QString &fileName) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    for (const QString &folder : {runtime, QDir::tempPath()}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir() &&
            (folder + "/" + fileName).toLocal8Bit().size() <= kMaxSocketPath)
            return folder;
    }
    return QStringLiteral("/tmp");
}

// The socket this process listens on, for removeFrontRequestSocket (main thread).
std::string listeningName;
}  // namespace

void removeFrontRequestSocket() {
    if (!listeningName.empty())
        QLocalServer::removeServer(QString::fromStdString(listeningName));
    listeningName.clear();
}

QString frontRequestServerName(const std::string &bundlePath) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(bundlePath), QCryptographicHash::Sha1);
    const QString fileName = QStringLiteral("hoist-front-") + QString::fromLatin1(hash.toHex());
    return socketFolder(fileName) + "/" + fileName;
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
    listeningName = name.toStdString();
    connect(server_.get(), &QLocalServer::newConnection, this, &FrontRequestServer::acceptPending);
    return true;
}

void FrontRequestServer::acceptPending() {
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        socket->setReadBufferSize(kMaxRequestLine + 1);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestLine) {
                    socket->abort();  // no line this long is a request
                    socket->deleteLater();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequestLine);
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
    return socket.readLine(kMaxRequestLine) == kAnswer;
}

}  // namespace platform::ui
