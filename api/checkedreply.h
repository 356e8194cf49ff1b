#pragma once

#include "api/wire.h"

#include <QJsonObject>
#include <QJsonValue>

// For a reader that must tell a failure from an empty answer: an export may not write a
// short file as if it were whole, where a tab may simply show an empty page.
enum class ReplyState {
    Usable,
    // The request failed: the client has told the operator, or the program is quitting.
    Failed,
    // The device answered without what the reader needs; nobody has said so yet.
    Unusable,
};

// A reader's result together with how the reply that gave it stood. `value` is what the
// plain reader returns for the same reply.
template <class T> struct Checked
{
    ReplyState state = ReplyState::Failed;
    T value{};
};

namespace checkedreply {

// Failed for the client's failure marker; otherwise usable when `member` has `type`.
inline ReplyState stateOf(const QJsonObject &reply, QLatin1String member, QJsonValue::Type type)
{
    if (reply.contains(wire::kError))
        return ReplyState::Failed;
    return reply.value(member).type() == type ? ReplyState::Usable : ReplyState::Unusable;
}

// A count reply: usable only for a whole, non-negative "amount" within int.
inline ReplyState amountStateOf(const QJsonObject &reply)
{
    if (reply.contains(wire::kError))
        return ReplyState::Failed;
    return reply.value(wire::query::kAmount).toInt(-1) >= 0 ? ReplyState::Usable
                                                            : ReplyState::Unusable;
}

} // namespace checkedreply
