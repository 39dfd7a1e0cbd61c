#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes a file so that a failure halfway never destroys the file being
// replaced: the bytes go to a new file in the same folder, which takes the
// old one's place at commit(), with its owner, group and mode. The new file
// has no name until then where the file system allows it, so a program
// killed while saving leaves nothing behind. Where no such file can be
// made, or given the old one's owner and group (a folder the user may not
// write to, a file of another user's that the user may write), the bytes
// go straight into the existing file instead.
class SafeFile {
public:
    // Throws FileError "Unable to create file" when the file may not be written.
    explicit SafeFile(const std::string& fileName);
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    void write(const void* bytes, std::size_t count);  // throws "Stream write error"
    // Leaves `count` zero bytes as a hole, where the file system keeps them.
    void skip(std::uint64_t count);
    void commit();

    // Whether the old file stays whole until commit(); false when the bytes
    // go into the existing file itself.
    bool replacesWhole() const { return m_way != Way::InPlace; }

    // The full path named in messages.
    static std::string fullPath(const std::string& fileName);

private:
    enum class Way { Unnamed, Named, InPlace };

    bool openNewFile(const std::string& folder, int mode);
    void takeOverOwner(const struct stat& existing);
    void discardNewFile();
    void linkIntoFolder();

    std::string m_shown;      // the tidy full path, for messages
    std::string m_target;     // as given, or the file a link points to
    std::string m_temporary;  // the new file's name, once it has one
    int m_descriptor = -1;
    bool m_skipped = false;  // a hole was left: the size is set at commit
    Way m_way = Way::InPlace;
};
