#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <optional>

// One window per user: a later start hands its arguments to the window that runs and ends. The two talk over
// a local socket in a place only the user can reach (platform/instance_place.h).
namespace clipwell::desktop {

// The most a hand-over may carry: a few hundred files' paths. Anything longer is refused by both ends.
inline constexpr qsizetype MAX_HANDOVER_BYTES = 256 * 1024;

// A hand-over on the wire: a tag, the payload's length and the arguments in UTF-8, each ended by a NUL (which
// no argument can hold).
QByteArray encode_handover(const QStringList& arguments);
// The arguments of a whole message; absent for anything that is not exactly one well-formed hand-over.
std::optional<QStringList> decode_handover(const QByteArray& message);

enum class HandOver {
    handed,            // the running window has the arguments
    nobody_listening,  // no window runs (or a killed one left its name behind)
    no_answer,         // something listens but did not take them in time
    too_long,          // more than MAX_HANDOVER_BYTES; nothing was sent
};

// Gives `arguments` to the window listening at `server_name`, waiting at most `timeout_ms` at each step.
// Blocking, and usable before the application object exists.
HandOver hand_over(const QString& server_name, const QStringList& arguments, int timeout_ms = 5000);

// The running window's end of the socket.
class InstanceServer : public QObject {
    Q_OBJECT

  public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Listens at `server_name`, taking it over from a killed window: the caller has made sure that no live
    // window answers there. False when it cannot listen.
    bool listen(const QString& server_name);
    QString error_text() const { return server_.errorString(); }

  signals:
    // After the sender has been told that its arguments arrived.
    void arguments_received(const QStringList& arguments);

  private:
    void take(QLocalSocket* socket);

    QLocalServer server_;
};

}  // namespace clipwell::desktop
