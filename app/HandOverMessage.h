// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The message a start hands its items over in (see app/SingleInstance.h):
// NUL-terminated fields of bytes (the names as FileName encodes them): the
// format ("" for none), or kExpandField when the items are archives to
// expand; then kPasswordField when the zips are to have a password (only
// after a format); then, when the start has one, kStartupIdField and the launcher's
// start-up ID; then each item's absolute path, then an empty field that
// ends the message. At most kMaxMessage bytes in all and kMaxField bytes in
// one field.
namespace HandOverMessage {

constexpr qsizetype kMaxMessage = 1 << 20;
constexpr qsizetype kMaxField = 64 << 10;
constexpr char kExpandField[] = "--expand";
// The password itself never travels: each job asks for it.
constexpr char kPasswordField[] = "--password";
// The launcher of a start on X waits for it with a busy cursor until a
// window of the start shows or it is told the start is over
// (DESKTOP_STARTUP_ID). A start that hands its items over ends without a
// window: the running window, which has the X connection, tells it.
constexpr char kStartupIdField[] = "--startup-id=";
constexpr qsizetype kMaxStartupId = 1024;

// Whether `id` travels as a start-up ID: 1 to kMaxStartupId printable ASCII
// bytes without blanks, quotes or backslashes, so that it is told to the
// launcher as it is, unquoted.
bool isStartupId(QByteArrayView id);

// The message for these items; empty when there is none to send: no items,
// an empty item, an item with a NUL or longer than a field, a format with
// `expand`, or a message over kMaxMessage. A start-up ID that is none
// (isStartupId) is left out. `password` without a format, or with
// `expand`, makes no message.
QByteArray write(const QStringList& items, const QString& format, bool expand,
                 const QByteArray& startupId = {}, bool password = false);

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
    bool password = false;
    QByteArray startupId; // empty: none came
    QStringList items;
};

// Reads the bytes a peer has sent so far. A message is refused when it or a
// field is over its bound, when anything follows its end, when an item is
// not an absolute path, when it names no item, or when a start-up ID is
// none.
Read read(QByteArrayView bytes);

} // namespace HandOverMessage
