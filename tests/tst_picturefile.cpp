#include "TestFiles.h"
#include "BmpFixture.h"
#include "BmpError.h"
#include "FileError.h"
#include "BmpReader.h"
#include "FileCopy.h"
#include "SystemCalls.h"
#include "PictureFile.h"
#include "SafeFile.h"
#include "PixelText.h"
#include "SshfsMount.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

namespace {

QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {  // a BmpError or a FileError
        return QString::fromUtf8(error.what());
    }
    return QString();
}

std::vector<std::string> pixelsOf(const TBitmap& picture)
{
    return pixeltext::textOf(picture, 0, 0, picture.Width(), picture.Height());
}

QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

// Runs `action` in a child process as user and group `id` (root only),
// and returns its exit code, or -1 when it died.
int runAs(uid_t id, const std::function<int()>& action)
{
    const pid_t child = fork();
    if (child == 0) {
        const gid_t group = gid_t(id);
        if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(id) != 0)
            _exit(100);
        _exit(action());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user and group that are not root, for the tests that need a second user.
constexpr uid_t nobody = 65534;

// Saves `picture` to `path` and says how it went: 0 saved, 1 refused.
int trySave(const TBitmap& picture, const QString& path)
{
    return messageOf([&] { SaveToFile(picture, path.toStdString()); }).isEmpty() ? 0 : 1;
}

struct Owner {
    uid_t user;
    gid_t group;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};

Owner ownerOf(const QString& path)
{
    struct stat status {};
    stat(path.toLocal8Bit().constData(), &status);
    return {status.st_uid, status.st_gid, mode_t(status.st_mode & 07777)};
}

char* toString(const Owner& owner)
{
    return QTest::toString(QString("%1:%2 %3").arg(owner.user).arg(owner.group).arg(owner.mode, 4, 8, QChar('0')));
}

void setOwner(const QString& path, Owner owner)
{
    const QByteArray name = path.toLocal8Bit();
    if (chown(name.constData(), owner.user, owner.group) != 0 || chmod(name.constData(), owner.mode) != 0)
        qWarning("cannot set the owner of %s", name.constData());
}

// A 24-bit picture of a little over 8 MiB, every pixel of it different
// from its neighbours: large enough to be copied behind a lease.
QByteArray largeFile()
{
    return BmpFixture::busy(1200, 2400).bytes();
}

std::span<const std::uint8_t> spanOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// Where the two pictures differ first, or nothing.
QString firstDifference(const PixelBuffer& have, const PixelBuffer& want, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (have.row(y)[x] != want.row(y)[x])
                return QString("(%1, %2) is %3, want %4").arg(x).arg(y).arg(have.row(y)[x], 8, 16).arg(want.row(y)[x], 8, 16);
    return QString();
}

// What may become of a file once it is open.
enum class Change { Overwritten, Truncated, Deleted };

// Done by another program, as it would be: a lease on the file makes
// opening it for writing wait until the copy is whole. True when done.
bool change(const QString& path, Change how)
{
    const QByteArray name = path.toLocal8Bit();
    const QByteArray other(200000, '\x55');
    const pid_t child = fork();
    if (child == 0) {
        if (how == Change::Deleted)
            _exit(unlink(name.constData()) == 0 ? 0 : 1);
        const int file = open(name.constData(), O_WRONLY | O_TRUNC);
        if (how == Change::Overwritten && write(file, other.constData(), std::size_t(other.size())) != other.size())
            _exit(1);
        _exit(file >= 0 && close(file) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True while opening the file to write would have to wait for a lease.
bool fileIsLeased(const QString& path)
{
    const QByteArray name = path.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        const int file = open(name.constData(), O_WRONLY | O_NONBLOCK);
        _exit(file < 0 && errno == EWOULDBLOCK ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// A red picture of 2 x 2 pixels, saved as `path`; the picture saved.
const TBitmap& saveRed(const QString& path)
{
    static TBitmap red;
    pixeltext::fill(red, {"rr", "rr"});
    SaveToFile(red, path.toStdString());
    return red;
}

// The system calls of the file code, made to fail or to wait while it
// lives: `fault` says what becomes of each.
struct Injected {
    explicit Injected(syscalls::Injector fault) { syscalls::setInjector(std::move(fault)); }
    ~Injected() { syscalls::setInjector(nullptr); }
};

// Opens `path` for writing in another process, as another program would,
// and writes `bytes` over its start; the seconds it had to wait to open it.
double writeOverTakes(const QString& path, const QByteArray& bytes)
{
    const auto started = std::chrono::steady_clock::now();
    const QByteArray name = path.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        const int file = open(name.constData(), O_WRONLY);
        _exit(file >= 0 && write(file, bytes.constData(), std::size_t(bytes.size())) == bytes.size() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The bytes a copy hands out, or the message it refuses them with.
QByteArray bytesOrMessage(const FileCopy& copy, std::uint64_t from, std::uint64_t to)
{
    try {
        const std::span<const std::uint8_t> bytes = copy.with(from, to);
        return QByteArray(reinterpret_cast<const char*>(bytes.data() + from), qsizetype(to - from));
    } catch (const FileError& error) {
        return QByteArray("refused: ") + error.what();
    }
}

// Runs `action` in a child process that sees `seconds` as the kernel's
// lease-break time, and returns its exit code (-1 when it died, 77 where
// it could not be set up). The child has a mount namespace of its own, in
// which a file of `folder` lies over /proc/sys/fs/lease-break-time: the
// system's setting is neither changed nor needed. As another user, in a
// user namespace of its own, where the system allows one.
int seeingLeaseBreakTime(int seconds, const QString& folder, const std::function<int()>& action)
{
    const QByteArray setting = (folder + "/lease-break-time").toLocal8Bit();
    writeFile(setting, QByteArray::number(seconds) + "\n");
    const uid_t user = geteuid();
    const gid_t group = getegid();
    const pid_t child = fork();
    if (child == 0) {
        if (user != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(77);
            writeFile("/proc/self/setgroups", "deny");
            writeFile("/proc/self/uid_map", QByteArray::number(user) + " " + QByteArray::number(user) + " 1");
            writeFile("/proc/self/gid_map", QByteArray::number(group) + " " + QByteArray::number(group) + " 1");
        } else if (unshare(CLONE_NEWNS) != 0) {
            _exit(77);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(setting.constData(), "/proc/sys/fs/lease-break-time", nullptr, MS_BIND, nullptr) != 0
            || readFile("/proc/sys/fs/lease-break-time").trimmed() != QByteArray::number(seconds))
            _exit(77);
        _exit(action());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `condition`, for up to a minute; whether it came.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Owner)

class TestPictureFile : public QObject {
    Q_OBJECT
private slots:
    void writesTheTwentyFourBitLayout()
    {
        TBitmap picture;
        pixeltext::fill(picture, {"r.b", "#g."});
        QTemporaryDir folder;
        const QString path = folder.filePath("small.bmp");
        SaveToFile(picture, path.toStdString());
        // Stride 12: three pixels of three bytes and three zero bytes.
        const QByteArray want = QByteArray::fromHex(
            "424d4e000000000000003600000028000000030000000200000001001800000000001800000064000000640000000000000000000000"
            "00000000ff00ffffff000000"    // bottom row: black, green, white
            "0000ffffffffff0000000000");  // top row: red, white, blue
        QCOMPARE(hex(readFile(path)), hex(want));
    }

    void roundTripKeepsEveryPixel()
    {
        TBitmap picture;
        picture.SetSize(37, 11);  // odd width: padded rows
        picture.Canvas.Rectangle(0, 0, 37, 11);
        picture.Canvas.Pen.Color = 0x123456;
        picture.Canvas.Pen.Width = 3;
        picture.Canvas.MoveTo(2, 9);
        picture.Canvas.LineTo(33, 1);
        QTemporaryDir folder;
        const std::string path = folder.filePath("round.bmp").toStdString();
        SaveToFile(picture, path);
        TBitmap loaded;
        LoadFromFile(loaded, path);
        QCOMPARE(loaded.Width(), 37);
        QCOMPARE(loaded.Height(), 11);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x)
                QCOMPARE(loaded.Canvas.Pixels(x, y), picture.Canvas.Pixels(x, y));
    }

    void unchangedPictureSavesTheBytesItWasLoadedFrom_data()
    {
        SKIP_WITHOUT_SUITE();
        QTest::addColumn<QString>("file");
        for (const char* file : {"g/pal8.bmp", "g/pal4rle.bmp", "g/pal8rle.bmp", "g/rgb16bfdef.bmp", "g/pal8os2.bmp",
                                 "g/rgb32bf.bmp", "g/pal1.bmp", "q/pal8rlecut.bmp", "b/shortfile.bmp"})
            QTest::newRow(file) << suite + "/" + file;
    }

    void unchangedPictureSavesTheBytesItWasLoadedFrom()
    {
        SKIP_WITHOUT_SUITE();
        QFETCH(QString, file);
        TBitmap picture;
        LoadFromFile(picture, file.toStdString());
        picture.Canvas.Pen.Width = 9;  // pen and brush are no drawing
        picture.Canvas.Brush.Color = 0x00FF00;
        QTemporaryDir folder;
        const QString saved = folder.filePath("copy.png");  // the name does not matter
        SaveToFile(picture, saved.toStdString());
        QVERIFY(readFile(saved) == readFile(file));

        // Once drawn on, it is the program's own 24-bit picture.
        TBitmap other;
        other.SetSize(4, 4);
        picture.Canvas.CopyRect(Rect(0, 0, 1, 1), other.Canvas, Rect(0, 0, 1, 1));
        SaveToFile(picture, saved.toStdString());
        const QByteArray written = readFile(saved);
        QCOMPARE(written.size(), 54 + picture.Height() * ((picture.Width() * 3 + 3) / 4 * 4));
        QCOMPARE(int(written[28]), 24);
    }

    // The rows a short file leaves out are black, and stay black once the
    // picture is drawn on and saved: three zero bytes a pixel.
    void shortFileSavesWhatItLeavesOutBlack()
    {
        BmpFixture bmp;
        bmp.width = 3;
        bmp.height = 3;
        bmp.pixels = QByteArray::fromHex("0000ff0000ff0000ff000000");  // the bottom row, red; then the file ends
        QTemporaryDir folder;
        const QString path = folder.filePath("short.bmp");
        writeFile(path, bmp.bytes());
        TBitmap picture;
        LoadFromFile(picture, path.toStdString());
        QCOMPARE(pixelsOf(picture), (std::vector<std::string>{"###", "###", "rrr"}));
        TBitmap green;
        pixeltext::fill(green, {"g"});
        picture.Canvas.CopyRect(Rect(1, 1, 2, 2), green.Canvas, Rect(0, 0, 1, 1));
        SaveToFile(picture, path.toStdString());
        const QByteArray saved = readFile(path);
        QCOMPARE(hex(saved.mid(54)), hex(QByteArray::fromHex("0000ff0000ff0000ff000000"      // bottom row: red
                                                            "00000000ff00000000000000"      // black, green, black
                                                            "000000000000000000000000")));  // top row: black
    }

    void emptyFileLoadsAndSavesEmpty()
    {
        QTemporaryDir folder;
        const QString empty = folder.filePath("empty.bmp");
        writeFile(empty, QByteArray());
        TBitmap picture;
        picture.SetSize(5, 5);
        LoadFromFile(picture, empty.toStdString());
        QCOMPARE(picture.Width(), 0);
        QCOMPARE(picture.Height(), 0);
        const QString saved = folder.filePath("saved.bmp");
        writeFile(saved, "old content");
        SaveToFile(picture, saved.toStdString());
        QVERIFY(QFileInfo::exists(saved));
        QCOMPARE(QFileInfo(saved).size(), 0);
    }

    void failedLoadLeavesThePictureAsItWas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");  // %1: the folder
        QTest::newRow("not a BMP") << "picture.png" << "Wrong image format";
        QTest::newRow("missing") << "missing.bmp" << "Unable to open file \"%1/missing.bmp\"";
        QTest::newRow("a folder") << "folder" << "Unable to open file \"%1/folder\"";
        QTest::newRow("bad bit count") << "bits.bmp" << "Wrong bitmap bit count: 30000";
        // Its size says 0; it is text when read.
        QTest::newRow("made up as it is read") << "/proc/cpuinfo" << "Wrong image format";
    }

    void failedLoadLeavesThePictureAsItWas()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir folder;
        makeUnreadableFiles(folder.path());
        TBitmap picture;
        pixeltext::fill(picture, {"rg", "b#"});
        picture.Canvas.Pen.Width = 7;
        const QString want = message.contains("%1") ? message.arg(folder.path()) : message;
        const QString file = QDir(folder.path()).filePath(name);
        QCOMPARE(messageOf([&] { LoadFromFile(picture, file.toStdString()); }), want);
        // What the file system refuses is told apart from a bad content.
        const bool fromTheFileSystem = name == "missing.bmp" || name == "folder";
        try {
            LoadFromFile(picture, file.toStdString());
        } catch (const FileError&) {
            QVERIFY(fromTheFileSystem);
        } catch (const BmpError&) {
            QVERIFY(!fromTheFileSystem);
        }
        QCOMPARE(pixelsOf(picture), (std::vector<std::string>{"rg", "b#"}));
        QCOMPARE(picture.Canvas.Pen.Width, 7);
    }

    // A pipe with no writer, a socket and a device are no pictures, and
    // say so at once: the program must never wait on a path.
    void specialFilesAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "pipe";
        QTest::newRow("socket") << "socket";
        QTest::newRow("device") << "device";
    }

    void specialFilesAreRefusedAtOnce()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QString path = folder.filePath(kind);
        if (kind == "pipe") {
            QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "socket") {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path);
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            QCOMPARE(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            listen(listener, 1);
        } else {
            path = "/dev/zero";
        }
        TBitmap picture;
        auto load = std::async(std::launch::async, [&] {
            return messageOf([&] { LoadFromFile(picture, path.toStdString()); });
        });
        if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            close(open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK));  // lets the waiting open go
            QFAIL("the load waited for the path");
        }
        QCOMPARE(load.get(), QString("Unable to open file \"%1\"").arg(path));
    }

    // A big file that is no BMP is refused from its first bytes, before
    // any memory is taken for it.
    void otherFilesAreRefusedBeforeTheyAreRead()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("film.mkv");
        writeFile(path, QByteArray::fromHex("1a45dfa3"));
        QVERIFY(QFile::resize(path, qint64(5) << 30));  // sparse: takes no disk
        const QByteArray outcome = withMemoryLimit(std::uint64_t(256) << 20, [&] {
            TBitmap picture;
            return messageOf([&] { LoadFromFile(picture, path.toStdString()); }).toUtf8();
        });
        QCOMPARE(outcome, QByteArray("Wrong image format"));
    }

    // A file too large for the memory there is: an error, and the picture
    // as it was. (Sparse, it takes no disk.)
    void pictureBeyondTheMemoryIsRefused()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("huge.bmp");
        writeFile(path, BmpFixture::headerOnly(30000, 30000));
        QVERIFY(QFile::resize(path, 54 + qint64(30000) * 90000));
        const QByteArray outcome = withMemoryLimit(std::uint64_t(256) << 20, [&] {
            TBitmap picture;
            pixeltext::fill(picture, {"rg"});
            try {
                LoadFromFile(picture, path.toStdString());
            } catch (const std::bad_alloc&) {
                return QByteArray("out of memory, kept ") + QByteArray::fromStdString(pixelsOf(picture)[0]);
            }
            return QByteArray("loaded");
        });
        QCOMPARE(outcome, QByteArray("out of memory, kept rg"));
    }

    // A file's cost follows what it holds: 54 bytes that claim 30000 x
    // 30000 pixels, or as many bytes but almost all a hole, open at once
    // and take next to no memory.
    void shortFileCostsWhatItHolds_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("short") << qint64(54);
        QTest::newRow("sparse") << 54 + qint64(30000) * 90000;
    }

    void shortFileCostsWhatItHolds()
    {
        QFETCH(qint64, size);
        QTemporaryDir folder;
        const QString path = folder.filePath("short.bmp");
        writeFile(path, BmpFixture::headerOnly(30000, 30000));
        QVERIFY(QFile::resize(path, size));
        TBitmap picture;
        const std::uint64_t before = residentBytes();
        LoadFromFile(picture, path.toStdString());
        QCOMPARE(picture.Canvas.source()->byteCount(), std::uint64_t(size));
        QCOMPARE(picture.Width(), 30000);
        QCOMPARE(picture.Canvas.Pixels(29999, 29999), clBlack);
        QCOMPARE(picture.Canvas.Pixels(0, 0), clBlack);
        const std::uint64_t grown = residentBytes() - std::min(before, residentBytes());
        QVERIFY2(grown < (std::uint64_t(32) << 20), qPrintable(QString("%1 MiB resident").arg(grown >> 20)));
    }

    // Once open, a file may be written over, cut short or deleted by
    // anyone: not one of its new bytes reaches the picture shown or the
    // bytes saved. A small file is copied at once, whole. A large one is
    // copied behind a lease, which a deletion leaves whole; a writer is let
    // go on at once, and what was not yet copied is given up: black, and a
    // save of it refused.
    void fileChangedAfterOpenChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Change>("how");
        QTest::addColumn<bool>("whole");
        BmpFixture small;
        small.width = 3;
        small.height = 2;
        small.pixels = QByteArray::fromHex("0000ff00ff00ff0000000000" "ffffff000000102030000000");
        for (const auto& [size, bytes] : {std::pair{"small", small.bytes()}, std::pair{"large", largeFile()}}) {
            const bool large = bytes.size() > 1000;
            QTest::newRow(qPrintable(QString(size) + ", overwritten")) << bytes << Change::Overwritten << !large;
            QTest::newRow(qPrintable(QString(size) + ", truncated")) << bytes << Change::Truncated << !large;
            QTest::newRow(qPrintable(QString(size) + ", deleted")) << bytes << Change::Deleted << true;
        }
    }

    void fileChangedAfterOpenChangesNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(Change, how);
        QFETCH(bool, whole);
        QTemporaryDir folder;
        const QString path = folder.filePath("open.bmp");
        writeFile(path, file);
        const PixelBuffer want = BmpReader::decode(spanOf(file));
        // The copy of a large file is slowed, so the change comes before
        // it is whole.
        const Injected slow([](syscalls::Call call) {
            return syscalls::Fault{0, -1, call == syscalls::Call::Pread ? 20000 : 0};
        });

        TBitmap picture;
        LoadFromFile(picture, path.toStdString(), 10, 10);
        // The top-left corner shown before the change, the rest after.
        const PixelBuffer& shown = picture.Canvas.pixelsCovering(10, 10);
        QCOMPARE(firstDifference(shown, want, std::min(10, want.width()), std::min(10, want.height())), QString());
        QVERIFY(change(path, how));
        const PixelBuffer& after = std::as_const(picture).pixels();
        int black = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
                const bool lost = after.row(y)[x] == pixelFromColor(clBlack) && want.row(y)[x] != pixelFromColor(clBlack);
                black += lost;
                if (!lost && after.row(y)[x] != want.row(y)[x])
                    QFAIL(qPrintable(QString("(%1, %2) is a byte of the writer's").arg(x).arg(y)));
            }
        }
        picture.Canvas.Pen.Width = 1;  // still undrawn: saved as read
        const QString saved = folder.filePath("saved.bmp");
        const QString message = messageOf([&] { SaveToFile(picture, saved.toStdString()); });
        if (whole) {
            QCOMPARE(black, 0);
            QCOMPARE(message, QString());
            QVERIFY(readFile(saved) == file);
        } else {
            QCOMPARE(message, QString("Stream read error in \"%1\"").arg(path));
            QVERIFY(!QFile::exists(saved));
        }
    }

    // A large file is copied behind the picture, under a lease. A program
    // that opens the file to write breaks it and goes on at once: what was
    // copied before stays, the rest is given up and refused when needed,
    // and not one of the writer's bytes gets in.
    void writerGoesOnAndNoForeignByteGetsIn_data()
    {
        QTest::addColumn<bool>("copying");
        QTest::newRow("copy held back") << false;
        QTest::newRow("copy slowed") << true;
    }

    void writerGoesOnAndNoForeignByteGetsIn()
    {
        QFETCH(bool, copying);
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        const QByteArray file = largeFile();
        writeFile(path, file);
        // Slowed as on a stick of 2.5 MiB/s.
        const Injected slow([](syscalls::Call call) {
            return syscalls::Fault{0, -1, call == syscalls::Call::Pread ? 100000 : 0};
        });
        struct stat status {};
        stat(path.toLocal8Bit().constData(), &status);
        FileCopy copy(open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC), FileIdentity::of(status), status.st_size, "large.bmp");
        QVERIFY(copy.copiesBehind());
        const std::uint64_t end = std::uint64_t(file.size());
        QCOMPARE(bytesOrMessage(copy, end - 100, end), file.right(100));
        if (copying)
            copy.copyBehind();
        QVERIFY(fileIsLeased(path));

        const double waited = writeOverTakes(path, QByteArray(file.size(), '\x55'));
        QVERIFY2(waited >= 0 && waited < 5, qPrintable(QString("the writer waited %1 s").arg(waited)));
        QVERIFY(!copy.leaseHeld());
        for (std::uint64_t from = 0; from < end; from += 100000) {
            const std::uint64_t to = std::min(end, from + 100);
            const QByteArray got = bytesOrMessage(copy, from, to);
            if (!got.startsWith("refused: "))
                QCOMPARE(got, file.mid(qsizetype(from), qsizetype(to - from)));
            else
                QCOMPARE(got, QByteArray("refused: Stream read error in \"large.bmp\""));
        }
        QCOMPARE(bytesOrMessage(copy, end - 100, end), file.right(100));
    }

    // A lease the kernel may take back by force once its break time is
    // over: a piece whose read began longer ago than that, when the lease is
    // found broken, may hold a writer's bytes and is not taken; one read
    // within it is. The reads are held in the seam until the test lets them
    // go, the copy behind in the first piece and the caller in the last, so
    // that nothing else finds the break first.
    void leaseBrokenByItsTimeLetsNothingIn_data()
    {
        QTest::addColumn<int>("breakSeconds");
        QTest::addColumn<bool>("waitPastIt");
        QTest::addColumn<bool>("taken");
        QTest::newRow("read past the break time") << 1 << true << false;
        QTest::newRow("read within the break time") << 45 << false << true;
    }

    void leaseBrokenByItsTimeLetsNothingIn()
    {
        QFETCH(int, breakSeconds);
        QFETCH(bool, waitPastIt);
        QFETCH(bool, taken);
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        const QByteArray file = largeFile();
        writeFile(path, file);
        const int outcome = seeingLeaseBreakTime(breakSeconds, folder.path(), [&] {
            const std::thread::id tester = std::this_thread::get_id();
            static thread_local bool isCaller = false;
            std::atomic<bool> behindHeld{false}, callerHeld{false}, letCallerGo{false}, letBehindGo{false};
            std::atomic<std::chrono::steady_clock::rep> callerBegan{0};
            const Injected injected([&](syscalls::Call call) {
                if (call != syscalls::Call::Pread || std::this_thread::get_id() == tester)
                    return syscalls::Fault{};
                std::atomic<bool>& held = isCaller ? callerHeld : behindHeld;
                std::atomic<bool>& letGo = isCaller ? letCallerGo : letBehindGo;
                if (isCaller)
                    callerBegan = std::chrono::steady_clock::now().time_since_epoch().count();
                held = true;
                letGo.wait(false);
                return syscalls::Fault{};
            });
            const auto letAllGo = [&] {
                letCallerGo = letBehindGo = true;
                letCallerGo.notify_all();
                letBehindGo.notify_all();
            };
            struct stat status {};
            stat(path.toLocal8Bit().constData(), &status);
            FileCopy copy(open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC), FileIdentity::of(status), status.st_size, "large.bmp");
            const auto beforeTheCopyGoes = qScopeGuard(letAllGo);
            if (!copy.copiesBehind())
                return 2;
            copy.copyBehind();
            // The copy behind waits while a caller reads: it must be held
            // in its read before the caller begins.
            if (!waitFor([&] { return behindHeld.load(); }))
                return 3;
            const std::uint64_t end = std::uint64_t(file.size());
            auto caller = std::async(std::launch::async, [&] {
                isCaller = true;
                return bytesOrMessage(copy, end - 100, end);
            });
            const auto beforeTheCallerGoes = qScopeGuard(letAllGo);
            if (!waitFor([&] { return callerHeld.load(); }))
                return 3;
            if (!fileIsLeased(path))  // a writer that does not wait starts the break
                return 4;
            if (waitPastIt) {
                const std::chrono::steady_clock::time_point began{std::chrono::steady_clock::duration(callerBegan)};
                std::this_thread::sleep_until(began + std::chrono::seconds(breakSeconds));
            }
            letCallerGo = true;
            letCallerGo.notify_all();
            const QByteArray got = caller.get();
            const QByteArray want = taken ? file.right(100) : QByteArray("refused: Stream read error in \"large.bmp\"");
            if (got != want) {
                const auto told = [&](const QByteArray& bytes) {
                    return bytes == file.right(100) ? QByteArray("the file's last 100 bytes") : bytes.left(80);
                };
                std::fprintf(stderr, "have: %s\nwant: %s\n", told(got).constData(), told(want).constData());
                return 5;
            }
            return 0;
        });
        if (outcome == 77)
            QSKIP("no mount namespace of its own here, in which to set the lease-break time the program sees");
        QCOMPARE(outcome, 0);
    }

    // Saving in place over a file whose copy is not whole (a folder that
    // takes no new file) neither waits on the program's own lease nor lets
    // the new bytes into the picture that was opened.
    void saveInPlaceOverAFileBeingCopied()
    {
        if (geteuid() != 0)
            QSKIP("needs root, to act as a user in a folder the user may not write to");
        QTemporaryDir folder;
        chmod(folder.path().toLocal8Bit().constData(), 0755);
        const QString path = folder.filePath("large.bmp");
        const QByteArray file = largeFile();
        writeFile(path, file);
        setOwner(path, {nobody, nobody, 0644});
        const int outcome = runAs(nobody, [&] {
            // The copy behind is stuck in a read of a disk that stalls until
            // the save is over: it cannot answer the lease's break itself.
            const std::thread::id self = std::this_thread::get_id();
            std::atomic<bool> stuck{false};
            std::atomic<bool> saved{false};
            const Injected stalled([&](syscalls::Call call) {
                if (call == syscalls::Call::Pread && std::this_thread::get_id() != self) {
                    stuck = true;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!saved && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return syscalls::Fault{};
            });
            TBitmap opened;
            LoadFromFile(opened, path.toStdString(), 100, 100);
            while (!stuck)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            TBitmap drawn;
            pixeltext::fill(drawn, {"rg"});
            const auto started = std::chrono::steady_clock::now();
            SaveToFile(drawn, path.toStdString(), nullptr, opened.Canvas.source().get());
            saved = true;
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(5))
                return 2;
            // What was shown stays; the rest is the old file's or refused.
            const PixelBuffer want = BmpReader::decode(spanOf(file));
            if (!firstDifference(opened.Canvas.pixelsCovering(100, 100), want, 100, 100).isEmpty())
                return 3;
            const PixelBuffer& whole = opened.Canvas.pixelsCovering(opened.Width(), opened.Height());
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    if (whole.row(y)[x] != want.row(y)[x] && whole.row(y)[x] != pixelFromColor(clBlack))
                        return 4;
            return 0;
        });
        QCOMPARE(outcome, 0);
        QCOMPARE(readFile(path).size(), 62);
    }

    // The rows shown first have the disk to themselves: until the open has
    // read them, the copy behind reads nothing (on a slow stick, bottom-up
    // or top-down, they would otherwise queue behind it). The copy may
    // begin once they are read, while the open is still returning.
    void shownRowsAreReadBeforeTheCopyBehind()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        writeFile(path, largeFile());
        std::mutex mutex;
        std::vector<bool> byCaller;  // each read made during the open: by the caller?
        std::atomic<bool> opening{true};
        const std::thread::id caller = std::this_thread::get_id();
        const Injected counted([&](syscalls::Call call) {
            if (call == syscalls::Call::Pread && opening) {
                const std::lock_guard lock(mutex);
                byCaller.push_back(std::this_thread::get_id() == caller);
            }
            return syscalls::Fault{};
        });
        TBitmap picture;
        LoadFromFile(picture, path.toStdString(), 379, 210);
        opening = false;
        const std::lock_guard lock(mutex);
        const auto lastByCaller = std::find(byCaller.rbegin(), byCaller.rend(), true).base();
        QCOMPARE(std::count(byCaller.begin(), lastByCaller, false), 0);
    }

    // A disk that fails past the part shown first: the open goes through,
    // what cannot be read is black, the failure is kept (the window tells
    // it once), and the failed piece is not read again.
    void readErrorPastTheShownPart()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        const QByteArray file = largeFile();
        writeFile(path, file);
        const PixelBuffer want = BmpReader::decode(spanOf(file));
        // Every read behind fails, and so does every read after the open.
        std::atomic<bool> failing{false};
        std::atomic<int> reads{0};
        const std::thread::id caller = std::this_thread::get_id();
        const Injected injected([&](syscalls::Call call) {
            if (call != syscalls::Call::Pread || (std::this_thread::get_id() == caller && !failing))
                return syscalls::Fault{};
            ++reads;
            return syscalls::Fault{EIO};
        });
        TBitmap picture;
        LoadFromFile(picture, path.toStdString(), 100, 100);
        failing = true;
        const PixelBuffer& shown = picture.Canvas.pixelsCovering(100, 100);
        QCOMPARE(firstDifference(shown, want, 100, 100), QString());
        const PixelBuffer& all = picture.Canvas.pixelsCovering(1200, 2400);
        QCOMPARE(all.row(1200)[600], pixelFromColor(clBlack));
        const int readsAfterFirst = reads;
        picture.Canvas.pixelsCovering(1200, 2400);
        QCOMPARE(picture.Canvas.Pixels(600, 1200), clBlack);
        QCOMPARE(reads.load(), readsAfterFirst);
        QCOMPARE(messageOf([&] { SaveToFile(picture, folder.filePath("saved.bmp").toStdString()); }),
                 QString("Stream read error in \"%1\"").arg(path));
        QVERIFY(!QFile::exists(folder.filePath("saved.bmp")));
    }

    // A failure in the part shown first is a failed open: nothing changes.
    void readErrorInTheShownPartChangesNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        writeFile(path, largeFile());
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        int reads = 0;
        const Injected injected([&](syscalls::Call call) {
            // The headers are read; the rows shown are not.
            return syscalls::Fault{call == syscalls::Call::Pread && ++reads > 3 ? EIO : 0};
        });
        QCOMPARE(messageOf([&] { LoadFromFile(picture, path.toStdString(), 100, 100); }),
                 QString("Stream read error in \"%1\"").arg(path));
        QCOMPARE(pixelsOf(picture), (std::vector<std::string>{"rg"}));
    }

    // A drawing area no pixels wide (a window shrunk to nothing) shows
    // rows of no pixels; the picture then grows from there as any other.
    void shownPartNoPixelsWide()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("red.bmp");
        saveRed(path);
        TBitmap picture;
        LoadFromFile(picture, path.toStdString(), 0, 2);
        QCOMPARE(picture.Canvas.pixelsCovering(0, 2).height(), 2);
        QCOMPARE(pixelsOf(picture), (std::vector<std::string>{"rr", "rr"}));
    }

    // Read whole (a small file, or one no lease can be had on), a file is
    // trusted only where its file system tells the same state after the
    // read as before it: a program that writes it meanwhile, or a file
    // server whose copy another client changed, fails the open, and the
    // picture stays as it was.
    void changeDuringAWholeReadFailsTheOpen_data()
    {
        QTest::addColumn<bool>("written");
        QTest::newRow("written by another program") << true;
        QTest::newRow("changed on its file server") << false;
    }

    void changeDuringAWholeReadFailsTheOpen()
    {
        QFETCH(bool, written);
        QTemporaryDir folder;
        const QString path = folder.filePath("open.bmp");
        const QByteArray file = BmpFixture::busy(600, 500).bytes();  // 900 KB: read whole, in several reads
        writeFile(path, file);
        // Last written long ago, so that a write now changes its time
        // however coarse the file system's clock.
        const QByteArray name = path.toLocal8Bit();
        const timespec longAgo[2] = {{1600000000, 0}, {1600000000, 0}};
        QCOMPARE(utimensat(AT_FDCWD, name.constData(), longAgo, 0), 0);
        std::atomic<int> reads{0};
        std::atomic<int> looks{0};
        const Injected midway([&](syscalls::Call call) {
            if (written && call == syscalls::Call::Pread && ++reads == 3) {
                const int writer = ::open(name.constData(), O_WRONLY);
                const QByteArray other(file.size() - 54, '\x55');
                if (writer < 0 || ::pwrite(writer, other.constData(), std::size_t(other.size()), 54) != other.size())
                    qWarning("the other program could not write");
                ::close(writer);
            }
            syscalls::Fault fault;
            fault.changedElsewhere = !written && call == syscalls::Call::Statx && ++looks > 1;
            return fault;
        });
        TBitmap picture;
        pixeltext::fill(picture, {"r.b"});
        QCOMPARE(messageOf([&] { LoadFromFile(picture, path.toStdString(), 10, 10); }),
                 QString("Stream read error in \"%1\"").arg(path));
        QCOMPARE(pixeltext::textOf(picture, 0, 0, 3, 1), std::vector<std::string>{"r.b"});
    }

    // A glance at a large picture keeps its shape and its pixels: every
    // how-manyth row and column, from the file or from the opened copy.
    void previewKeepsThePicturesShape()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("wide.bmp");
        const QByteArray file = BmpFixture::busy(2000, 1500).bytes();
        writeFile(path, file);
        const PixelBuffer whole = BmpReader::decode(spanOf(file));
        TBitmap opened;
        LoadFromFile(opened, path.toStdString(), 10, 10);
        for (const PixelSource* copy : {static_cast<const PixelSource*>(nullptr), opened.Canvas.source().get()}) {
            const PixelBuffer preview = PreviewOfFile(path.toStdString(), 400, copy, nullptr);
            QCOMPARE(QSize(preview.width(), preview.height()), QSize(400, 300));
            // Of each five rows, the file gives one as it stores them
            // (bottom first), the copy one from the top.
            for (const auto& [x, y] : {std::pair{0, 0}, {399, 299}, {123, 45}}) {
                bool found = false;
                for (int row = y * 5; row < y * 5 + 5; ++row)
                    found = found || preview.row(y)[x] == whole.row(row)[x * 5];
                QVERIFY2(found, qPrintable(QString("%1, %2").arg(x).arg(y)));
            }
        }
    }

    // The preview of a file not opened reads it with no copy: a file its
    // file system tells of as written meanwhile previews as nothing, not
    // as a mix of old and new rows.
    void previewOfAFileWrittenMeanwhileIsNone()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("glance.bmp");
        writeFile(path, BmpFixture::busy(100, 60).bytes());
        for (const bool written : {false, true}) {
            std::atomic<int> looks{0};
            const Injected midway([&](syscalls::Call call) {
                syscalls::Fault fault;
                fault.changedElsewhere = written && call == syscalls::Call::Statx && ++looks > 1;
                return fault;
            });
            const PixelBuffer preview = PreviewOfFile(path.toStdString(), 400, nullptr, nullptr);
            QCOMPARE(preview.width(), written ? 0 : 100);
        }
    }

    // Copied behind a lease on a FUSE or network file system, whose other
    // writers the lease does not see: the file system is asked after every
    // read, and once it tells of a change the rest is given up, and a save
    // of the unchanged picture refused.
    void changeOnAFileServerGivesUpTheRest()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        const QByteArray file = largeFile();
        writeFile(path, file);
        std::atomic<bool> changed{false};
        const Injected shared([&changed](syscalls::Call call) {
            syscalls::Fault fault;
            fault.delayMicroseconds = call == syscalls::Call::Pread ? 20000 : 0;  // the copy is not whole when it changes
            fault.sharedFileSystem = call == syscalls::Call::Fstatfs;
            fault.changedElsewhere = changed && call == syscalls::Call::Statx;
            return fault;
        });
        TBitmap picture;
        LoadFromFile(picture, path.toStdString(), 10, 10);
        changed = true;
        const PixelBuffer want = BmpReader::decode(spanOf(file));
        const PixelBuffer& after = std::as_const(picture).pixels();
        QCOMPARE(firstDifference(picture.Canvas.pixelsCovering(10, 10), want, 10, 10), QString());
        QCOMPARE(after.row(want.height() - 1)[want.width() - 1], pixelFromColor(clBlack));
        const QString saved = folder.filePath("saved.bmp");
        QCOMPARE(messageOf([&] { SaveToFile(picture, saved.toStdString()); }), QString("Stream read error in \"%1\"").arg(path));
        QVERIFY(!QFile::exists(saved));
    }

    // The same on a real sshfs mount, which answers for an open file from
    // a cache of its own for 20 s: the file is rewritten on the server, as
    // by another machine, while it is being read; the picture and a save
    // of it hold none of the new bytes, and what they would have is told.
    void rewrittenOnAnSshfsServerNeverGetsIn()
    {
        const SshfsMount sshfs;
        if (!sshfs.mounted)
            QSKIP("needs root, /dev/fuse, sshfs and OpenSSH's sftp-server, to serve a folder through sshfs");
        const QByteArray file = largeFile();
        const QString onServer = sshfs.served() + "/large.bmp";
        writeFile(onServer, file);
        const QByteArray serverName = onServer.toLocal8Bit();
        const timespec longAgo[2] = {{1600000000, 0}, {1600000000, 0}};
        QCOMPARE(utimensat(AT_FDCWD, serverName.constData(), longAgo, 0), 0);
        const QByteArray other(file.size() - 54, '\x55');
        std::atomic<int> reads{0};
        const Injected midway([&](syscalls::Call call) {
            if (call == syscalls::Call::Pread && ++reads == 12) {
                const int writer = ::open(serverName.constData(), O_WRONLY);
                if (writer < 0 || ::pwrite(writer, other.constData(), std::size_t(other.size()), 54) != other.size())
                    qWarning("the server's copy could not be written");
                ::close(writer);
            }
            return syscalls::Fault{0, -1, call == syscalls::Call::Pread ? 10000 : 0};
        });
        const QString path = sshfs.mountPoint() + "/large.bmp";
        TBitmap picture;
        const QString opened = messageOf([&] { LoadFromFile(picture, path.toStdString(), 10, 10); });
        const QString told = QString("Stream read error in \"%1\"").arg(path);
        if (!opened.isEmpty()) {  // read whole: the open fails
            QCOMPARE(opened, told);
            return;
        }
        const PixelBuffer& after = std::as_const(picture).pixels();
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.row(y)[x] == 0xFF555555)
                    QFAIL(qPrintable(QString("(%1, %2) is a byte of the writer's").arg(x).arg(y)));
        const QTemporaryDir elsewhere;
        const QString saved = elsewhere.filePath("saved.bmp");
        QCOMPARE(messageOf([&] { SaveToFile(picture, saved.toStdString()); }), told);
        QVERIFY(!QFile::exists(saved));
    }

    // Past what its headers need, a file costs what it holds: a picture
    // of one pixel followed by a hole of 100 GiB opens at once, and is
    // saved as the same bytes, the hole kept.
    void largeHoleCostsNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("holed.bmp");
        BmpFixture one;
        one.width = 1;
        one.height = 1;
        one.pixels = QByteArray::fromHex("0000ff00");
        writeFile(path, one.bytes());
        const qint64 size = qint64(100) << 30;
        if (!QFile::resize(path, size))
            QSKIP("the file system takes no file this large");
        const QByteArray outcome = withMemoryLimit(std::uint64_t(512) << 20, [&] {
            TBitmap picture;
            LoadFromFile(picture, path.toStdString(), 100, 100);
            if (picture.Canvas.Pixels(0, 0) != TColor(0x0000FF))
                return QByteArray("wrong pixel");
            SaveToFile(picture, folder.filePath("saved.bmp").toStdString());
            return QByteArray("saved");
        });
        QCOMPARE(outcome, QByteArray("saved"));
        QFile saved(folder.filePath("saved.bmp"));
        QCOMPARE(saved.size(), size);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.read(one.bytes().size()), one.bytes());
        struct stat status {};
        stat(folder.filePath("saved.bmp").toLocal8Bit().constData(), &status);
        QVERIFY2(status.st_blocks * 512 < (std::int64_t(1) << 20), "the hole was written out");
    }

    // Of a large picture only the part looked at is decoded; a new state
    // made from its corner leaves it so, and it is still saved as read.
    void onlyTheShownPartIsDecoded()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("large.bmp");
        const QByteArray file = largeFile();
        writeFile(path, file);
        const PixelBuffer want = BmpReader::decode(spanOf(file));
        TBitmap picture;
        LoadFromFile(picture, path.toStdString());
        TBitmap state;
        state.SetSize(300, 200);
        state.Canvas.CopyRect(TRect(0, 0, 300, 200), picture.Canvas, TRect(0, 0, 300, 200));
        QCOMPARE(firstDifference(state.pixels(), want, 300, 200), QString());
        const PixelBuffer& decoded = picture.Canvas.pixelsCovering(300, 200);
        QVERIFY2(std::int64_t(decoded.width()) * decoded.height() <= std::int64_t(512) * 512,
                 qPrintable(QString("%1 x %2 decoded").arg(decoded.width()).arg(decoded.height())));
        QCOMPARE(picture.Canvas.Pixels(1199, 2399), colorFromPixel(want.row(2399)[1199]));
        QVERIFY(picture.Canvas.source());
        SaveToFile(picture, folder.filePath("saved.bmp").toStdString());
        QVERIFY(readFile(folder.filePath("saved.bmp")) == file);
    }

    // The temporary file fits beside a name as long as a name may be.
    void savesUnderTheLongestName()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QString(255, 'n'));
        TBitmap picture;
        pixeltext::fill(picture, {"r."});
        SaveToFile(picture, path.toStdString());
        QCOMPARE(QFileInfo(path).size(), 62);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void messagesNameTheFullPath()
    {
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
        TBitmap picture;
        const QString load = messageOf([&] { LoadFromFile(picture, "./sub/../nothing.bmp"); });
        const QString save = messageOf([&] { SaveToFile(picture, "no/such/folder.bmp"); });
        QDir::setCurrent(previous);
        QCOMPARE(load, QString("Unable to open file \"%1/nothing.bmp\"").arg(folder.path()));
        QCOMPARE(save, QString("Unable to create file \"%1/no/such/folder.bmp\"").arg(folder.path()));
    }

    void saveOntoAFolderIsRefused()
    {
        QTemporaryDir folder;
        QDir(folder.path()).mkdir("taken");
        TBitmap picture;
        picture.SetSize(2, 2);
        QCOMPARE(messageOf([&] { SaveToFile(picture, folder.filePath("taken").toStdString()); }),
                 QString("Unable to create file \"%1\"").arg(folder.filePath("taken")));
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"taken"});
    }

    // A disk that fills up halfway: the old file must survive whole, and
    // no half-written temporary file may stay behind.
    void failedWriteKeepsTheOldFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("keep.bmp");
        writeFile(path, "the old picture");
        TBitmap picture;
        picture.SetSize(200, 200);
        picture.Canvas.Rectangle(0, 0, 200, 200);

        QString message;
        withDiskFullAfter(10000, [&] { message = messageOf([&] { SaveToFile(picture, path.toStdString()); }); });

        QCOMPARE(message, QString("Stream write error"));
        QCOMPARE(readFile(path), QByteArray("the old picture"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bmp"});
    }

    // The bytes a picture was read from go with it: once it is drawn on,
    // or overwritten as a new state, they are freed.
    void loadedBytesGoWithTheirPicture()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("red.bmp");
        const TBitmap& red = saveRed(path);
        TBitmap picture;
        LoadFromFile(picture, path.toStdString());
        const std::weak_ptr<const PixelSource> bytes = picture.Canvas.source();
        QVERIFY(!bytes.expired());
        picture.Canvas.Pen.Width = 3;  // no drawing: still the file
        QVERIFY(!bytes.expired());
        picture.Canvas.CopyRect(R(picture), red.Canvas, R(red));
        QVERIFY(bytes.expired());
    }

    // Finding out what a path is opens nothing: a device is refused before
    // it is opened, since opening one can do something. A pipe stands for
    // it here: a writer waiting on it is let go as soon as a reader opens,
    // and the kernel tells whether a thread still waits in its open.
    void devicesAreNotOpened()
    {
        QTemporaryDir folder;
        const QByteArray path = folder.filePath("pipe").toLocal8Bit();
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        std::atomic<pid_t> writerThread{0};
        auto writer = std::async(std::launch::async, [&] {
            writerThread = pid_t(syscall(SYS_gettid));
            return open(path.constData(), O_WRONLY | O_CLOEXEC);
        });
        const auto waitsInItsOpen = [&] {
            const QByteArray call = readFile(QString("/proc/self/task/%1/syscall").arg(writerThread.load()));
            return writerThread != 0 && call.startsWith(QByteArray::number(SYS_openat) + ' ');
        };
        QVERIFY(waitFor(waitsInItsOpen));
        TBitmap picture;
        QCOMPARE(messageOf([&] { LoadFromFile(picture, path.toStdString()); }),
                 QString("Unable to open file \"%1\"").arg(QString::fromLocal8Bit(path)));
        const auto letGo = [&] { return writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        const bool answered = waitFor([&] { return waitsInItsOpen() || letGo(); });
        const bool opened = letGo();
        const int reader = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
        close(writer.get());
        close(reader);
        QVERIFY(answered);
        QVERIFY2(!opened, "the pipe was opened for reading");
    }

    // A name is used as it is given: "link/../x.bmp" is x.bmp beside the
    // folder the link points to, not in the folder the link is in.
    void namesAreUsedAsGiven()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkpath("real/inner"));
        QVERIFY(QFile::link(folder.filePath("real/inner"), folder.filePath("link")));
        const QString given = folder.filePath("link/../x.bmp");
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        SaveToFile(picture, given.toStdString());
        QVERIFY(QFileInfo::exists(folder.filePath("real/x.bmp")));
        QVERIFY(!QFileInfo::exists(folder.filePath("x.bmp")));
        TBitmap loaded;
        LoadFromFile(loaded, given.toStdString());
        QCOMPARE(pixelsOf(loaded), (std::vector<std::string>{"rg"}));
    }

    // A save killed halfway leaves the old file and nothing else: the new
    // file has no name until it is whole.
    void killedSaveLeavesNothingBehind()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("keep.bmp");
        writeFile(path, "the old picture");
        const pid_t child = fork();
        if (child == 0) {
            SafeFile file(path.toStdString(), 14);
            file.write("half a picture", 14);
            _exit(0);  // as if killed: no commit, no clean-up
        }
        int status = 0;
        waitpid(child, &status, 0);
        QCOMPARE(readFile(path), QByteArray("the old picture"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bmp"});
    }

    // A file saved over keeps its owner, group and mode, whoever saves it;
    // a file the user may write is saved also where the folder takes no
    // new file, or where a new file could not be given its owner (then
    // into the file itself); a write-protected one is never replaced.
    void savingOverKeepsOwnerAndRights_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<Owner>("file");
        QTest::addColumn<bool>("saved");
        QTest::newRow("root saves a user's file") << "root" << 0755 << Owner{nobody, nobody, 0640} << true;
        QTest::newRow("owner, read-only folder") << "user" << 0755 << Owner{nobody, nobody, 0644} << true;
        QTest::newRow("group member, root's file") << "user" << 0775 << Owner{0, nobody, 0664} << true;
        QTest::newRow("write-protected") << "user" << 0777 << Owner{nobody, nobody, 0444} << false;
    }

    void savingOverKeepsOwnerAndRights()
    {
        QFETCH(QString, saver);
        QFETCH(int, folderMode);
        QFETCH(Owner, file);
        QFETCH(bool, saved);
        if (geteuid() != 0)
            QSKIP("needs root, to act as a second user");
        QTemporaryDir folder;
        const QString inner = folder.filePath("inner");
        QVERIFY(QDir(folder.path()).mkdir("inner"));
        chmod(folder.path().toLocal8Bit().constData(), 0755);
        setOwner(inner, {0, nobody, mode_t(folderMode)});
        const QString path = inner + "/shared.bmp";
        writeFile(path, "old");
        setOwner(path, file);
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        const int outcome = saver == "root" ? trySave(picture, path) : runAs(nobody, [&] { return trySave(picture, path); });
        QCOMPARE(outcome, saved ? 0 : 1);
        QCOMPARE(readFile(path).size(), saved ? 62 : 3);
        QCOMPARE(ownerOf(path), file);
        QCOMPARE(QDir(inner).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.bmp"});
    }

    // Every name of a file with two shows the new picture: it is written
    // in place.
    void saveWritesEveryNameOfAFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("one.bmp");
        writeFile(path, "the old picture");
        QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath("two.bmp")).constData()), 0);
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        SaveToFile(picture, path.toStdString());
        QCOMPARE(readFile(folder.filePath("two.bmp")).size(), 62);
        QCOMPARE(readFile(path), readFile(folder.filePath("two.bmp")));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"one.bmp", "two.bmp"}));
    }

    // Where the file system keeps no modes (fchmod refused), a save still
    // succeeds: a new file as it comes, an existing one written in place
    // so that it keeps the mode it has.
    void saveWhereModesAreNotKept_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("existing");
        for (const int error : {ENOSYS, EPERM, EOPNOTSUPP})
            for (const bool existing : {false, true})
                QTest::addRow("%s, %s", strerrorname_np(error), existing ? "existing file" : "new file") << error << existing;
    }

    void saveWhereModesAreNotKept()
    {
        QFETCH(int, error);
        QFETCH(bool, existing);
        QTemporaryDir folder;
        const QString path = folder.filePath("picture.bmp");
        struct stat before {};
        if (existing) {
            writeFile(path, "the old picture");
            chmod(QFile::encodeName(path).constData(), 0664);  // more than the umask gives a new file
            stat(QFile::encodeName(path).constData(), &before);
        }
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        {
            const Injected refused([error](syscalls::Call call) {
                return syscalls::Fault{call == syscalls::Call::Fchmod ? error : 0, -1, 0};
            });
            QCOMPARE(messageOf([&] { SaveToFile(picture, path.toStdString()); }), QString());
        }
        QCOMPARE(readFile(path).size(), 62);
        struct stat after {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &after), 0);
        if (existing) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode & 07777, mode_t(0664));
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"picture.bmp"});
    }

    // A hidden file a killed save left is removed by the next save into
    // its folder; one a save still holds, or another user's, stays.
    void saveRemovesWhatAKilledSaveLeft()
    {
        QTemporaryDir folder;
        chmod(QFile::encodeName(folder.path()).constData(), 0777);
        const QString left = folder.filePath(".kladdo-Left01");
        const QString held = folder.filePath(".kladdo-Held01");
        const QString theirs = folder.filePath(".kladdo-Their1");
        const QString alike = folder.filePath(".kladdo-longer-name");
        for (const QString& file : {left, held, theirs, alike})
            writeFile(file, "half a picture");
        const bool otherUser = geteuid() == 0 && chown(QFile::encodeName(theirs).constData(), nobody, nobody) == 0;
        const int holding = open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holding >= 0 && flock(holding, LOCK_EX) == 0);
        const auto release = qScopeGuard([holding] { close(holding); });
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        const QString path = folder.filePath("picture.bmp");
        QCOMPARE(messageOf([&] { SaveToFile(picture, path.toStdString()); }), QString());
        QStringList want{".kladdo-Held01", ".kladdo-longer-name", "picture.bmp"};
        if (otherUser)
            want.insert(1, ".kladdo-Their1");
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), want);
    }

    // On a real file system with no inode and no room left, a save fails
    // and the file it was to replace keeps every byte.
    void saveOntoAFullFileSystem_data()
    {
        QTest::addColumn<bool>("roomLeft");
        QTest::newRow("no inode left") << true;
        QTest::newRow("no inode and no room left") << false;
    }

    void saveOntoAFullFileSystem()
    {
        QFETCH(bool, roomLeft);
        if (geteuid() != 0)
            QSKIP("needs root, to mount a small file system");
        QTemporaryDir folder;
        const QString image = folder.filePath("small.ext4");
        const QString mounted = folder.filePath("mounted");
        QVERIFY(QDir(folder.path()).mkdir("mounted"));
        QFile(image).open(QIODevice::WriteOnly);
        QVERIFY(QFile(image).resize(8 << 20));
        if (QProcess::execute("mkfs.ext4", {"-q", "-F", "-N", "16", image}) != 0)
            QSKIP("mkfs.ext4 cannot make the file system here");
        if (QProcess::execute("mount", {"-o", "loop", image, mounted}) != 0)
            QSKIP("a loop file system cannot be mounted here");
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mounted}); });
        const QString path = mounted + "/old.bmp";
        const QByteArray old = BmpFixture::busy(200, 300).bytes();
        writeFile(path, old);
        for (int made = 0; made < 64; ++made) {
            const int file = open(QFile::encodeName(mounted + QString("/inode%1").arg(made)).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0)
                break;
            close(file);
        }
        QCOMPARE(open(QFile::encodeName(mounted + "/one.more").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), -1);
        QCOMPARE(errno, ENOSPC);
        if (!roomLeft) {  // the last inode's file takes what room there is
            QFile filler(mounted + "/inode0");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 16, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        TBitmap picture;
        pixeltext::fill(picture, {"rg", "b#"});
        picture.SetSize(200, 300);
        QCOMPARE(messageOf([&] { SaveToFile(picture, path.toStdString()); }), QString("Unable to create file \"%1\"").arg(path));
        QVERIFY(readFile(path) == old);
        QVERIFY(QDir(mounted).entryList(QStringList{".kladdo-*"}, QDir::Files | QDir::Hidden).isEmpty());
    }

    // A link another user planted in a shared sticky folder (as in /tmp)
    // is written through only where the kernel lets the user write through
    // it, whatever fs.protected_symlinks is set to here.
    void saveThroughALinkPlantedByAnotherUser_data()
    {
        QTest::addColumn<uid_t>("fileOwner");  // of the file the link names
        QTest::newRow("to the saver's own file") << uid_t(12345);
        QTest::newRow("to a file the saver may not write") << uid_t(0);
    }

    void saveThroughALinkPlantedByAnotherUser()
    {
        QFETCH(uid_t, fileOwner);
        if (geteuid() != 0)
            QSKIP("needs root, to act as two users");
        constexpr uid_t saver = 12345;  // a user with no account
        QTemporaryDir folder;
        chmod(QFile::encodeName(folder.path()).constData(), 0755);
        QVERIFY(QDir(folder.path()).mkdir("shared") && QDir(folder.path()).mkdir("home"));
        chmod(QFile::encodeName(folder.filePath("shared")).constData(), 01777);
        setOwner(folder.filePath("home"), {saver, saver, 0755});
        const QString thesis = folder.filePath("home/thesis.txt");
        writeFile(thesis, "years of work");
        setOwner(thesis, {fileOwner, fileOwner, 0644});
        const QByteArray planted = QFile::encodeName(folder.filePath("shared/pic.bmp"));
        QCOMPARE(symlink(QFile::encodeName(thesis).constData(), planted.constData()), 0);
        QCOMPARE(lchown(planted.constData(), nobody, nobody), 0);
        // What the kernel lets the saver do through the link.
        const int kernel = runAs(saver, [&] {
            const int file = open(planted.constData(), O_WRONLY | O_CLOEXEC);
            return file >= 0 ? (close(file), 0) : 1;
        });
        TBitmap picture;
        pixeltext::fill(picture, {"rg"});
        const int saved = runAs(saver, [&] { return trySave(picture, QFile::decodeName(planted)); });
        qInfo("fs.protected_symlinks: %s; the kernel %s", qPrintable(readFile("/proc/sys/fs/protected_symlinks").trimmed()),
              kernel == 0 ? "lets the saver write through the link" : "refuses");
        QCOMPARE(saved, kernel);
        QCOMPARE(readFile(thesis).size(), saved == 0 ? 62 : 13);
        QVERIFY(QFileInfo(QFile::decodeName(planted)).isSymLink());
    }

    // Through a link the file it points to is written and the link stays,
    // also where that file is not there yet: it is made, in the folder the
    // link leads to (relative to the link's own folder). A link that leads
    // back to itself is refused and left alone.
    void saveWritesTheFileALinkPointsTo_data()
    {
        QTest::addColumn<QStringList>("links");  // "name>target", made in this order
        QTest::addColumn<QString>("written");     // empty: refused
        QTest::newRow("to a file") << QStringList{"link.bmp>real/target.bmp"} << "real/target.bmp";
        QTest::newRow("to no file yet") << QStringList{"link.bmp>real/new.bmp"} << "real/new.bmp";
        QTest::newRow("to no file, absolute") << QStringList{"link.bmp>@/real/new.bmp"} << "real/new.bmp";
        QTest::newRow("through a second link") << QStringList{"other.bmp>real/new.bmp", "link.bmp>other.bmp"}
                                               << "real/new.bmp";
        QTest::newRow("from a link in a folder") << QStringList{"real/link.bmp>../new.bmp", "link.bmp>real/link.bmp"}
                                                 << "new.bmp";
        QTest::newRow("to itself") << QStringList{"link.bmp>link.bmp"} << "";
        QTest::newRow("round two links") << QStringList{"other.bmp>link.bmp", "link.bmp>other.bmp"} << "";
    }

    void saveWritesTheFileALinkPointsTo()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, written);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir("real"));
        writeFile(folder.filePath("real/target.bmp"), "old");
        for (const QString& link : links) {
            const QString target = link.section('>', 1).replace('@', folder.path());
            QCOMPARE(symlink(QFile::encodeName(target).constData(),
                             QFile::encodeName(folder.filePath(link.section('>', 0, 0))).constData()), 0);
        }
        TBitmap picture;
        picture.SetSize(1, 1);
        const QString message = messageOf([&] { SaveToFile(picture, folder.filePath("link.bmp").toStdString()); });
        QVERIFY(QFileInfo(folder.filePath("link.bmp")).isSymLink());
        if (written.isEmpty()) {
            QCOMPARE(message, QString("Unable to create file \"%1\"").arg(folder.filePath("link.bmp")));
            return;
        }
        QCOMPARE(message, QString());
        QCOMPARE(readFile(folder.filePath(written)).size(), 58);
        QVERIFY(!QFileInfo(folder.filePath(written)).isSymLink());
    }
};

QTEST_APPLESS_MAIN(TestPictureFile)
#include "tst_picturefile.moc"
