#pragma once

// The names and limits of the relay's wire protocol, shared by the application and the relay
// server. Plain character arrays, so either side compares them with its own string type.
namespace zantrel::wire::protocol {

// The WebSocket's path on the relay's host.
inline constexpr char webSocketPath[] = "/api/v1/ws";

// Message types a device sends.
inline constexpr char registerType[] = "relay.register";
inline constexpr char authenticateType[] = "relay.authenticate";
inline constexpr char sendType[] = "relay.send";

// Message types the relay sends.
inline constexpr char identityType[] = "relay.identity";
inline constexpr char readyType[] = "relay.ready";
inline constexpr char messageType[] = "relay.message";
inline constexpr char deliveredType[] = "relay.delivered";
inline constexpr char errorType[] = "relay.error";

// Fields, at the top level of a message unless said otherwise.
inline constexpr char typeField[] = "type";
inline constexpr char idField[] = "id";
inline constexpr char toField[] = "to";
inline constexpr char fromField[] = "from";
inline constexpr char payloadField[] = "payload";
inline constexpr char uidField[] = "uid";
inline constexpr char authTokenField[] = "auth_token";
inline constexpr char errorField[] = "error";
// Inside "error".
inline constexpr char codeField[] = "code";
inline constexpr char messageField[] = "message";
// Inside "payload": the one field a scanned code travels in.
inline constexpr char qrCodeField[] = "qr_code";
// Inside "payload" instead, from a receiver back to the code's sender: what its output made of
// the code. Copies that do not know it find no code in it and keep no row for it.
inline constexpr char outputResultField[] = "output_result";
// Inside "output_result": the code's message id, the outcome and, on failure, the reason.
inline constexpr char outcomeField[] = "outcome";
inline constexpr char reasonField[] = "reason";
namespace outcome {
inline constexpr char typed[] = "typed";
inline constexpr char written[] = "written";
inline constexpr char failed[] = "failed";
// The receiver outputs nothing: it keeps the code in its table.
inline constexpr char kept[] = "kept";
} // namespace outcome

// A message id's length, in UTF-16 code units after trimming.
inline constexpr int maxIdLength = 128;

// The largest message a relay takes by default, in bytes of its UTF-8 text: a larger relay.send
// is refused, and a larger frame ends the connection.
inline constexpr unsigned maxMessageBytes = 64 * 1024;

// The codes of relay.error, as the relay sends them.
namespace errorCode {
inline constexpr char invalidMessage[] = "invalid_message";
inline constexpr char handshakeRequired[] = "handshake_required";
inline constexpr char alreadyAuthenticated[] = "already_authenticated";
inline constexpr char invalidToken[] = "invalid_token";
inline constexpr char unknownType[] = "unknown_type";
inline constexpr char receiverOffline[] = "receiver_offline";
inline constexpr char unknownReceiver[] = "unknown_receiver";
// The receiver's relay node took the message and stopped answering: it may have arrived.
inline constexpr char deliveryUnknown[] = "delivery_unknown";
// The receiver is not on the sender's relay node, and the other nodes cannot be reached.
inline constexpr char nodesUnreachable[] = "nodes_unreachable";
inline constexpr char messageTooLarge[] = "message_too_large";
inline constexpr char rateLimited[] = "rate_limited";
inline constexpr char registrationLimited[] = "registration_limited";
inline constexpr char deviceLimitReached[] = "device_limit_reached";
inline constexpr char serverError[] = "server_error";

// Made by the application for a frame after the handshake that it cannot use.
inline constexpr char unexpectedMessage[] = "unexpected_message";
inline constexpr char invalidServerMessage[] = "invalid_server_message";
} // namespace errorCode

} // namespace zantrel::wire::protocol
