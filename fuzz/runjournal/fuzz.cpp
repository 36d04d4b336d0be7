// SPDX-License-Identifier: MIT
// The run journal reader over any bytes: the items it finds open are paths a
// journal may name, and a journal written anew with them reads the same.
#include "lifecycle/RunJournalText.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    constexpr size_t bound = 1 << 20;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A header in front of most inputs, so that records are reached.
    const std::string journal = size > 0 && data[0] % 8 != 0
                                    ? std::string(RunJournalText::kHeader) + std::string(bytes)
                                    : std::string(bytes);
    const auto items = RunJournalText::openItems(journal, bound);
    if (!items)
        return 0;
    std::string again(RunJournalText::kHeader);
    for (const RunJournalText::Item& item : *items) {
        if (!RunJournalText::acceptablePath(item.path) ||
            (item.id.kind != 'd' && item.id.kind != 'f'))
            std::abort();
        again += RunJournalText::record('M', item.path, item.id);
    }
    const auto reread = RunJournalText::openItems(again, bound);
    if (!reread || reread->size() != items->size())
        std::abort();
    for (size_t i = 0; i < items->size(); ++i) {
        const auto& a = (*items)[i];
        const auto& b = (*reread)[i];
        if (a.path != b.path || a.id.dev != b.id.dev || a.id.ino != b.id.ino ||
            a.id.birthSec != b.id.birthSec || a.id.birthNsec != b.id.birthNsec ||
            a.id.generation != b.id.generation || a.id.kind != b.id.kind)
            std::abort();
    }
    return 0;
}
