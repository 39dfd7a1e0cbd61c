#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

struct stat;

// Writes a file so that a failure halfway never destroys the file being
// replaced: the bytes go to a new file in the same folder, which takes the
// old one's place at commit(), with its owner, group, mode, access lists
// and extended attributes. The new file has no name until then where the
// file system allows it; elsewhere its name is locked while it is written,
// and the next save into the folder removes one a killed save left.
//
// A failure to make or write the new file fails the save. The bytes go
// straight into the existing file only where that is decided before any
// of its bytes change: a folder the user may not add to, a file the new
// one could not be made the same as (another user's owner, an attribute
// the user may not set, a mode the file system does not keep), and a file
// with more than one name, so that every name shows the new picture. Even
// then the room for the whole file is reserved first.
class SafeFile {
public:
    // Told the file (device, inode) before it is opened to be written in
    // place: whatever of this program still holds a lease on it gives it
    // back then, so that the open does not wait on the program itself.
    using BeforeInPlace = std::function<void(dev_t device, ino_t inode)>;

    // `size`: how many bytes will be written and skipped in all.
    // Throws FileError "Unable to create file" when the file may not be written.
    SafeFile(const std::string& fileName, std::uint64_t size, BeforeInPlace beforeInPlace = {});
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    void write(const void* bytes, std::size_t count);  // throws "Stream write error"
    // Leaves `count` zero bytes as a hole, where the file system keeps them.
    void skip(std::uint64_t count);
    void commit();

    // Whether the old file stays whole until commit(): a save given up
    // before then leaves it as it was. Not so where the bytes go into it.
    bool replacesWhole() const { return m_way != Way::InPlace; }

    // The full path named in messages.
    static std::string fullPath(const std::string& fileName);

private:
    enum class Way { Unnamed, Named, InPlace };

    bool findTarget(struct stat& existing);
    void followLinks();
    void openThroughLink(const std::string& link, bool exists, struct stat& existing);
    bool openNewFile(const std::string& folder, int mode);
    bool giveNewMode();
    bool takeOver(const struct stat& existing);
    bool takeOverOwnerAndMode(const struct stat& existing);
    void openInPlace(const struct stat& existing);
    [[noreturn]] void failToCreate();
    void discardNewFile();
    void removeCreated();
    void linkIntoFolder();

    std::string m_shown;      // the tidy full path, for messages
    std::string m_target;     // as given, or the file a link points to
    std::string m_temporary;  // the new file's name, once it has one
    std::uint64_t m_size = 0;
    BeforeInPlace m_beforeInPlace;
    int m_descriptor = -1;
    bool m_skipped = false;  // a hole was left: the size is set at commit
    bool m_created = false;  // the file a dangling link names was made for this save
    Way m_way = Way::InPlace;
};
