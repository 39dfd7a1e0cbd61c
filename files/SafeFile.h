#pragma once

#include <cstddef>
#include <string>

// Replaces a file only once its new content is wholly written: the bytes go
// to a temporary file beside it, which takes the file's place at commit().
// Until then, and whatever fails, the old file stays as it was and the
// temporary file is removed.
class SafeFile {
public:
    // Throws FileError "Unable to create file" when the file may not be written.
    explicit SafeFile(const std::string& fileName);
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    void write(const void* bytes, std::size_t count);  // throws "Stream write error"
    void commit();

    // The full path named in messages.
    static std::string fullPath(const std::string& fileName);

private:
    std::string m_target;
    std::string m_temporary;
    int m_descriptor = -1;
};
