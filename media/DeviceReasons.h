#pragma once

#include <string>

// Why the wave audio device refuses a sound file or fails while reading it, in
// sentences that name the file. This is the one table of them: the device
// raises these texts, and the tests expect them from here.
enum class DeviceReason {
    DoesNotExist,
    CannotOpen,
    NotRegularFile,
    Empty,
    NotSound,
    HoldsNoSound,
    ContainerDamaged,
    ContainerHeaderTooLong,
    ContainerCannotPlay,
    EndsInHeader,
    NoFormat,
    ShortFormat,
    NoData,
    FormatAfterData,
    SecondFormat,
    SecondData,
    NestedHeader,
    ListOverrun,
    ListTooShort,
    TooManyChunks,
    HeaderDoesNotEnd,
    LayoutUnclear,
    HeaderUnreadable,
    NoChannels,
    TooManyChannels,
    BadRate,
    NoSampleSize,
    SampleSize,
    FloatSampleSize,
    BlockSampleSize,
    BlockLayout,
    EncodingChannels,
    ContainerTooWide,
    UnknownEncoding,
    UnknownSubFormat,
    ReadFailed,
};

// A file name as the user reads it: the system's bytes, with any that are not
// UTF-8 shown as U+FFFD, so that a reason is always valid UTF-8.
class DisplayName {
public:
    explicit DisplayName(const std::string& systemBytes);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The reason's sentence: the file's name in double quotes, and `detail` where
// the sentence has one (an errno text, a count, a size); no closing period.
std::string deviceReason(DeviceReason reason, const DisplayName& name,
                         const std::string& detail = {});
