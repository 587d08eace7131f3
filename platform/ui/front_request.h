#pragma once
// The front request: each running installer listens on a local socket named after its bundle
// path; opening a bundle that is already running connects to it and asks it to show its
// window. Only the same user can connect.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace platform::ui {

// The socket's path: "hoist-front-" + the SHA-1 of the bundle path in hexadecimal, in the
// user's runtime folder (XDG_RUNTIME_DIR), else the temporary folder, else /tmp, whichever
// first gives a path short enough for a socket.
QString frontRequestServerName(const std::string &bundlePath);

class FrontRequestServer : public QObject {
    Q_OBJECT

  public:
    explicit FrontRequestServer(QObject *parent = nullptr);
    ~FrontRequestServer() override;
    // Listens for the bundle at `bundlePath`; `onRequest` runs on the main thread per request.
    bool listen(const std::string &bundlePath, std::function<void()> onRequest);

  private:
    void acceptPending();
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onRequest_;
};

// Removes the socket file of the server this process listens on. hoist ends with _exit, which
// destroys no server and runs no exit handler, so the exit path calls this itself.
void removeFrontRequestSocket();

// Asks the copy running from `bundlePath` to come to the front; true when it confirmed.
bool sendFrontRequest(const std::string &bundlePath, int timeoutMs = 2000);

}  // namespace platform::ui
