#include "SampleRing.h"

#include <QTest>
#include <cstdint>
#include <cstring>
#include <vector>

// The ring keeps frames by their numbers however it is filled: appended or
// written into its free run, across the wrap, and when it grows while it
// holds frames.
class TestSampleRing : public QObject {
    Q_OBJECT

private slots:
    void keepsFramesInOrder_data();
    void keepsFramesInOrder();
};

namespace {

constexpr std::size_t frameBytes = 4;

// Frame n holds n in each of its bytes' positions, so any frame out of place
// shows.
std::vector<std::byte> framesFrom(std::int64_t first, std::size_t count) {
    std::vector<std::byte> out(count * frameBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint32_t>(first + static_cast<std::int64_t>(i));
        std::memcpy(out.data() + i * frameBytes, &value, frameBytes);
    }
    return out;
}

// Fills the ring from its end through free runs, `count` frames.
void fillThroughRuns(SampleRing& ring, std::size_t count) {
    while (count > 0) {
        std::size_t run = 0;
        std::byte* into = ring.freeRun(count, run);
        QVERIFY(run > 0);
        const std::vector<std::byte> frames = framesFrom(ring.end(), run);
        std::memcpy(into, frames.data(), frames.size());
        ring.commit(run);
        count -= run;
    }
}

} // namespace

void TestSampleRing::keepsFramesInOrder_data() {
    QTest::addColumn<std::size_t>("capacity");
    QTest::addColumn<std::int64_t>("start");
    QTest::addColumn<std::size_t>("filled");
    QTest::addColumn<std::int64_t>("released");
    QTest::addColumn<bool>("throughRuns");
    QTest::addColumn<std::size_t>("grownTo");

    QTest::newRow("appended, no wrap") << std::size_t{10} << std::int64_t{0} << std::size_t{6}
                                       << std::int64_t{2} << false << std::size_t{10};
    QTest::newRow("appended across the wrap")
        << std::size_t{10} << std::int64_t{7} << std::size_t{10} << std::int64_t{12} << false
        << std::size_t{10};
    QTest::newRow("free runs across the wrap")
        << std::size_t{10} << std::int64_t{7} << std::size_t{10} << std::int64_t{12} << true
        << std::size_t{10};
    QTest::newRow("grows while it wraps") << std::size_t{10} << std::int64_t{7} << std::size_t{10}
                                          << std::int64_t{9} << true << std::size_t{25};
    QTest::newRow("grows when full") << std::size_t{10} << std::int64_t{3} << std::size_t{10}
                                     << std::int64_t{3} << false << std::size_t{16};
    QTest::newRow("does not shrink") << std::size_t{10} << std::int64_t{5} << std::size_t{8}
                                     << std::int64_t{6} << true << std::size_t{4};
}

void TestSampleRing::keepsFramesInOrder() {
    QFETCH(std::size_t, capacity);
    QFETCH(std::int64_t, start);
    QFETCH(std::size_t, filled);
    QFETCH(std::int64_t, released);
    QFETCH(bool, throughRuns);
    QFETCH(std::size_t, grownTo);

    SampleRing ring(frameBytes, capacity);
    ring.reset(start);
    // Half first, then a release, so that the rest wraps.
    const std::size_t first = filled / 2;
    QCOMPARE(ring.append(framesFrom(start, first).data(), first), first);
    ring.release(released);
    const std::size_t rest = std::min(filled - first, ring.space());
    if (throughRuns)
        fillThroughRuns(ring, rest);
    else
        QCOMPARE(ring.append(framesFrom(ring.end(), rest).data(), rest), rest);
    SampleRing room(frameBytes, grownTo);
    room.claimPages();
    ring.growInto(std::move(room));
    QCOMPARE(ring.capacity(), std::max(capacity, grownTo));

    const std::int64_t begin = std::max(start, std::min(released, start + std::int64_t(first)));
    QCOMPARE(ring.begin(), begin);
    QCOMPARE(ring.end(), start + static_cast<std::int64_t>(first + rest));
    const auto held = static_cast<std::size_t>(ring.end() - ring.begin());
    std::vector<std::byte> copied(held * frameBytes);
    ring.copy(ring.begin(), copied.data(), held);
    QVERIFY(copied == framesFrom(ring.begin(), held));

    // What grew goes on taking frames in order up to its new capacity.
    const std::size_t more = ring.space();
    fillThroughRuns(ring, more);
    QCOMPARE(ring.space(), std::size_t{0});
    const auto all = static_cast<std::size_t>(ring.end() - ring.begin());
    std::vector<std::byte> whole(all * frameBytes);
    ring.copy(ring.begin(), whole.data(), all);
    QVERIFY(whole == framesFrom(ring.begin(), all));
}

QTEST_APPLESS_MAIN(TestSampleRing)
#include "tst_samplering.moc"
