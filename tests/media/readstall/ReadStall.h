#pragma once

// A preloaded library (LD_PRELOAD) that makes the reads of one file slow or
// failing, as a stalled or broken medium does, while every other file reads
// as usual. It takes read, pread, their checked forms and copy_file_range.
//
// A test steers it in its own process through the functions below, or, for
// a program it starts, through the environment, read once at load:
//   READSTALL_FILE    the file
//   READSTALL_MODE    "delay" or "fail"
//   READSTALL_VALUE   the delay in milliseconds, or the errno of the failure
//   READSTALL_FROM    the first byte affected (0 unless given)
//   READSTALL_REPORT  a file to which a line "waiting" is appended whenever a
//                     read begins to wait, and "done" when it goes on
extern "C" {

enum ReadStallMode {
    ReadStallOff,
    // Each read of the file waits `value` milliseconds first (or until
    // readstall_release), then reads.
    ReadStallDelay,
    // Each read of the file fails with errno `value`.
    ReadStallFail,
};

// Applies to the file at `path` (resolved through symbolic links), to the
// reads that reach byte `from` of it or beyond: those before read as usual.
void readstall_set(const char* path, ReadStallMode mode, long value, long long from);
// How many reads of the file are waiting now, and how many have waited and
// gone on since the library was loaded.
int readstall_waiting();
int readstall_done();
// Lets the waiting reads go on at once and turns the shim off.
void readstall_release();
}
