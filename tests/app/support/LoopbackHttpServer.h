#pragma once

// A small HTTP server on 127.0.0.1 (a port of its own) that answers every
// request with one set response, or stalls, or closes half-way, and records
// the request lines. Header-only, so that the screenshot driver serves its
// update manifest with it too. Main thread.

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <utility>
#include <vector>

namespace lorvane::test {

class LoopbackHttpServer {
public:
    enum class Mode {
        answer,      // the whole response
        stall,       // reads the request and sends nothing
        closeEarly,  // announces the whole body, sends half of it and closes
        headOnly,    // announces the whole body and sends none of it
    };

    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        std::vector<std::pair<QByteArray, QByteArray>> headers = {};
        Mode mode = Mode::answer;
        bool contentLength = true;  // false: the body ends when the connection closes
    };

    LoopbackHttpServer() : m_server(std::make_unique<QTcpServer>()) {
        m_server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
    }

    void setResponse(Response response) { m_response = std::move(response); }
    void setBody(QByteArray body) { m_response.body = std::move(body); }

    // "http://127.0.0.1:<port>"
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()); }
    const std::vector<QByteArray>& requestLines() const { return m_requestLines; }
    // The connections that the client has closed.
    int closedConnections() const { return m_closed; }

private:
    void accept() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0 || buffer->isEmpty())
                    return;
                m_requestLines.push_back(buffer->left(buffer->indexOf("\r\n")));
                buffer->clear();
                respond(socket);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                ++m_closed;
                socket->deleteLater();
            });
        }
    }

    void respond(QTcpSocket* socket) {
        const Response& r = m_response;
        if (r.mode == Mode::stall)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " " + r.reason + "\r\n";
        if (r.contentLength)
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        socket->write(head);
        if (r.mode == Mode::headOnly)
            return;
        socket->write(r.mode == Mode::closeEarly ? r.body.left(r.body.size() / 2) : r.body);
        socket->disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> m_server;
    Response m_response;
    std::vector<QByteArray> m_requestLines;
    int m_closed = 0;
};

}  // namespace lorvane::test
