// SPDX-License-Identifier: MIT
#include "app/HandOverMessage.h"

#include "base/FileName.h"

bool HandOverMessage::isStartupId(QByteArrayView id)
{
    if (id.isEmpty() || id.size() > kMaxStartupId)
        return false;
    for (const char c : id) {
        const auto u = uchar(c);
        if (u <= ' ' || u > '~' || u == '"' || u == '\\')
            return false;
    }
    return true;
}

QByteArray HandOverMessage::write(const QStringList& items, const QString& format, bool expand,
                                  const QByteArray& startupId, bool password)
{
    if (items.isEmpty() || (expand && !format.isEmpty()) ||
        (password && (expand || format.isEmpty())))
        return {};
    QByteArray message = (expand ? QByteArray(kExpandField) : FileName::encode(format)) + '\0';
    if (password)
        message += QByteArray(kPasswordField) + '\0';
    if (isStartupId(startupId))
        message += kStartupIdField + startupId + '\0';
    for (const QString& item : items) {
        const QByteArray field = FileName::encode(item);
        if (field.isEmpty() || field.size() > kMaxField || field.contains('\0'))
            return {};
        message += field + '\0';
    }
    message += '\0';
    if (message.size() > kMaxMessage)
        return {};
    return message;
}

HandOverMessage::Read HandOverMessage::read(QByteArrayView bytes)
{
    Read refused;
    refused.outcome = Read::Outcome::Refused;
    if (bytes.size() > kMaxMessage)
        return refused;
    // Fields end in NUL: the format, the items, then an empty one.
    QList<QByteArrayView> fields;
    qsizetype from = 0;
    bool complete = false;
    for (qsizetype end; (end = bytes.indexOf('\0', from)) >= 0; from = end + 1) {
        const QByteArrayView field = bytes.sliced(from, end - from);
        if (field.size() > kMaxField)
            return refused;
        if (!fields.isEmpty() && field.isEmpty()) {
            // Anything after the end is no message of ours.
            if (end + 1 != bytes.size())
                return refused;
            complete = true;
            break;
        }
        fields << field;
    }
    if (!complete)
        return bytes.size() - from > kMaxField ? refused : Read{};

    Read message;
    message.outcome = Read::Outcome::Complete;
    message.expand = fields.first() == kExpandField;
    if (!message.expand)
        message.format = FileName::decode(fields.first().toByteArray());
    qsizetype first = 1;
    if (fields.size() > first && fields[first] == kPasswordField) {
        if (message.expand || message.format.isEmpty())
            return refused;
        message.password = true;
        ++first;
    }
    if (fields.size() > first && fields[first].startsWith(kStartupIdField)) {
        message.startupId =
            fields[first].sliced(qsizetype(sizeof kStartupIdField) - 1).toByteArray();
        if (!isStartupId(message.startupId))
            return refused;
        ++first;
    }
    for (qsizetype i = first; i < fields.size(); ++i) {
        if (!fields[i].startsWith('/'))
            return refused;
        message.items << FileName::decode(fields[i].toByteArray());
    }
    if (message.items.isEmpty())
        return refused;
    return message;
}
