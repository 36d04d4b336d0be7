// SPDX-License-Identifier: MIT
#include "base/FileName.h"

namespace {
// Carries file names between bytes, QString and file URLs. Decoding walks the bytes: each valid
// UTF-8 sequence becomes its character, and each byte outside one becomes a single lone surrogate,
// this base plus the byte. Encoding turns such surrogates back into their bytes, and both URL
// functions go through the same pair. The displayed form is one-way, so it must not be used to
// reach the file again.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence starting at s[i], or 0.
int validSequence(const unsigned char* s, qsizetype i, qsizetype n)
{
    const unsigned char c = s[i];
    if (c < 0x80)
        return 1;
    int len;
    char32_t cp;
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end counts as invalid; decode() then escapes its first byte alone
    // and tries again at the next.
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}
} // namespace

QString FileName::decode(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        const int len = validSequence(s, i, n);
        if (len == 0) {
            // Only bytes from 0x80 up get here, as ASCII is valid by itself, so the result stays
            // within the range encode() maps back: 0xFF becomes U+DCFF.
            out += QChar(char16_t(kEscapeBase + s[i]));
            ++i;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + i, len);
        i += len;
    }
    return out;
}

QByteArray FileName::encode(const QString& name)
{
    QByteArray out;
    out.reserve(name.size() * 2);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name[i].unicode();
        // Pairs must be tested first, because the low half of a real one can fall in the escape
        // range: U+1F480 is D83D DC80.
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(name[i + 1].unicode())) {
            out += QString(name.constData() + i, 2).toUtf8();
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += char(u - kEscapeBase);
        } else if (QChar::isSurrogate(u)) {
            out += "\xEF\xBF\xBD"; // a stray surrogate no byte stands for
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    return out;
}

QString FileName::display(const QString& name)
{
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() &&
            QChar::isLowSurrogate(out[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(u))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

QString FileName::fromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl FileName::toUrl(const QString& absolutePath)
{
    return QUrl::fromEncoded("file://" + encode(absolutePath).toPercentEncoding("/"),
                             QUrl::StrictMode);
}
