#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <sndfile.h>
#include <utility>
#include <vector>

// A sound file written for a test, together with the samples that the sound
// server must receive when the file is played.
struct WavFixture {
    struct Spec {
        Spec(int format, int rate, int channels, sf_count_t frames,
             std::vector<int> channelMap = {}, QByteArray title = {})
            : format(format)
            , rate(rate)
            , channels(channels)
            , frames(frames)
            , channelMap(std::move(channelMap))
            , title(std::move(title)) {}

        int format; // libsndfile's container, encoding and endianness
        int rate;
        int channels;
        sf_count_t frames;
        std::vector<int> channelMap; // SF_CHANNEL_MAP_* positions, or empty
        QByteArray title;            // set after the samples, so stored after them
    };

    // Writes the file. PCM, float, A-law and mu-law samples of the containers
    // that keep them as they are (wave files, AIFF, Wave64, CAF, AU) are written raw,
    // so the data bytes are known exactly, and no frame of them is silent.
    // Other encodings get a loud tone and their expectation is what libsndfile
    // decodes (16-bit, or 32-bit float from 64-bit float); those in blocks
    // get a fact chunk with the count written, and the padding of their last
    // block is not expected.
    static WavFixture write(const QString& path, const Spec& spec);

    QString error;      // empty when the file was written
    QByteArray played;  // the samples as the server receives them
    QString sinkFormat; // PulseAudio's name of the format of `played`
    int frameBytes = 0; // bytes per frame of `played`
    sf_count_t frames = 0;

    bool ok() const { return error.isEmpty(); }

private:
    struct SndfileCloser {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };
    using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

    static WavFixture writeDecoded(const QString& path, const Spec& spec, Sndfile file);
};
