#pragma once

#include <stdexcept>
#include <string>

// A file whose content cannot be read or written as a BMP picture. BadFile:
// the file contradicts itself; Unsupported: valid, but not a kind this
// reader takes. What the file system refuses is a FileError.
class BmpError : public std::runtime_error {
public:
    enum class Kind { BadFile, Unsupported };

    BmpError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};
