// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The message a start hands its items over in (see app/SingleInstance.h):
// NUL-terminated fields of bytes (the names as FileName encodes them): the
// format ("" for none), or kExpandField when the items are archives to
// expand, then each item's absolute path, then an empty field that ends the
// message. At most kMaxMessage bytes in all and kMaxField bytes in one field.
namespace HandOverMessage {

constexpr qsizetype kMaxMessage = 1 << 20;
constexpr qsizetype kMaxField = 64 << 10;
constexpr char kExpandField[] = "--expand";

// The message for these items; empty when there is none to send: no items,
// an empty item, an item with a NUL or longer than a field, a format with
// `expand`, or a message over kMaxMessage.
QByteArray write(const QStringList& items, const QString& format, bool expand);

struct Read
{
    enum class Outcome {
        More,     // no whole message yet, and nothing wrong with the start
        Refused,  // not a message of ours, or over a bound: drop the peer
        Complete, // the message, read whole
    };
    Outcome outcome = Outcome::More;
    QString format;
    bool expand = false;
    QStringList items;
};

// Reads the bytes a peer has sent so far. A message is refused when it or a
// field is over its bound, when anything follows its end, when an item is
// not an absolute path, or when it names no item.
Read read(QByteArrayView bytes);

} // namespace HandOverMessage
