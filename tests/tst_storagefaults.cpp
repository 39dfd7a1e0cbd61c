#include "TestFiles.h"
#include "BmpFixture.h"
#include "FaultInjection.h"
#include "Application.h"
#include "MainWindow.h"
#include "PictureHistory.h"
#include "Restore.h"
#include "unit1.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Open and Save on storage that fails: every call the file code makes to
// the system is made to fail in turn (EIO everywhere, a full disk where one
// can be told), to be interrupted or to come back short, and each run must
// end as a user can trust. A failed Open shows one error and changes
// nothing; a failed Save shows one error, keeps the old file whole and
// leaves no file behind; an interrupted or short call is tried again and
// the run ends as if nothing had happened.

using faults::Call;
using faults::FaultInjection;
using faults::Kinds;
using faults::Made;

// EIO once, or from the chosen call on, as on a disk that has died.
enum class Fault { Eio, EioOnwards, Enospc, Edquot, Eintr, Short };
Q_DECLARE_METATYPE(Fault)

namespace {

const char* nameOf(Fault fault)
{
    switch (fault) {
    case Fault::Eio: return "EIO";
    case Fault::EioOnwards: return "EIO from then on";
    case Fault::Enospc: return "ENOSPC";
    case Fault::Edquot: return "EDQUOT";
    case Fault::Eintr: return "EINTR";
    case Fault::Short: return "short";
    }
    return "?";
}

// The calls each fault is tried on. An I/O error can come from any call.
// A full disk is told where something is written or named. EINTR and a
// short count come only from calls that move bytes: the others the file
// code makes on plain files cannot be interrupted or cut.
Kinds kindsFor(Fault fault)
{
    switch (fault) {
    case Fault::Eio:
    case Fault::EioOnwards: return {};
    case Fault::Enospc:
    case Fault::Edquot: return faults::filling;
    case Fault::Eintr:
    case Fault::Short: return faults::transfers;
    }
    return {};
}

void arm(FaultInjection& injection, Fault fault, int nth)
{
    switch (fault) {
    case Fault::Eio: injection.failAt(nth, EIO); break;
    case Fault::EioOnwards: injection.failFrom(nth, EIO); break;
    case Fault::Enospc: injection.failAt(nth, ENOSPC); break;
    case Fault::Edquot: injection.failAt(nth, EDQUOT); break;
    case Fault::Eintr: injection.failAt(nth, EINTR); break;
    case Fault::Short: injection.cutAt(nth, 1); break;
    }
}

// An interrupted or short call is the system's to give and the program's
// to try again: the run must end as one with no fault.
bool mustBeRetried(Fault fault)
{
    return fault == Fault::Eintr || fault == Fault::Short;
}

int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// The calls in the order made, those of the copy's thread marked "*".
QString sequenceOf(const std::vector<Made>& made)
{
    QStringList names;
    for (const Made& call : made)
        names << QString(faults::nameOf(call.call)) + (call.onArmingThread ? "" : "*");
    return names.join(' ');
}

std::size_t hashOf(const PixelBuffer& pixels)
{
    std::size_t seed = qHashMulti(0, pixels.width(), pixels.height());
    for (int y = 0; y < pixels.height(); ++y)
        seed = qHashBits(pixels.row(y), std::size_t(pixels.width()) * 4, seed);
    return seed;
}

// What the user has: slot 1 and the current slot, the history's counters,
// the buttons and what the drawing area shows.
struct State {
    std::size_t slot1 = 0;
    std::size_t current = 0;
    int huidige = 0;
    int aantal = 0;
    bool undo = false;
    bool redo = false;
    QImage shown;
    bool operator==(const State&) const = default;
};

QString differences(const State& have, const State& want)
{
    QStringList names;
    if (have.slot1 != want.slot1)
        names << "slot 1";
    if (have.current != want.current)
        names << "the current slot";
    if (have.huidige != want.huidige || have.aantal != want.aantal)
        names << QString("HuidigeBitmap/AantalBitmaps %1/%2, want %3/%4")
                     .arg(have.huidige).arg(have.aantal).arg(want.huidige).arg(want.aantal);
    if (have.undo != want.undo || have.redo != want.redo)
        names << "Undo/Redo";
    if (have.shown != want.shown)
        names << "what is shown";
    return names.join(", ");
}

// A message that tells of the storage, not of a broken file.
bool toldAsStorage(const QString& message)
{
    return message.startsWith("Unable to open file") || message.startsWith("Unable to create file")
           || message.startsWith("Stream read error in \"") || message == "Stream write error."
           || message == "Out of memory.";
}

// What is wrong with how a run told of its failure: more than one error,
// or one that blames the file.
QStringList problemsTelling(const QStringList& errors)
{
    QStringList problems;
    if (errors.size() > 1)
        problems << QString("%1 errors: %2").arg(errors.size()).arg(errors.join(" | "));
    if (!errors.isEmpty() && !toldAsStorage(errors.first()))
        problems << "told as " + errors.first();
    return problems;
}

// A 24-bit picture in which every pixel differs from its neighbours.
QByteArray pictureFile(int width, int height)
{
    return BmpFixture::busy(width, height).bytes();
}

// An RLE8 picture of four colours, each row two runs.
QByteArray runLengthFile()
{
    BmpFixture file;
    file.width = 40;
    file.height = 16;
    file.bitCount = 8;
    file.compression = 1;
    file.colorsUsed = 4;
    file.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030};
    for (int y = 0; y < file.height; ++y)
        file.pixels.append(char(15)).append(char(y % 4)).append(char(25)).append(char((y + 1) % 4)).append(2, '\0');
    file.pixels.append('\0').append('\1');
    return file.bytes();
}

// A user that is not root, to be denied what root may do.
constexpr uid_t nobody = 65534;

// Acts as `nobody` while it lives, where the test runs as root.
struct ActingAsNobody {
    bool acting = geteuid() == 0 && seteuid(nobody) == 0;
    ~ActingAsNobody()
    {
        if (acting && seteuid(0) != 0)
            qFatal("cannot become root again");
    }
};

// The Save cases: a drawn picture to a new file, an opened picture not
// drawn on (its file's own bytes), over an existing file (a new file
// renamed over it) and in place (a folder that takes no new file).
enum class Target { Drawn, Undrawn, Existing, InPlace };

const QByteArray oldBytes = "the old picture, whole";

// An access list as the kernel keeps it: the owner, user 1234 and the
// group may read and write, others read.
QByteArray accessList()
{
    QByteArray list;
    const auto put = [&list](quint16 value) { list.append(char(value & 0xFF)).append(char(value >> 8)); };
    const auto entry = [&](quint16 tag, quint16 permissions, quint32 id) {
        put(tag);
        put(permissions);
        put(quint16(id & 0xFFFF));
        put(quint16(id >> 16));
    };
    put(2);  // the version
    put(0);
    entry(0x01, 6, ~0u);   // the owner
    entry(0x02, 6, 1234);  // user 1234
    entry(0x04, 4, ~0u);   // the group
    entry(0x10, 6, ~0u);   // the mask
    entry(0x20, 4, ~0u);   // others
    return list;
}

// What a file carries besides its bytes and mode, "name=value" each.
QStringList attributesOf(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    QByteArray names(4096, '\0');
    const ssize_t size = listxattr(name.constData(), names.data(), std::size_t(names.size()));
    QStringList found;
    for (ssize_t at = 0; size > 0 && at < size; at += ssize_t(qstrlen(names.constData() + at)) + 1) {
        const char* attribute = names.constData() + at;
        QByteArray value(4096, '\0');
        const ssize_t got = getxattr(name.constData(), attribute, value.data(), std::size_t(value.size()));
        found << QString(attribute) + "=" + QString(value.left(std::max<ssize_t>(got, 0)).toHex());
    }
    found.sort();
    return found;
}

// Gives the file an access list and attributes of a file manager's and
// a browser's, where the file system holds them.
void giveAttributes(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    const QByteArray list = accessList();
    setxattr(name.constData(), "system.posix_acl_access", list.constData(), std::size_t(list.size()), 0);
    setxattr(name.constData(), "user.xdg.tags", "sketch", 6, 0);
    setxattr(name.constData(), "user.xdg.origin.url", "https://example.org/", 20, 0);
}

}  // namespace

Q_DECLARE_METATYPE(Target)

class TestStorageFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> m_form;
    // In memory where there is room: every save waits for its file to be
    // on the disk, which on a busy disk takes longer than all the rest.
    QTemporaryDir m_files{QFileInfo("/dev/shm").isWritable() ? QString("/dev/shm/kladdo-XXXXXX")
                                                               : QDir::tempPath() + "/kladdo-XXXXXX"};
    std::optional<Restore<Application::ErrorDialog>> m_keepErrors;
    std::optional<Restore<TPictureDialog::Answer>> m_keepAnswers;
    QStringList m_errors;
    QString m_openAnswer;
    QString m_saveAnswer;

    QString path(const QString& name) const { return m_files.filePath(name); }

    // Lets the window handle what the command left: a repaint, an error.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void stroke(QPoint from, QPoint to)
    {
        QTest::mousePress(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(m_form->PaintBox1, to);
        QTest::mouseRelease(m_form->PaintBox1, Qt::LeftButton, Qt::NoModifier, to);
    }

    // A history worth keeping: three states, the second current, Undo
    // and Redo both enabled.
    void drawHistory()
    {
        m_form->FormCreate();
        stroke({10, 10}, {90, 60});
        stroke({20, 80}, {100, 30});
        QTest::mouseClick(m_form->SpeedButton7, Qt::LeftButton);
        settle();
    }

    State state()
    {
        const PictureHistory& history = unit1History();
        State now;
        // A picture whose file can no longer be read counts as none.
        try {
            now.slot1 = hashOf(std::as_const(*history.Bitmap[1]).pixels());
            now.current = hashOf(std::as_const(history.current()).pixels());
        } catch (const std::exception&) {
        }
        now.huidige = history.HuidigeBitmap;
        now.aantal = history.AantalBitmaps;
        now.undo = m_form->SpeedButton7->isEnabled();
        now.redo = m_form->SpeedButton8->isEnabled();
        now.shown = m_form->PaintBox1->grab().toImage();
        return now;
    }

    struct OpenRun {
        bool hit = false;
        Made hitCall{};
        QStringList errors;
        QString later;        // an error that reading the rest of the copy met
        bool restUnreadable = false;  // and met again when tried once more
        State before;
        State after;
        int descriptorsLeft = 0;
        int calls = 0;
        QString sequence;
    };

    // Opens `file` with the nth call of `fault`'s kinds given the fault
    // (none for nth 0), through the window's own command and error path.
    OpenRun openOnce(const QString& file, Fault fault, int nth)
    {
        OpenRun run;
        drawHistory();
        run.before = state();
        const int descriptors = openDescriptors();
        m_errors.clear();
        {
            FaultInjection injection(kindsFor(fault));
            if (nth > 0)
                arm(injection, fault, nth);
            PictureHistory& history = unit1History();
            m_openAnswer = file;
            m_form->MenuItem2->trigger();
            settle();
            run.after = State();
            run.after.shown = m_form->PaintBox1->grab().toImage();
            settle();
            run.errors = m_errors;
            // The rest of the copy, as saving the picture unchanged reads it.
            if (const auto source = history.Bitmap[1]->Canvas.source()) {
                for (int tries = 0; tries < 2; ++tries) {
                    try {
                        source->forEachStretch([](std::uint64_t, std::span<const std::uint8_t>) {});
                        run.restUnreadable = false;
                        break;
                    } catch (const std::exception& error) {
                        run.later = error.what();
                        run.restUnreadable = true;
                    }
                }
            }
            const QImage shown = run.after.shown;
            run.after = state();
            run.after.shown = shown;
            m_form->FormCreate();  // lets go of the file: the copy's thread has ended
            run.calls = injection.calls();
            run.hit = nth > 0 && injection.hit();
            const std::vector<Made> made = injection.made();
            run.sequence = sequenceOf(made);
            if (run.hit)
                run.hitCall = made[std::size_t(nth - 1)];
        }
        run.descriptorsLeft = openDescriptors() - descriptors;
        return run;
    }

    struct SaveRun {
        bool hit = false;
        Made hitCall{};
        QStringList errors;
        QByteArray bytes;  // of the file saved to, if there is one
        bool exists = false;
        mode_t mode = 0;
        QStringList entries;
        QStringList entriesBefore;
        QStringList attributes;
        QStringList attributesBefore;
        bool inPlace = false;  // the new bytes were to go into the old file
        bool unlinkFailed = false;  // the clean-up's own removal met the fault
        QStringList entriesAfterNextSave;
        QByteArray bytesBefore;
        bool existedBefore = false;
        mode_t modeBefore = 0;
        int huidige = 0;
        int aantal = 0;
        int descriptorsLeft = 0;
        int calls = 0;
        QString sequence;
    };

    QString folderOf(Target target) const { return path(QString("save%1").arg(int(target))); }

    // Saves as `target` says with the nth call given the fault (none for 0).
    SaveRun saveOnce(Target target, Fault fault, int nth)
    {
        SaveRun run;
        const QString folder = folderOf(target);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString file = folder + "/picture.bmp";
        const QByteArray name = QFile::encodeName(file);
        if (target == Target::Existing || target == Target::InPlace) {
            writeFile(file, oldBytes);
            chmod(name.constData(), 0664);  // more than the umask lets a new file have
            giveAttributes(file);
        }
        if (target == Target::InPlace) {
            if (geteuid() == 0) {  // the file is nobody's, the folder root's
                chmod(QFile::encodeName(folder).constData(), 0755);
                if (chown(name.constData(), nobody, nobody) != 0)
                    qWarning("cannot give the file to nobody");
            } else {
                chmod(QFile::encodeName(folder).constData(), 0555);
            }
        }
        if (target == Target::Undrawn) {
            m_form->FormCreate();
            m_openAnswer = path("small.bmp");
            m_form->MenuItem2->trigger();
        } else {
            drawHistory();
        }
        settle();
        struct stat status {};
        run.existedBefore = stat(name.constData(), &status) == 0;
        run.modeBefore = status.st_mode & 07777;
        run.bytesBefore = readFile(file);
        run.attributesBefore = attributesOf(file);
        run.entriesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const int descriptors = openDescriptors();
        m_errors.clear();
        {
            FaultInjection injection(kindsFor(fault));
            if (nth > 0)
                arm(injection, fault, nth);
            std::optional<ActingAsNobody> denied;
            if (target == Target::InPlace)
                denied.emplace();
            m_saveAnswer = file;
            m_form->MenuItem3->trigger();
            denied.reset();
            settle();
            run.calls = injection.calls();
            const std::vector<Made> made = injection.made();
            run.sequence = sequenceOf(made);
            run.hit = nth > 0 && injection.hit();
            if (run.hit)
                run.hitCall = injection.hitCall();
            // Only the way in place reserves room in the file.
            for (std::size_t at = 0; at < made.size(); ++at) {
                run.inPlace = run.inPlace || made[at].call == Call::Fallocate;
                run.unlinkFailed = run.unlinkFailed || (made[at].call == Call::Unlink && injection.faulted(int(at) + 1));
            }
        }
        run.errors = m_errors;
        run.descriptorsLeft = openDescriptors() - descriptors;
        run.exists = stat(name.constData(), &status) == 0;
        run.mode = status.st_mode & 07777;
        run.bytes = readFile(file);
        run.entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        run.attributes = attributesOf(file);
        if (run.unlinkFailed) {  // the next save into the folder must clear what this one left
            std::optional<ActingAsNobody> denied;
            if (target == Target::InPlace)
                denied.emplace();
            m_form->MenuItem3->trigger();
            denied.reset();
            settle();
            run.entriesAfterNextSave = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        }
        run.huidige = unit1History().HuidigeBitmap;
        run.aantal = unit1History().AantalBitmaps;
        chmod(QFile::encodeName(folder).constData(), 0755);
        return run;
    }

    // Fails with the problems a run met, unless there were none.
    static void expectNone(const QStringList& problems, const QString& where)
    {
        QVERIFY2(problems.isEmpty(), qPrintable(where + ": " + problems.join("; ")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        // Someone other than root reaches the in-place folder through it.
        chmod(QFile::encodeName(m_files.path()).constData(), 0755);
        writeFile(path("small.bmp"), pictureFile(64, 40));
        // Just over the size from which the copy is made behind a lease,
        // by a thread of its own, in five pieces.
        writeFile(path("large.bmp"), pictureFile(1024, 2731));
        QVERIFY(QFileInfo(path("large.bmp")).size() > 8 << 20);
        writeFile(path("rle8.bmp"), runLengthFile());
        m_keepErrors.emplace(Application::errorDialog);
        m_keepAnswers.emplace(TPictureDialog::answer);
        Application::errorDialog = [this](const QString&, const QString& text) {
            m_errors << text.section("\n\n", 0, 0);
            return Application::Answer::Ok;
        };
        TPictureDialog::answer = [this](TPictureDialog& dialog) -> std::optional<QString> {
            return dynamic_cast<TOpenPictureDialog*>(&dialog) ? m_openAnswer : m_saveAnswer;
        };
        m_form = showMainWindow();
    }

    void cleanupTestCase()
    {
        m_form.reset();
        m_keepAnswers.reset();
        m_keepErrors.reset();
    }

    void openSurvivesEveryFault_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Fault>("fault");
        for (const char* file : {"small.bmp", "large.bmp", "rle8.bmp"})
            for (const Fault fault : {Fault::Eio, Fault::EioOnwards, Fault::Eintr, Fault::Short})
                QTest::addRow("%s, %s", file, nameOf(fault)) << QString(file) << fault;
    }

    void openSurvivesEveryFault()
    {
        QFETCH(QString, file);
        QFETCH(Fault, fault);
        const OpenRun clean = openOnce(path(file), fault, 0);
        QCOMPARE(clean.errors, QStringList());
        QCOMPARE(clean.after.aantal, 1);

        const int points = faults::walk([&](int nth) {
            const OpenRun run = openOnce(path(file), fault, nth);
            if (!run.hit)
                return false;
            const QString where = QString::fromStdString(faults::describe(nth, run.hitCall));
            QStringList problems = problemsTelling(run.errors);
            if (!run.errors.isEmpty()) {
                if (run.after != run.before)
                    problems << "a failed open changed " + differences(run.after, run.before);
                if (mustBeRetried(fault))
                    problems << "not tried again: " + run.errors.join(" | ");
            } else if (run.restUnreadable) {
                // What was shown must still be the file's; the rest is
                // told of when it is needed.
                State shown = run.after;
                shown.slot1 = clean.after.slot1;
                shown.current = clean.after.current;
                if (shown != clean.after)
                    problems << "the picture differs from an open with no fault: " + differences(shown, clean.after);
            } else if (run.after != clean.after) {
                problems << "the picture differs from an open with no fault: " + differences(run.after, clean.after);
            }
            if (run.descriptorsLeft != 0)
                problems << QString("%1 descriptors left open").arg(run.descriptorsLeft);
            if (!run.later.isEmpty())
                qInfo("%s: reading the rest of the copy met \"%s\"%s", qPrintable(where), qPrintable(run.later),
                      run.restUnreadable ? ", and again when tried once more" : "; a second read went through");
            expectNone(problems, where);
            return !QTest::currentTestFailed();
        });
        qInfo("Open %s: %d failure points; an untouched open makes %d such calls: %s", QTest::currentDataTag(), points,
              clean.calls, qPrintable(clean.sequence));
    }

    void saveSurvivesEveryFault_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<Fault>("fault");
        const std::pair<Target, const char*> targets[] = {{Target::Drawn, "drawn, new file"},
                                                          {Target::Undrawn, "opened, not drawn on"},
                                                          {Target::Existing, "over an existing file"},
                                                          {Target::InPlace, "in place"}};
        for (const auto& [target, name] : targets)
            for (const Fault fault : {Fault::Eio, Fault::EioOnwards, Fault::Enospc, Fault::Edquot, Fault::Eintr, Fault::Short})
                QTest::addRow("%s, %s", name, nameOf(fault)) << target << fault;
    }

    void saveSurvivesEveryFault()
    {
        QFETCH(Target, target);
        QFETCH(Fault, fault);
        if (target == Target::InPlace && geteuid() == 0 && !ActingAsNobody().acting)
            QSKIP("root cannot act as another user here, so no folder can refuse it a new file");
        const SaveRun clean = saveOnce(target, fault, 0);
        QCOMPARE(clean.errors, QStringList());
        QVERIFY(clean.exists);
        if (target == Target::Undrawn)
            QVERIFY(clean.bytes == readFile(path("small.bmp")));
        if (target == Target::InPlace)
            QCOMPARE(clean.entries, QStringList{"picture.bmp"});

        if (target == Target::Existing)
            QCOMPARE(clean.attributes, clean.attributesBefore);
        const Kinds kinds = kindsFor(fault);
        if (kinds.empty() || std::find(kinds.begin(), kinds.end(), Call::Fallocate) != kinds.end())
            QCOMPARE(clean.inPlace, target == Target::InPlace);

        int failed = 0;
        int saved = 0;
        int savedInPlace = 0;
        const int points = faults::walk([&](int nth) {
            const SaveRun run = saveOnce(target, fault, nth);
            if (!run.hit)
                return false;
            const QString where = QString::fromStdString(faults::describe(nth, run.hitCall));
            QStringList problems = problemsTelling(run.errors);
            ++(!run.errors.isEmpty() ? failed : run.inPlace ? savedInPlace : saved);
            if (target != Target::InPlace && run.inPlace)
                problems << "the bytes went into the old file";
            if (!run.errors.isEmpty()) {
                if (mustBeRetried(fault))
                    problems << "not tried again: " + run.errors.join(" | ");
                // In place the old file is written over: it cannot stay
                // whole once the writing has begun.
                if (target != Target::InPlace
                    && (run.exists != run.existedBefore || run.bytes != run.bytesBefore || run.mode != run.modeBefore
                        || run.attributes != run.attributesBefore))
                    problems << "the old file is not as it was";
                // A disk that fails the clean-up too leaves the new file,
                // for the next save into the folder to remove.
                if (run.unlinkFailed) {
                    if (run.entriesAfterNextSave != clean.entries)
                        problems << "after the next save the folder holds " + run.entriesAfterNextSave.join(", ");
                } else if (run.entries != run.entriesBefore) {
                    problems << "the folder holds " + run.entries.join(", ") + ", not " + run.entriesBefore.join(", ");
                }
            } else {
                if (run.attributes != clean.attributes)
                    problems << "the attributes differ from a save with no fault: " + run.attributes.join(", ");
                if (run.bytes != clean.bytes)
                    problems << "the file differs from a save with no fault";
                if (run.mode != clean.mode)
                    problems << QString("mode %1, want %2").arg(run.mode, 4, 8, QChar('0')).arg(clean.mode, 4, 8, QChar('0'));
                if (run.entries != clean.entries)
                    problems << "the folder holds " + run.entries.join(", ") + ", not " + clean.entries.join(", ");
            }
            if (run.huidige != clean.huidige || run.aantal != clean.aantal)
                problems << "the history changed";
            if (run.descriptorsLeft != 0)
                problems << QString("%1 descriptors left open").arg(run.descriptorsLeft);
            expectNone(problems, where);
            return !QTest::currentTestFailed();
        });
        qInfo("Save %s: %d failure points (%d failed, %d saved, %d saved in place); an untouched save makes %d such "
              "calls: %s",
              QTest::currentDataTag(), points, failed, saved, savedInPlace, clean.calls, qPrintable(clean.sequence));
    }
};

int main(int argc, char** argv)
{
    Application application(argc, argv);
    TestStorageFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_storagefaults.moc"
