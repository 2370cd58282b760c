/*
 * Checks the frame and time arithmetic by which a playback stream pauses, resumes, corks, ends and
 * sizes its buffer, with no sound server running. QTest calls a function ending in _data to fill a
 * table, then runs the function of the same name without the ending once per row. The rows hold
 * what the server would answer and the numbers expected back. No state passes between the tests:
 * each makes the transport it needs, at 1000 frames a second except where the buffer is sized, or
 * calls a static function.
 */
#include "StreamTransport.h"

#include <QTest>
#include <optional>

// Where the sound goes, from the server's answers alone. At 1000 frames a
// second a frame is a millisecond, so every table reads in milliseconds: a
// ramp is 5 ms, the silence after a ramp down 250 ms.
class TestStreamTransport : public QObject {
    Q_OBJECT

private slots:
    // QTest finds these through the meta-object, so they have to be slots, and a table belongs to
    // its test by name alone: rename both of a pair together.
    void placesTheRampDown_data();
    void placesTheRampDown();
    void findsTheFirstFrameUntaken_data();
    void findsTheFirstFrameUntaken();
    void tellsWhatWasHeard_data();
    void tellsWhatWasHeard();
    void readsTheRequest_data();
    void readsTheRequest();
    void placesTheRampUp_data();
    void placesTheRampUp();
    void corksOnceTheRampHasSounded_data();
    void corksOnceTheRampHasSounded();
    void endsWhenTheLastFrameHasSounded_data();
    void endsWhenTheLastFrameHasSounded();
    void waitsForAFadeOutToSound_data();
    void waitsForAFadeOutToSound();
    void sizesTheBufferForTheSink_data();
    void sizesTheBufferForTheSink();
};

namespace {

using Kind = StreamTransport::RampDown::Kind;
using End = StreamTransport::End;
// Microseconds in a millisecond. It is 64 bits wide and unsigned, so an int from a table
// multiplied by it takes the type that the times are compared in.
constexpr std::uint64_t ms = 1000;

// A frame a millisecond, a byte a frame.
StreamTransport perMs() {
    // The rate comes first, then the bytes of a frame.
    return StreamTransport(1000, 1);
}

// Tables cannot leave a cell empty, so a negative frame stands for a server that gave no answer.
// Frame 0 is a real answer and has to stay one.
std::optional<std::int64_t> maybe(qint64 frame) {
    return frame < 0 ? std::nullopt : std::optional<std::int64_t>(frame);
}

} // namespace

void TestStreamTransport::placesTheRampDown_data() {
    // A value streamed into a row must have exactly its column's type. That is why the qint64
    // cells carry LL: a bare 100 would be an int, and QTest would refuse it.
    QTest::addColumn<qint64>("untaken");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("given");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<qint64>("fileFrames");
    QTest::addColumn<bool>("allGiven");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("writeFrom");
    QTest::addColumn<qint64>("rampFrom");
    QTest::addColumn<qint64>("rampEnd");
    QTest::addColumn<qint64>("silenceEnd");
    QTest::addColumn<qint64>("rampFileFrame");

    // Enum values cross the table as int, which QTest can store and print without the enum being
    // registered with it.
    const auto ramp = static_cast<int>(Kind::Ramp);
    // untaken, start, given, offset, resumed, file, all given -> kind, write from, ramp from,
    // ramp end, silence end, ramp's file frame
    QTest::newRow("inside what was given: silence to its end")
        << 100LL << 0LL << 1000LL << 0LL << false << 5000LL << false << ramp << 100LL << 100LL
        << 105LL << 1000LL << 100LL;
    // The silence runs to the later of two places, the end of what was given and 250 frames past
    // the ramp. Here 905 + 250 = 1155 lies past 1000; in the row above 105 + 250 = 355 does not,
    // so that silence ends at 1000.
    QTest::newRow("near the end of what was given: 250 ms of silence after the ramp")
        << 900LL << 0LL << 1000LL << 0LL << false << 5000LL << false << ramp << 900LL << 900LL
        << 905LL << 1155LL << 900LL;
    // Nothing was written yet from 1000 on, so writing starts there and not at the ramp. Otherwise
    // frames 1000 to 1199 would be a hole before it.
    QTest::newRow("past what was given: the frames before the ramp are written too")
        << 1200LL << 0LL << 1000LL << 0LL << false << 5000LL << false << ramp << 1000LL << 1200LL
        << 1205LL << 1455LL << 1200LL;
    // The start is a floor for the ramp: 200 lies before the stretch, so the ramp moves up to 300.
    QTest::newRow("before the stretch began: the ramp starts it")
        << 200LL << 300LL << 1000LL << 0LL << false << 5000LL << false << ramp << 300LL << 300LL
        << 305LL << 1000LL << 300LL;
    // Stream frame 700 less the offset of 400 is file frame 300. Only the last column counts in
    // file frames; the others stay in the stream's.
    QTest::newRow("a stream ahead of the file: the ramp is at the file's frame")
        << 700LL << 600LL << 1600LL << 400LL << false << 5000LL << false << ramp << 700LL << 700LL
        << 705LL << 1600LL << 300LL;
    // The ramp up covers 500 to 504 and 502 falls inside it. The ramp down waits for 505 rather
    // than overlapping it, and so ends at 510.
    QTest::newRow("resumed, its ramp up sounding: the ramp down follows it")
        << 502LL << 500LL << 1500LL << 0LL << true << 5000LL << false << ramp << 505LL << 505LL
        << 510LL << 1500LL << 505LL;
    // Here 400 is before the resumed stretch, so none of it can have sounded and there is nothing
    // to fade. Silence replaces 500 to 900. The ramp columns are fillers that the test does not
    // read for this kind.
    QTest::newRow("resumed, nothing taken: silence over what followed")
        << 400LL << 500LL << 900LL << 0LL << true << 5000LL << false
        << static_cast<int>(Kind::Silence) << 500LL << 0LL << 0LL << 900LL << 0LL;
    // Only frames 98 and 99 remain, so the ramp is cut from five frames to two. The silence counts
    // from the shortened end: 100 + 250 = 350.
    QTest::newRow("two frames before the file's end: a ramp of two")
        << 98LL << 0LL << 100LL << 0LL << false << 100LL << true << ramp << 98LL << 98LL << 100LL
        << 350LL << 98LL;
    // No frame is left to write over, so only the kind matters and the zeros after it are not
    // compared.
    QTest::newRow("past the file's end: it plays out")
        << 150LL << 0LL << 100LL << 0LL << false << 100LL << true
        << static_cast<int>(Kind::PlaysOut) << 0LL << 0LL << 0LL << 0LL << 0LL;
    // The file is said to have 1000 frames, but all there is was given by 800, so 800 is the end
    // that counts. Without that flag a place past what was given still gets a ramp, as 1200 past
    // 1000 does above.
    QTest::newRow("past the last frame there is: it plays out")
        << 850LL << 0LL << 800LL << 0LL << false << 1000LL << true
        << static_cast<int>(Kind::PlaysOut) << 0LL << 0LL << 0LL << 0LL << 0LL;
}

void TestStreamTransport::placesTheRampDown() {
    QFETCH(qint64, untaken);
    QFETCH(qint64, start);
    QFETCH(qint64, given);
    QFETCH(qint64, offset);
    QFETCH(bool, resumed);
    QFETCH(qint64, fileFrames);
    QFETCH(bool, allGiven);
    QFETCH(int, kind);

    const StreamTransport::RampDown plan =
        perMs().placeRampDown(untaken, {start, given, offset, resumed, fileFrames, allGiven});
    // The kind is compared first because it decides which of the other columns mean anything.
    QCOMPARE(static_cast<int>(plan.kind), kind);
    if (plan.kind == Kind::PlaysOut)
        return;
    QTEST(static_cast<qint64>(plan.writeFrom), "writeFrom");
    QTEST(static_cast<qint64>(plan.silenceEnd), "silenceEnd");
    if (plan.kind == Kind::Silence)
        return;
    QTEST(static_cast<qint64>(plan.rampFrom), "rampFrom");
    QTEST(static_cast<qint64>(plan.rampEnd), "rampEnd");
    QTEST(static_cast<qint64>(plan.rampFileFrame), "rampFileFrame");
}

void TestStreamTransport::findsTheFirstFrameUntaken_data() {
    QTest::addColumn<qint64>("read");
    QTest::addColumn<int>("sinkMs");
    QTest::addColumn<int>("blockMs");
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<bool>("rewinds");
    QTest::addColumn<bool>("farAhead");
    QTest::addColumn<qint64>("untaken");

    // A sink that mixes far ahead takes back what it holds: just past what
    // has sounded, by the time a rewrite gets there.
    QTest::newRow("card, fresh answer") << 5000LL << 2000 << 2000 << 0 << true << true << 3008LL;
    // The age counts three times for a sink that mixes far ahead: 5000 - 2000 + 3 * 10 + 8 = 3038,
    // where a fresh answer gives 3008.
    QTest::newRow("card, answer 10 ms old")
        << 5000LL << 2000 << 2000 << 10 << true << true << 3038LL;
    // The limit on the age gives 3000 + 3 * 500 + 8 = 4508. Counted in full, two seconds would
    // lead to 9008, far past the frame the server has read.
    QTest::newRow("card, answer 2 s old counts as 500 ms")
        << 5000LL << 2000 << 2000 << 2000 << true << true << 4508LL;
    // At 1000 Hz the server gives the sink of a far buffer 2 s; one that
    // holds half of that or more mixes far ahead.
    QTest::newRow("card at 1 s") << 5000LL << 1000 << 1000 << 0 << true << true << 4008LL;
    // Any other sink may take two of its blocks at once past its read index.
    QTest::newRow("card at 20 ms") << 5000LL << 20 << 20 << 0 << true << false << 5048LL;
    // A pipe sink that keeps time by the system clock says its latency
    // follows its streams, but holds no more than a pipe's worth, which it
    // takes at once and cannot take back: what it took may not sound yet.
    QTest::newRow("pipe by the clock, 186 ms blocks")
        << 5000LL << 150 << 186 << 0 << true << false << 5380LL;
    // Here the blocks are added and the sink's latency is not subtracted, and the age counts
    // twice: 5000 + 2 * 512 + 2 * 10 + 8 = 6052.
    QTest::newRow("pipe by the clock, 512 ms blocks, answer 10 ms old")
        << 5000LL << 500 << 512 << 10 << true << false << 6052LL;
    // One millisecond under the limit changes the sum, although the sink rewinds: 5000 + 2 * 999 +
    // 8 = 7006, against 4008 for the card at 1 s.
    QTest::newRow("holding just under half of the 2 s asked")
        << 5000LL << 999 << 999 << 0 << true << false << 7006LL;
    // The 200 ms of latency take no part in the result: 5000 + 2 * 256 + 8 = 5520.
    QTest::newRow("pipe of 256 ms blocks") << 5000LL << 200 << 256 << 0 << false << false << 5520LL;
    QTest::newRow("pipe of 256 ms blocks, answer 10 ms old")
        << 5000LL << 200 << 256 << 10 << false << false << 5540LL;
}

void TestStreamTransport::findsTheFirstFrameUntaken() {
    QFETCH(qint64, read);
    QFETCH(int, sinkMs);
    QFETCH(int, blockMs);
    QFETCH(int, ageMs);
    QFETCH(bool, rewinds);

    const StreamTransport::Timing timing{read, sinkMs * ms, blockMs * ms, ageMs * ms};
    // Checking the choice of sink apart from the frame shows whether a failing row chose wrongly
    // or added wrongly.
    QTEST(perMs().mixesFarAhead(rewinds, timing), "farAhead");
    QTEST(static_cast<qint64>(perMs().untakenFrame(timing, rewinds)), "untaken");
}

void TestStreamTransport::tellsWhatWasHeard_data() {
    QTest::addColumn<qint64>("read");
    QTest::addColumn<int>("sinkMs");
    QTest::addColumn<bool>("corked");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("confirmed");
    QTest::addColumn<qint64>("heard");

    QTest::newRow("playing: what the sink holds has not sounded")
        << 3000LL << 500 << false << 0LL << 0LL << 4000LL << 0LL << 2500LL;
    QTest::newRow("corked: the sink gave back what it held")
        << 3000LL << 500 << true << 0LL << 0LL << 4000LL << 0LL << 3000LL;
    // 3000 - 500 = 2500 in the stream, less the offset of 1000, is file frame 1500.
    QTest::newRow("a stream ahead of the file")
        << 3000LL << 500 << false << 1000LL << 0LL << 4000LL << 0LL << 1500LL;
    // 1000 - 500 = 500 would fall before the stretch, so the answer is raised to its start, 800.
    QTest::newRow("not before the stretch began")
        << 1000LL << 500 << false << 0LL << 800LL << 4000LL << 0LL << 800LL;
    QTest::newRow("not past what was written")
        << 5000LL << 0 << false << 0LL << 0LL << 4000LL << 0LL << 4000LL;
    // The sum gives 2500, but 2700 was already confirmed, so the place reported does not go back.
    QTest::newRow("never less than what was confirmed")
        << 3000LL << 500 << false << 0LL << 0LL << 4000LL << 2700LL << 2700LL;
}

void TestStreamTransport::tellsWhatWasHeard() {
    QFETCH(qint64, read);
    QFETCH(int, sinkMs);
    QFETCH(bool, corked);
    QFETCH(qint64, offset);
    QFETCH(qint64, start);
    QFETCH(qint64, written);
    QFETCH(qint64, confirmed);

    const StreamTransport::Timing timing{read, sinkMs * ms, 0, 0};
    QTEST(static_cast<qint64>(
              perMs().heardFileFrame(timing, corked, offset, start, written, confirmed)),
          "heard");
}

void TestStreamTransport::readsTheRequest_data() {
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("read");

    // The target less the request is what the server still holds, 4500 - 2000 = 2500. Of the 6000
    // written it has therefore read 3500.
    QTest::newRow("it asks for what it read") << 6000LL << 2000LL << 4500LL << 3500LL;
    QTest::newRow("it holds its target") << 6000LL << 0LL << 4500LL << 1500LL;
    QTest::newRow("it read everything") << 6000LL << 4500LL << 4500LL << 6000LL;
}

void TestStreamTransport::readsTheRequest() {
    QFETCH(qint64, written);
    QFETCH(qint64, requested);
    QFETCH(qint64, target);
    QTEST(static_cast<qint64>(StreamTransport::readFrameAtRequest(written, requested, target)),
          "read");
}

void TestStreamTransport::placesTheRampUp_data() {
    QTest::addColumn<qint64>("untaken");
    QTest::addColumn<qint64>("rampEnd");
    QTest::addColumn<qint64>("silenceEnd");
    QTest::addColumn<qint64>("at");

    QTest::newRow("past what the sink took") << 700LL << 505LL << 755LL << 700LL;
    // The ramp up takes the later of the untaken frame and the ramp down's end; starting at 400
    // would write over a fade still to come.
    QTest::newRow("never over the ramp down") << 400LL << 505LL << 755LL << 505LL;
    // Without an answer there is no telling how much of the silence was taken, so the ramp up goes
    // behind all of it, at 755.
    QTest::newRow("no answer: after the silence") << -1LL << 505LL << 755LL << 755LL;
}

void TestStreamTransport::placesTheRampUp() {
    QFETCH(qint64, untaken);
    QFETCH(qint64, rampEnd);
    QFETCH(qint64, silenceEnd);
    QTEST(static_cast<qint64>(perMs().placeRampUp(maybe(untaken), rampEnd, silenceEnd)), "at");
}

void TestStreamTransport::corksOnceTheRampHasSounded_data() {
    QTest::addColumn<qint64>("played");
    QTest::addColumn<qint64>("rampEnd");
    QTest::addColumn<bool>("corksNow");
    QTest::addColumn<int>("waitMs");

    // The stream is corked 10 ms after the ramp has sounded.
    QTest::newRow("ramp still to sound") << 400LL << 505LL << false << 115;
    // The wait is what is left until ramp and slack are over: 505 + 10 - 510 = 5 ms.
    QTest::newRow("ramp sounded, slack not yet") << 510LL << 505LL << false << 5;
    QTest::newRow("ramp and slack sounded") << 515LL << 505LL << true << 0;
    // An empty result means cork now, while a wait of zero means ask again. With no answer it has
    // to be the second, since corking might cut the ramp off.
    QTest::newRow("no answer: ask again at once") << -1LL << 505LL << false << 0;
}

void TestStreamTransport::corksOnceTheRampHasSounded() {
    QFETCH(qint64, played);
    QFETCH(qint64, rampEnd);
    QFETCH(bool, corksNow);
    QFETCH(int, waitMs);

    const std::optional<StreamTransport::Usec> wait = perMs().corkAfter(maybe(played), rampEnd);
    QCOMPARE(!wait.has_value(), corksNow);
    if (wait)
        QCOMPARE(*wait, waitMs * ms);
}

void TestStreamTransport::endsWhenTheLastFrameHasSounded_data() {
    QTest::addColumn<qint64>("read");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<int>("nowMs");
    QTest::addColumn<int>("fromMs");
    QTest::addColumn<qint64>("fromFrame");
    QTest::addColumn<int>("end");

    // The last frame sounds at from + (last - fromFrame) ms.
    QTest::newRow("the server still holds frames")
        << 900LL << 1000LL << 5000 << 0 << 0LL << static_cast<int>(End::NotYet);
    QTest::newRow("taken, not yet sounded")
        << 1000LL << 1000LL << 800 << 0 << 0LL << static_cast<int>(End::Later);
    // The moment itself counts as ended: the last frame sounds at 0 + (1000 - 0) = 1000 ms, and it
    // is 1000 ms now.
    QTest::newRow("taken and sounded")
        << 1000LL << 1000LL << 1000 << 0 << 0LL << static_cast<int>(End::Ended);
    // Frame 200 sounded at 300 ms, so frame 1000 sounds at 300 + (1000 - 200) = 1100 ms, which is
    // still 100 ms away.
    QTest::newRow("resumed late: sounds later")
        << 1000LL << 1000LL << 1000 << 300 << 200LL << static_cast<int>(End::Later);
    // A missing answer does not hold the end up for good; the clock alone decides, as if the
    // frames had been taken.
    QTest::newRow("no answer, by the clock")
        << -1LL << 1000LL << 1000 << 0 << 0LL << static_cast<int>(End::Ended);
}

void TestStreamTransport::endsWhenTheLastFrameHasSounded() {
    QFETCH(qint64, read);
    QFETCH(qint64, last);
    QFETCH(int, nowMs);
    QFETCH(int, fromMs);
    QFETCH(qint64, fromFrame);
    QFETCH(int, end);

    const StreamTransport transport = perMs();
    const StreamTransport::Usec endsAt = transport.soundEndsAt(fromMs * ms, fromFrame, last);
    QCOMPARE(static_cast<int>(transport.hasEnded(maybe(read), last, nowMs * ms, endsAt)), end);
}

void TestStreamTransport::waitsForAFadeOutToSound_data() {
    QTest::addColumn<int>("blockMs");
    QTest::addColumn<int>("limitMs");

    // The 5 ms ramp, the block the sink holds and the two past it where the
    // ramp goes, two answers 10 ms late, and 50 ms for the answers' way.
    QTest::newRow("no block") << 0 << 75;
    QTest::newRow("pipe of 23 ms blocks") << 23 << 144;
    // 5 + 3 * 256 + 2 * 10 + 50 = 843 ms. With 512 ms blocks the same sum is 1611, which the limit
    // cuts to 1000.
    QTest::newRow("pipe of 256 ms blocks") << 256 << 843;
    // Never longer than a second, whatever the sink.
    QTest::newRow("pipe of 512 ms blocks") << 512 << 1000;
    QTest::newRow("card at 2 s") << 2000 << 1000;
}

void TestStreamTransport::waitsForAFadeOutToSound() {
    QFETCH(int, blockMs);

    QTEST(static_cast<int>(perMs().fadeOutLimit(blockMs * ms) / ms), "limitMs");
}

void TestStreamTransport::sizesTheBufferForTheSink_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frameBytes");
    QTest::addColumn<bool>("farAhead");
    QTest::addColumn<qint64>("request");
    QTest::addColumn<qint64>("target");
    // The ring counts frames, while the request and the target count bytes. CD sound near has
    // 176400 bytes a second, so the ring's 1 s + 1.5 s is 110250 frames. At 32 bytes a frame 384
    // KiB is 12288 frames, which with the 96000 held makes 108288.
    QTest::addColumn<qint64>("ring");

    // 250 ms requests; 1 s held, and 1.5 s read ahead of it.
    QTest::newRow("CD near") << 44100 << 4 << false << 44100LL << 176400LL << 110250LL;
    // 4.5 s held, plus what the sink takes at once and 250 ms.
    QTest::newRow("CD far") << 44100 << 4 << true << 44100LL << 793800LL << 297675LL;
    // The read ahead is bounded in bytes: 384 KiB.
    QTest::newRow("96 kHz 8 channels near")
        << 96000 << 32 << false << 768000LL << 3072000LL << 108288LL;
    // The far target is bounded by 800 KiB, and never below the near one.
    QTest::newRow("96 kHz 8 channels far")
        << 96000 << 32 << true << 768000LL << 3072000LL << 144000LL;
    // 4.5 s at 8000 bytes a second is 36000, well under the bound. The ring is 4.5 + 2 + 0.25 =
    // 6.75 s, or 54000 frames.
    QTest::newRow("8 kHz mono bytes far") << 8000 << 1 << true << 2000LL << 36000LL << 54000LL;
}

void TestStreamTransport::sizesTheBufferForTheSink() {
    QFETCH(int, rate);
    QFETCH(int, frameBytes);
    QFETCH(bool, farAhead);

    const StreamTransport::Buffer buffer =
        StreamTransport(static_cast<std::uint32_t>(rate), static_cast<std::size_t>(frameBytes))
            .buffer(farAhead);
    QTEST(static_cast<qint64>(buffer.requestBytes), "request");
    QTEST(static_cast<qint64>(buffer.targetBytes), "target");
    QTEST(static_cast<qint64>(buffer.ringFrames), "ring");
}

// This main makes no application object, which is enough because the tests need no event loop.
QTEST_APPLESS_MAIN(TestStreamTransport)
#include "tst_streamtransport.moc"
