#pragma once

#include <stdexcept>
#include <string>

// The file system refused: a file that cannot be opened, created, read or
// written. A BmpError, in contrast, says what is wrong with a file's content.
class FileError : public std::runtime_error {
public:
    explicit FileError(const std::string& message) : std::runtime_error(message) {}
};
