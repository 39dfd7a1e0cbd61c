#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

// How far a command that reads or writes a file has come, and whether it
// is to stop: the window reads the one and sets the other on its own
// thread while the file code works on another. The file code looks at the
// flag between its reads and writes, never in the middle of one.
struct FileProgress {
    std::atomic<std::uint64_t> done{0};   // bytes read or written
    std::atomic<std::uint64_t> total{0};  // bytes the command reads or writes in all
    std::atomic<bool> cancelled{false};
    // False once the command can no longer be stopped without harm (a
    // save into the existing file itself): a Cancel offered would lie.
    std::atomic<bool> cancellable{true};

    // Null where no one follows the command: then it runs to its end.
    static void expect(FileProgress* progress, std::uint64_t bytes)
    {
        if (progress)
            progress->total += bytes;
    }
    static void advance(FileProgress* progress, std::uint64_t bytes)
    {
        if (progress)
            progress->done += bytes;
    }
    // Throws FileCancelled where the command was cancelled.
    static void check(const FileProgress* progress);
};

// Thrown where a command was cancelled: no error, nothing to show. What it
// ends leaves things as they were before the command.
class FileCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled"; }
};

inline void FileProgress::check(const FileProgress* progress)
{
    if (progress && progress->cancelled.load())
        throw FileCancelled();
}
