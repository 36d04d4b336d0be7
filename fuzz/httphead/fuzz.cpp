// SPDX-License-Identifier: MIT
// The HTTP head reader over any bytes, with a small bound and the client's:
// read whole or in two pieces cut at any place, it says the same.
#include "net/HttpHead.h"

#include <cstdint>
#include <cstdlib>

namespace {
struct Result
{
    HttpHead::Step step;
    int status;
    InternetHeaders headers;
    QByteArray body;
};

Result readIn(QByteArrayView bytes, qsizetype cut, qsizetype bound)
{
    HttpHead head(bound);
    // The second piece is fed whatever the first gave: after the end of the
    // head it is body, after a refusal it changes nothing.
    head.feed(bytes.first(cut));
    const HttpHead::Step step = head.feed(bytes.sliced(cut));
    return {step, head.status(), head.headers(), head.takeBody()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the bytes are cut in two.
    const auto cut = static_cast<qsizetype>(data[0] % size);
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1,
                               static_cast<qsizetype>(size - 1));
    for (const qsizetype bound : {qsizetype(64), qsizetype(64 * 1024)}) {
        const Result whole = readIn(bytes, bytes.size(), bound);
        const Result split = readIn(bytes, qMin(cut, bytes.size()), bound);
        if (whole.step != split.step || whole.status != split.status ||
            !(whole.headers == split.headers) || whole.body != split.body)
            std::abort();
        if (whole.status < 0 || whole.status > 999)
            std::abort();
        (void)HttpHead::contentLength(whole.headers);
    }
    return 0;
}
