/*
 * Turns a scripted peer into a small relay whose answers to sends can be changed during a test.
 * The handler answers the two handshake frames at once and treats other frames as sends, choosing
 * the reply from the shared script. The test keeps its own pointer to that script and changes it
 * between sends.
 */
#pragma once

#include "core/wire/json.h"
#include "support/connection_harness.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace zantrel::test {

// How a scripted peer answers each relay.send frame, read when the frame arrives.
struct SendScript {
    enum class Answer { deliver, errorForThisId, errorForAnotherId, silence, dropConnection };
    Answer answer = Answer::deliver;
    int delayMs = 0;
};

// Answers every handshake as a known device, and every relay.send as the script says.
inline void answerSends(ScriptedPeer &peer, std::shared_ptr<const SendScript> script, const QString &uid = deviceUid)
{
    // Replaces any handler the peer had. The script is held by shared pointer, so it lives as long
    // as the handler does.
    peer.onFrame = [script, uid](int, QWebSocket &socket, const QString &frame) {
        const wire::Json json = wire::Json::parse(frame.toStdString());
        const std::string type = json.at("type");
        if (type == "relay.register") {
            socket.sendTextMessage(identityFrame(uid, QStringLiteral("issued-token")));
            return;
        }
        if (type == "relay.authenticate") {
            socket.sendTextMessage(readyFrame(uid));
            return;
        }
        // A frame that gets here needs a string id, which the reply repeats so that the sender can
        // match it.
        const QString id = QString::fromStdString(json.at("id").get<std::string>());
        QString reply;
        switch (script->answer) {
        case SendScript::Answer::deliver:
            reply = QString::fromStdString(wire::Json{{"type", "relay.delivered"}, {"id", id.toStdString()}}.dump());
            break;
        case SendScript::Answer::errorForThisId:
            reply = errorFrame(QStringLiteral("receiver_offline"), QStringLiteral("Получатель не в сети"), id);
            break;
        case SendScript::Answer::errorForAnotherId:
            // A send with the id m1 is answered for m1-other, so a client that matches answers by
            // id must not take it as its own.
            reply = errorFrame(QStringLiteral("receiver_offline"), QStringLiteral("Получатель не в сети"), id + QStringLiteral("-other"));
            break;
        case SendScript::Answer::silence:
            // Returns before the timer is set, so the send stays unanswered while the connection
            // remains open.
            return;
        case SendScript::Answer::dropConnection:
            socket.abort();
            return;
        }
        // Even with a delay of 0 the reply leaves from the event loop, after this handler has
        // returned. With the socket as context the timer does nothing once the socket is
        // destroyed. The delay is read now, so a later change to the script does not move this
        // reply.
        QTimer::singleShot(script->delayMs, &socket, [socket = QPointer<QWebSocket>(&socket), reply] {
            if (socket) {
                socket->sendTextMessage(reply);
            }
        });
    };
}

} // namespace zantrel::test
