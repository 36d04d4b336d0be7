// SPDX-License-Identifier: MIT
#include "jobs/Jobs.h"

#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/Format.h"
#include "jobs/FormatToolbar.h"

namespace {
JobView::Maker& maker()
{
    static JobView::Maker make;
    return make;
}

// The view of a job nobody shows: it tells nothing, an alert is over at
// once, and a password is refused (there is nobody to type it).
class Unseen final : public JobView
{
public:
    using JobView::JobView;
    void open(const QString&) override {}
    void showCaption(const QString&) override {}
    void showBar(int, int) override {}
    void enableCancel() override {}
    void showListing(const QString&, int) override {}
    void showToolOutput(const QString&, int) override {}
    void clearToolOutput() override {}
    QCoro::Task<> tell(Alert, QString) override { co_return; }
    QCoro::Task<std::optional<QString>> askPassword(QString, bool) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> askNewPassword(QString) override { co_return std::nullopt; }
    void withdrawQuestions() override {}
    void notify(const QString&, const QString&, const QString&, Show) override {}
    void close() override {}
};
} // namespace

void Jobs::setViews(JobView::Maker make)
{
    maker() = std::move(make);
}

JobView* Jobs::makeView(QObject* job)
{
    JobView* view = maker() ? maker()(job) : nullptr;
    if (!view)
        view = new Unseen(job);
    view->setParent(job);
    return view;
}

void Jobs::compress(const QString& location, const FolderItem& item, const FormatToolbar& toolbar,
                    bool withPassword)
{
    (new Compression)->Compress(location, item, toolbar.selectedFormat(), withPassword);
}

void Jobs::decompress(const QString& location, const FolderItem& item)
{
    (new Decompression)->Decompress(location, item);
}

void Jobs::expand(const QString& location, const FolderItem& item)
{
    (new Decompression)->Decompress(location, item, Formats::expandedName(item.Name()));
}
