// Every test program runs in a home of its own: HOME and the XDG folders
// point into a fresh temporary folder, made before main() and removed when
// the program ends. Whatever Qt, the program or a tool started by a test
// writes there (dialog settings, caches, a runtime folder) never reaches the
// user's own home, and no run sees what another left. Programs a test starts
// inherit the environment, and with it the same folders.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class OwnHome {
public:
    OwnHome() : m_owner(getpid())
    {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/kladdo-home-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("kladdo tests: no temporary home");
            std::exit(1);
        }
        m_folder = pattern;
        setTo("HOME", "");
        setTo("XDG_CONFIG_HOME", "/.config");
        setTo("XDG_DATA_HOME", "/.local/share");
        setTo("XDG_CACHE_HOME", "/.cache");
        setTo("XDG_STATE_HOME", "/.local/state");
        // Qt refuses a runtime folder that others may enter.
        setTo("XDG_RUNTIME_DIR", "/runtime");
        chmod((m_folder + "/runtime").c_str(), 0700);
        // The system's folders stay as they are: they are read, never written.
    }

    ~OwnHome()
    {
        // A child a test forked ends without removing its parent's folder.
        if (getpid() != m_owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    void setTo(const char* name, const std::string& under) const
    {
        const std::string path = m_folder + under;
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        setenv(name, path.c_str(), 1);
    }

    pid_t m_owner;
    std::string m_folder;
};

const OwnHome ownHome;

}  // namespace
