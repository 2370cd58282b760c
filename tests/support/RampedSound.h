#pragma once

#include "PulseTestServer.h"

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QtGlobal>
#include <algorithm>

// Waits until the captured sound has stopped growing for `stillMs`, which
// must be longer than the sink takes at once; false on a timeout. A pause
// lets the sound fade out before it is silent.
inline bool waitUntilStill(const SinkCapture& capture, int timeoutMs = 5000, int stillMs = 150) {
    qsizetype before = -1;
    return QTest::qWaitFor(
        [&] {
            const qsizetype now = capture.soundBytes().size();
            const bool still = now == before;
            before = now;
            if (!still)
                QTest::qWait(stillMs);
            return still;
        },
        timeoutMs);
}

// The frames of the ramps with which the device pauses and resumes: 5 ms.
inline int rampFrames(int rate) {
    return std::max(rate / 200, 1);
}

// Frames `from` on of 16-bit `file`, scaled as the device ramps them: frame i
// of a ramp of n frames by (n - i) / (n + 1) going down and (i + 1) / (n + 1)
// going up, rounded toward zero.
inline QByteArray rampedFrames(const QByteArray& file, int frameBytes, qsizetype from,
                               qsizetype count, qsizetype length, bool up) {
    QByteArray out = file.mid(from * frameBytes, count * frameBytes);
    auto* samples = reinterpret_cast<qint16*>(out.data());
    const int channels = frameBytes / 2;
    for (qsizetype i = 0; i < out.size() / frameBytes; ++i) {
        const qint64 gain = up ? i + 1 : length - i;
        for (int c = 0; c < channels; ++c) {
            qint16& sample = samples[i * channels + c];
            sample = static_cast<qint16>(sample * gain / (length + 1));
        }
    }
    return out;
}

// How the server hands 16-bit samples to a sink: as they are, or as unsigned
// 8-bit ones, each the sample's high byte.
enum class SinkSamples { Signed16, Unsigned8 };

// 16-bit `samples` as a sink of `sink` samples receives them.
inline QByteArray atSink(const QByteArray& samples, SinkSamples sink) {
    if (sink == SinkSamples::Signed16)
        return samples;
    QByteArray out(samples.size() / 2, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const quint16*>(samples.constData());
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>((in[i] >> 8) ^ 0x80);
    return out;
}

// Compares the sound a sink received (its silent frames left out) with the
// 16-bit file played: frame for frame the same, but where a pause ramped it
// down over a few frames and the resume ramped the same frames up again.
// Nothing may be left out or played twice. Returns where it differs, or an
// empty text; `pauses` counts the ramps down. Without `reached` the sound must
// reach the end of the file; with it, it tells the file frames that sounded.
// `frameBytes` are the file's; the sink receives them as `sink` samples, in
// which the first frames of a ramp may still equal the file's.
inline QString rampedDifference(const QByteArray& sound, const QByteArray& file, int frameBytes,
                                int rampLength, int* pauses = nullptr, qsizetype* reached = nullptr,
                                SinkSamples sink = SinkSamples::Signed16) {
    const int sinkFrameBytes = sink == SinkSamples::Signed16 ? frameBytes : frameBytes / 2;
    const QByteArray silence(sinkFrameBytes, sink == SinkSamples::Signed16 ? '\0' : '\x80');
    const auto withoutSilence = [&](const QByteArray& frames) {
        QByteArray kept;
        for (qsizetype at = 0; at < frames.size(); at += sinkFrameBytes)
            if (frames.mid(at, sinkFrameBytes) != silence)
                kept += frames.mid(at, sinkFrameBytes);
        return kept;
    };
    const QByteArray heardFile = atSink(file, sink);
    const qsizetype soundFrames = sound.size() / sinkFrameBytes;
    const qsizetype fileFrames = file.size() / frameBytes;
    qsizetype i = 0;
    qsizetype f = 0;
    qsizetype matched = 0; // frames that equal the file's since the last ramp
    int ramps = 0;
    // Whether the sound from frame `at` on is `frames` as the sink receives
    // them; moves `at` past them when it is.
    const auto follows = [&](qsizetype& at, const QByteArray& frames) {
        const QByteArray kept = withoutSilence(atSink(frames, sink));
        if (sound.mid(at * sinkFrameBytes, kept.size()) != kept)
            return false;
        at += kept.size() / sinkFrameBytes;
        return true;
    };
    while (i < soundFrames) {
        if (f < fileFrames && sound.mid(i * sinkFrameBytes, sinkFrameBytes) ==
                                  heardFile.mid(f * sinkFrameBytes, sinkFrameBytes)) {
            ++i;
            ++f;
            ++matched;
            continue;
        }
        if (f >= fileFrames)
            return QString("sound frame %1 comes after the end of the file").arg(i);
        // The ramp down begins here, or a few frames back where it still
        // sounded as the file.
        bool rampedDown = false;
        for (qsizetype back = 0; back <= std::min<qsizetype>(matched, rampLength - 1); ++back) {
            qsizetype at = i - back;
            const qsizetype from = f - back;
            const qsizetype n = std::min<qsizetype>(rampLength, fileFrames - from);
            if (follows(at, rampedFrames(file, frameBytes, from, n, n, false))) {
                i = at;
                f = from;
                rampedDown = true;
                break;
            }
        }
        if (!rampedDown)
            return QString("sound frame %1 is neither file frame %2 nor a ramp down from it")
                .arg(i)
                .arg(f);
        ++ramps;
        matched = 0;
        if (i == soundFrames)
            break;
        const qsizetype n = std::min<qsizetype>(rampLength, fileFrames - f);
        if (!follows(i, rampedFrames(file, frameBytes, f, n, rampLength, true)))
            return QString("sound frame %1: no ramp up from file frame %2 after its ramp down")
                .arg(i)
                .arg(f);
        f += n;
    }
    if (pauses)
        *pauses = ramps;
    if (reached)
        *reached = f;
    else if (f != fileFrames)
        return QString("the sound stops at file frame %1 of %2").arg(f).arg(fileFrames);
    return {};
}
