// TileWorkerAdapter running real tiling jobs into a temporary folder: the reports
// reach the window's thread in the worker's order, the coded result of each kind of
// ending, and an owner that cancels and goes waits for the worker first.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <memory>
#include <thread>

#include "imageset/tile_worker.h"
#include "raster/raster_image.h"
#include "ui/tile_worker_adapter.h"

namespace {

// Sets pixels at every fifth column and seventh row only, which keeps the 1200 by 1200 image cheap
// to build. The colour mixes both coordinates and is masked to 24 bits to match the depth passed
// to Create. The geo-reference uses one-unit pixels.
CRasterImage GeoImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    for (uint32_t y = 0; y < height; y += 7)
        for (uint32_t x = 0; x < width; x += 5)
            image.SetPixel(x, y, (x * 31 + y * 17) & 0xFFFFFF);
    image.geo.originX = 500000.0;
    image.geo.originY = 4000000.0;
    image.geo.pixelSizeX = 1.0;
    image.geo.pixelSizeY = 1.0;
    return image;
}

// QDir::Hidden matters: without it a leftover file whose name starts with a dot would escape the
// counts and the empty-folder checks. A new QDir on each call reads the folder afresh, so two
// calls can be compared to see whether a file has appeared in between.
QStringList FileNames(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// One value for each way a run can end. The test body branches on it to set up the run, while the
// expected code and tile count stand in the same table row.
enum class Ending { AllWritten, CancelledBeforeStart, MissingFolder, OperationRefused };

}  // namespace

// Lets an Ending be stored in a data table column and fetched again by QFETCH. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(Ending)

class TileWorkerAdapterTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot's "_data" twin first to fill the table, then the slot itself once for
    // each row. The two are paired by name alone, so they must be renamed together.
    void reportsArriveInOrderOnTheWindowThread_data();
    void reportsArriveInOrderOnTheWindowThread();
    void finishedCarriesTheCodedResult_data();
    void finishedCarriesTheCodedResult();
    void destroyingSetsCancelAndWaitsForTheOperation();
    void cancelThenDestroyLeavesNoTileBehind();
};

void TileWorkerAdapterTest::reportsArriveInOrderOnTheWindowThread_data()
{
    QTest::addColumn<int>("encoderThreads");
    QTest::newRow("tiles cut on the worker's thread") << 0;
    QTest::newRow("tiles encoded by helpers") << 2;
}

void TileWorkerAdapterTest::reportsArriveInOrderOnTheWindowThread()
{
    QFETCH(int, encoderThreads);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CRasterImage image = GeoImage(250, 130);
    TileJob job;
    QVERIFY(PrepareTileJob(job, image, 64, TileFormat::Bmp, "t", dir.path().toStdString()));
    job.encoderThreads = encoderThreads;
    const int total = job.rowCount * job.columnCount;
    // Keeps the loop over the events from passing on next to nothing. Whole 64-pixel tiles alone
    // give 250 / 64 = 3 columns and 130 / 64 = 2 rows, hence at least 6 however the partial edge
    // tiles are counted.
    QVERIFY(total >= 6);

    TileWorkerAdapter adapter;
    QStringList events;
    int offThread = 0;
    // Counts instead of asserting, because a failing QVERIFY inside a lambda returns from the
    // lambda only and the test would run on. The total is compared once the run is over.
    auto onWindowThread = [&] {
        if (QThread::currentThread() != thread())
            ++offThread;
    };
    // With "this" as context object, Qt queues the call to the test object's thread when the
    // signal comes from another one. The lambdas capture locals by reference, which works because
    // the test stays in this function while it waits.
    connect(&adapter, &TileWorkerAdapter::tileStarted, this, [&](const TileStartedReport& r) {
        onWindowThread();
        // The entry is three words parted by single spaces, such as "started 1 <name>", and is
        // split at those spaces later. The name prefix "t" must therefore stay free of spaces.
        events << QStringLiteral("started %1 %2")
                      .arg(r.tilesStarted)
                      .arg(QString::fromStdString(TileName("t", r.row, r.column)));
    });
    connect(&adapter, &TileWorkerAdapter::tileWritten, this, [&](const TileWrittenReport& r) {
        onWindowThread();
        // A failed write adds a suffix, so the exact comparison with the expected "written" text
        // fails for that tile without a check of its own.
        events << QStringLiteral("written %1%2").arg(QString::fromStdString(r.name), r.succeeded ? "" : " failed");
    });
    // The spy has to be connected before the run starts, so that it records the ending however
    // short the job is.
    QSignalSpy finished(&adapter, &TileWorkerAdapter::finished);
    connect(&adapter, &TileWorkerAdapter::finished, this, [&] {
        onWindowThread();
        events << QStringLiteral("finished");
    });

    QVERIFY(adapter.startTiling(job));
    // This thread has run no event loop since the start, so the adapter must still count as busy
    // here even if the worker is already through.
    QVERIFY(adapter.isBusy());
    QVERIFY(finished.wait(20000));
    QVERIFY(!adapter.isBusy());

    QCOMPARE(offThread, 0);
    // Strict order: each tile's "started" (numbered from 1) is followed by its own
    // "written" before the next tile starts; "finished" comes last, once.
    QCOMPARE(events.size(), 2 * total + 1);
    QStringList tilesSeen;
    // Entries come in pairs: tile k sits at 2k and 2k + 1. For k = 1, events[2] must read "started
    // 2 <name>" and events[3] "written <name>" with the same name.
    for (int k = 0; k < total; ++k) {
        const QStringList started = events[2 * k].split(QLatin1Char(' '));
        QCOMPARE(started.value(0), QStringLiteral("started"));
        QCOMPARE(started.value(1), QString::number(k + 1));
        QCOMPARE(events[2 * k + 1], QStringLiteral("written ") + started.value(2));
        tilesSeen << started.value(2);
    }
    QCOMPARE(events.back(), QStringLiteral("finished"));
    tilesSeen.removeDuplicates();
    // Without this, one tile reported again and again would satisfy the pairing above.
    QCOMPARE(tilesSeen.size(), total);

    // The spy keeps each emission as a list of QVariants: the first index picks the emission, the
    // second the argument, here the report and then the status.
    const auto report = finished.at(0).at(0).value<FinishedReport>();
    const auto status = finished.at(0).at(1).value<Status>();
    QVERIFY2(status.ok(), status.message().c_str());
    QCOMPARE(report.tilesStarted, total);
    QCOMPARE(report.tilesWritten, total);
    // Every tile with its five reduced copies.
    QCOMPARE(FileNames(dir.path()).size(), total * 6);
}

void TileWorkerAdapterTest::finishedCarriesTheCodedResult_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("tilesWritten");
    // A 100 by 100 image cut at 50 gives 2 x 2 = 4 tiles.
    QTest::newRow("all written") << Ending::AllWritten << int(StatusCode::kOk) << 4;
    QTest::newRow("cancelled before the first tile")
        << Ending::CancelledBeforeStart << int(StatusCode::kCancelled) << 0;
    QTest::newRow("output folder missing") << Ending::MissingFolder << int(StatusCode::kIoError) << 0;
    QTest::newRow("operation refuses") << Ending::OperationRefused << int(StatusCode::kInvalidArgument) << 0;
}

void TileWorkerAdapterTest::finishedCarriesTheCodedResult()
{
    QFETCH(Ending, ending);
    QFETCH(int, code);
    QFETCH(int, tilesWritten);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CRasterImage image = GeoImage(100, 100);
    // PrepareTileJob is expected to accept a folder that does not exist, so the error has to come
    // out of the run itself and arrive through finished.
    const std::string folder = dir.path().toStdString() + (ending == Ending::MissingFolder ? "/missing" : "");
    TileJob job;
    QVERIFY(PrepareTileJob(job, image, 50, TileFormat::Bmp, "t", folder));

    // Declared after the job and so destroyed before it, also when a check returns early. The
    // adapter is handed the job's cancel flag by reference, so the flag has to outlive it.
    TileWorkerAdapter adapter;
    QSignalSpy finished(&adapter, &TileWorkerAdapter::finished);
    // This operation returns at once without touching its listener. finished must still arrive,
    // carrying the operation's own status and a report with no tiles written.
    if (ending == Ending::OperationRefused) {
        QVERIFY(adapter.start(job.cancelRequested,
                              [](TileListener&) { return Status::InvalidArgument("nothing to tile"); }));
    } else {
        // The flag is raised before the start, so this row also requires that starting a run does
        // not clear it; otherwise four tiles would be written and the code would be kOk.
        if (ending == Ending::CancelledBeforeStart)
            job.cancelRequested.store(true);
        QVERIFY(adapter.startTiling(job));
    }
    QVERIFY(finished.wait(20000));
    const auto report = finished.at(0).at(0).value<FinishedReport>();
    const auto status = finished.at(0).at(1).value<Status>();
    QCOMPARE(int(status.code()), code);
    QCOMPARE(report.tilesWritten, tilesWritten);
    // Reads as an implication: only the missing folder has to come with a message, the other
    // endings pass whatever theirs is.
    QVERIFY(ending != Ending::MissingFolder || !status.message().empty());
}

void TileWorkerAdapterTest::destroyingSetsCancelAndWaitsForTheOperation()
{
    // The operation ignores everything but the flag and takes a while to stop, as the
    // tile in hand would.
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    std::atomic<bool> returned{false};
    // Held by pointer so that the test picks the moment of destruction. It follows the three flags
    // because the running operation refers to them.
    auto adapter = std::make_unique<TileWorkerAdapter>();
    QVERIFY(adapter->start(cancel, [&](TileListener&) {
        running = true;
        while (!cancel.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The delay makes the wait visible: a destructor that only set the flag and went on would
        // reach the last check while "returned" was still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        returned = true;
        return Status::Ok();
    }));
    // Makes sure the operation is under way before the adapter goes; otherwise the destructor
    // might meet a run that had not begun.
    QTRY_VERIFY(running.load());
    QVERIFY(!adapter->start(cancel, [](TileListener&) { return Status::Ok(); }));  // one run at a time
    // requestCancel is not called here, so the destructor itself has to raise the flag, and the
    // operation's loop cannot end before it does.
    adapter.reset();
    QVERIFY(cancel.load());
    QVERIFY(returned.load());
}

void TileWorkerAdapterTest::cancelThenDestroyLeavesNoTileBehind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // At 200 pixels a tile this makes 6 x 6 = 36 tiles, leaving plenty of work after the first for
    // the cancel to stop.
    const CRasterImage image = GeoImage(1200, 1200);
    TileJob job;
    QVERIFY(PrepareTileJob(job, image, 200, TileFormat::Bmp, "t", dir.path().toStdString()));

    // Holds the worker inside the first tile until the window has seen it, as a user
    // pressing Cancel while a tile is being cut.
    struct Gate : TileListener {
        TileListener* next = nullptr;
        std::atomic<bool> open{false};
        void tileStarted(const TileStartedReport& r) override
        {
            // Forward first, then block. The other way round the window would not hear of the tile
            // until the gate opened, and the gate opens only after the window has heard.
            next->tileStarted(r);
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void tileWritten(const TileWrittenReport& r) override { next->tileWritten(r); }
        void finished(const FinishedReport& r) override { next->finished(r); }
    } gate;

    auto adapter = std::make_unique<TileWorkerAdapter>();
    // Has to be set before the start, since the worker calls through it. The operation ignores the
    // listener it is handed and reports to the gate, which passes everything on to this one.
    gate.next = &adapter->listener();
    bool firstTileSeen = false;
    // A plain bool will do, as Qt runs the lambda in the test object's thread, the same one that
    // polls it below.
    connect(adapter.get(), &TileWorkerAdapter::tileStarted, this, [&] { firstTileSeen = true; });
    QVERIFY(adapter->start(job.cancelRequested, [&](TileListener&) {
        TileWorker(job, gate);
        return Status::Ok();
    }));
    QTRY_VERIFY(firstTileSeen);
    // Cancel must come before the gate opens. In the reverse order the worker could finish the
    // first tile and start others before seeing the flag, and the outcome would depend on timing.
    adapter->requestCancel();
    gate.open = true;
    adapter.reset();

    // The worker has ended with no later tile written, the tile in hand and its five
    // reduced copies removed with the cancelled image, and nothing encoded ahead left
    // under a temporary name; nothing appears afterwards.
    QVERIFY(job.cancelRequested.load());
    QCOMPARE(FileNames(dir.path()), QStringList());
    QTest::qWait(100);
    QCOMPARE(FileNames(dir.path()), QStringList());
}

// Creates an application object, which the queued signals, QSignalSpy::wait and QTRY_VERIFY need
// for their event loop.
QTEST_MAIN(TileWorkerAdapterTest)
#include "tile_worker_adapter_test.moc"
