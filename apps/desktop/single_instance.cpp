#include "apps/desktop/single_instance.h"

#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>
#include <memory>

namespace clipwell::desktop {

namespace {

const QByteArray TAG = QByteArrayLiteral("CWOPEN1\n");
constexpr qsizetype HEADER_BYTES = 12;  // the tag and the payload's length (4 bytes, big-endian)
constexpr char TAKEN = 'K';
// A sender that stops half-way is dropped after this long, so that it holds nothing in the window.
constexpr int SENDER_TIMEOUT_MS = 5000;

// The payload's length a message's header announces; absent for a header of anything else or one too long.
std::optional<qsizetype> payload_length(const QByteArray& message) {
    if (message.size() < HEADER_BYTES || !message.startsWith(TAG)) return std::nullopt;
    const auto length = qFromBigEndian<quint32>(message.constData() + TAG.size());
    if (length > MAX_HANDOVER_BYTES) return std::nullopt;
    return static_cast<qsizetype>(length);
}

}  // namespace

QByteArray encode_handover(const QStringList& arguments) {
    QByteArray payload;
    for (const QString& argument : arguments) payload += argument.toUtf8() + '\0';
    char length[4];
    qToBigEndian(static_cast<quint32>(payload.size()), length);
    return TAG + QByteArray(length, sizeof length) + payload;
}

std::optional<QStringList> decode_handover(const QByteArray& message) {
    const std::optional<qsizetype> length = payload_length(message);
    if (!length || message.size() != HEADER_BYTES + *length) return std::nullopt;
    const QByteArray payload = message.sliced(HEADER_BYTES);
    if (!payload.isEmpty() && !payload.endsWith('\0')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(payload);
    if (utf8.hasError()) return std::nullopt;
    QStringList arguments = text.split(QChar(u'\0'));
    arguments.removeLast();  // after the last argument's NUL, or the empty payload itself
    return arguments;
}

HandOver hand_over(const QString& server_name, const QStringList& arguments, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(timeout_ms)) return HandOver::nobody_listening;
    const QByteArray message = encode_handover(arguments);
    if (message.size() > HEADER_BYTES + MAX_HANDOVER_BYTES) return HandOver::too_long;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeout_ms)) return HandOver::no_answer;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeout_ms)) return HandOver::no_answer;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == TAKEN ? HandOver::handed : HandOver::no_answer;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) take(socket);
    });
}

bool InstanceServer::listen(const QString& server_name) {
    // On Windows the option keeps other users from the pipe; elsewhere the owner-only folder already does,
    // and the socket file is made owner-only as well.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(server_name);
    return server_.listen(server_name);
}

void InstanceServer::take(QLocalSocket* socket) {
    auto received = std::make_shared<QByteArray>();
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, drop);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto read = [this, socket, received, drop] {
        if (socket->state() != QLocalSocket::ConnectedState) return;
        // Never more than one whole message: what goes beyond it is garbage.
        *received += socket->read(HEADER_BYTES + MAX_HANDOVER_BYTES + 1 - received->size());
        const std::optional<qsizetype> length = payload_length(*received);
        if (received->size() >= HEADER_BYTES && !length) return drop();
        if (!length || received->size() < HEADER_BYTES + *length) return;
        const std::optional<QStringList> arguments = decode_handover(*received);
        if (!arguments) return drop();
        socket->putChar(TAKEN);
        socket->disconnectFromServer();
        // Once this handler has returned: what the window does with them may open a dialog.
        QMetaObject::invokeMethod(
            this, [this, handed = *arguments] { emit arguments_received(handed); }, Qt::QueuedConnection);
    };
    connect(socket, &QLocalSocket::readyRead, socket, read);
    deadline->start(SENDER_TIMEOUT_MS);
    read();
}

}  // namespace clipwell::desktop
